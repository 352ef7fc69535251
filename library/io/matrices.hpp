#pragma once

#include <cstdint>
#include <string>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "scalar/model.hpp"

namespace kyven::io::matrices {

// Every number of a lower-triangular distance matrix file, in file order.
Result<distances::DistanceMatrix> read_lower_distance_matrix(const std::string& path,
                                                             std::uint64_t threads);

// One "i j d" triplet per line; n is the largest vertex index + 1.
Result<distances::SparseDistanceMatrix> read_sparse_matrix(const std::string& path,
                                                           std::uint64_t threads);

}  // namespace kyven::io::matrices
