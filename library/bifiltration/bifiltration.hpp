#pragma once

// Bifiltrations on a finite grid of ascending scales and strictly descending
// minimum degrees:
//   bifiltration/grid.hpp         the grades, the birth antichains of
//                                 simplices, the validated multicritical
//                                 bifiltration with its slices
//   bifiltration/degree_rips.hpp  the degree-Rips bifiltration of a graph
// Refusals are InvalidInput.

#include "bifiltration/degree_rips.hpp"
#include "bifiltration/grid.hpp"
