#include "factorization/compute.hpp"

#include "solver.hpp"

namespace kyven::factorization {

Result<scalar::model::Diagram> compute_sparse(const distances::SparseDistanceMatrix& matrix,
                                              const scalar::model::RipsParameters& parameters) {
  return solver::compute_in(matrix, parameters, std::nullopt);
}

}  // namespace kyven::factorization
