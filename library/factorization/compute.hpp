#pragma once

#include "distances/sparse.hpp"
#include "scalar/model.hpp"

namespace kyven::factorization {

// The barcode of a sparse graph, split into its biconnected blocks when the
// parameters' factorization asks for it; the same diagram either way.
Result<scalar::model::Diagram> compute_sparse(const distances::SparseDistanceMatrix& matrix,
                                              const scalar::model::RipsParameters& parameters);

}  // namespace kyven::factorization
