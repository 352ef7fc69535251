#pragma once

// Zigzag modules over Z/p, on the zp module's algebra:
//   zigzag/model.hpp  the module: a row of vector spaces given by their
//                     dimensions, one linear map between each pair of
//                     neighbours pointing forward or backward, with a SHA-256
//                     identity and its limits
//   zigzag/ranks.hpp  the generalized ranks and the interval decomposition
// Pure linear algebra: where the spaces come from is the caller's business.
// Every refusal is InvalidInput.

#include "zigzag/model.hpp"
#include "zigzag/ranks.hpp"
