#pragma once

#include <vector>

#include "core/model.hpp"
#include "distances/dense.hpp"

namespace kyven::bindings::common::distance {

// Reorders a condensed vector from SciPy's `pdist` order (d01, d02, ..., d12,
// ...) into the library's lower-triangle order (d10, d20, d21, ...). Fails
// with InvalidInput when the length is not n(n-1)/2 for any n; an empty
// vector is one point.
Result<std::vector<double>> pdist_to_lower(std::vector<double> data);

// The distance matrix of a condensed vector in `pdist` order: its length
// refused first, then its entries.
Result<distances::DistanceMatrix> condensed_matrix(std::vector<double> data);

}  // namespace kyven::bindings::common::distance
