#pragma once

// Coverage problems that fall apart into independent components.
//   coverage/frontier/model.hpp    components, frontier entries and
//                                  frontiers, the composition's result and
//                                  the combination table
//   coverage/frontier/compose.hpp  the search of each component per
//                                  activation cap and the combination of
//                                  their frontiers
// CoverageSpecification::components (coverage/model.hpp) finds the
// components.

#include "coverage/frontier/compose.hpp"
#include "coverage/frontier/model.hpp"
