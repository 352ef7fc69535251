#pragma once

#include <optional>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"

// The persistence pipeline: from a matrix and a run configuration to a
// barcode, choosing the threshold, the engine, the storage and the pools.
namespace kyven::pipeline {

using core::model::Diagram;
using core::model::RipsParameters;

// The engine-choice rule: a dense input of n >= 32 points is reduced as its
// thresholded graph when at most 80 % of all pairs are edges and the graph's
// 24 bytes per vertex and per edge stay below the larger of the condensed
// triangle and 32 MiB (exact arithmetic throughout).
bool sparse_path_pays(std::uint64_t n, std::uint64_t edges);

// The dense-storage rule: a square copy only for more than 1024 points and
// when it adds at most 256 MiB ...
bool square_size_allows(std::uint64_t n);
// ... and only when the edge work E * max(max_dim, 1) is at least three times
// the vertex count.
bool square_work_pays(std::uint64_t n, std::uint64_t edges, std::uint64_t max_dim);

Result<Diagram> rips_persistence(const distances::DistanceMatrix& matrix,
                                 const RipsParameters& parameters);

// What a collapse hands to the solve that follows: its reduced graph and
// terminal level, and the worker pool it ran on.
struct CollapseRun {
  distances::SparseDistanceMatrix reduced;
  double terminal_level = 0.0;
  std::optional<core::pool::WorkerPool> pool;
};

// A private pool of exactly `threads` workers for a collapse and the solve
// that follows it; none below 2 threads.
Result<std::optional<core::pool::WorkerPool>> collapse_pool(std::uint64_t threads);

Result<CollapseRun> execute_collapse(const distances::DistanceMatrix& matrix,
                                     const RipsParameters& parameters);
Result<CollapseRun> execute_collapse(const distances::SparseDistanceMatrix& matrix,
                                     const RipsParameters& parameters);
Result<Diagram> solve_collapsed(CollapseRun run, const RipsParameters& parameters);

}  // namespace kyven::pipeline
