#pragma once

#include <optional>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "scalar/model.hpp"
#include "scalar/pool.hpp"

// The persistence pipeline: from a matrix and a run configuration to a
// barcode, choosing the threshold, the engine, the storage and the pools.
namespace kyven::execution {

using scalar::model::Diagram;
using scalar::model::RipsParameters;

Result<Diagram> rips_persistence(const distances::DistanceMatrix& matrix,
                                 const RipsParameters& parameters);

// What a collapse hands to the solve that follows: its reduced graph and
// terminal level, and the worker pool it ran on.
struct CollapseRun {
  distances::SparseDistanceMatrix reduced;
  double terminal_level = 0.0;
  std::optional<scalar::pool::WorkerPool> pool;
};

Result<CollapseRun> execute_collapse(const distances::DistanceMatrix& matrix,
                                     const RipsParameters& parameters);
Result<CollapseRun> execute_collapse(const distances::SparseDistanceMatrix& matrix,
                                     const RipsParameters& parameters);
Result<Diagram> solve_collapsed(CollapseRun run, const RipsParameters& parameters);

}  // namespace kyven::execution
