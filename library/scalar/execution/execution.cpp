/*
 * Passes dense matrices to the solver and the reduced graph of a collapse to the sparse
 * factorization, while both collapse entry points return an invalid-input error for every input.
 */
#include "scalar/execution/execution.hpp"

#include "factorization/compute.hpp"
#include "solver.hpp"

namespace kyven::execution {

// Placeholders until the pipeline lands.
Result<Diagram> rips_persistence(const distances::DistanceMatrix& matrix,
                                 const RipsParameters& parameters) {
  return solver::compute(matrix, parameters);
}

Result<CollapseRun> execute_collapse(const distances::DistanceMatrix&, const RipsParameters&) {
  return fail(Error::invalid_input("edge collapse is not available in this build"));
}

Result<CollapseRun> execute_collapse(const distances::SparseDistanceMatrix&, const RipsParameters&) {
  return fail(Error::invalid_input("edge collapse is not available in this build"));
}

// Only run.reduced reaches the computation; the terminal level and the pool are not consulted.
Result<Diagram> solve_collapsed(CollapseRun run, const RipsParameters& parameters) {
  return factorization::compute_sparse(run.reduced, parameters);
}

}  // namespace kyven::execution
