#pragma once

// Filtered simplicial complexes, explicit or built as the flag complex of a
// graph:
//   filtration/complex.hpp  the complex with its checks (its sizes bounded by
//                           FlagComplexOptions, which callers fill from their
//                           own limits)
//   filtration/simplex.hpp  grades and filtered simplices
//   filtration/error.hpp    FiltrationError ("filtered complex: ")

#include "filtration/complex.hpp"
#include "filtration/error.hpp"
#include "filtration/simplex.hpp"
