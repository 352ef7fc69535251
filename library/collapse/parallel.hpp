#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "collapse/batch.hpp"
#include "collapse/domination.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/pool.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"

// The rounds schedule: each round tests every due edge against one snapshot
// of the graph (in parallel when a pool is given), accepts in edge order the
// removable edges whose tests no earlier acceptance of the round can
// disturb, and removes them all. It removes in another order than the serial
// schedule, but the same at every thread count.
namespace kyven::collapse::parallel {

class SnapshotExecution {
 public:
  explicit SnapshotExecution(preparation::PreparedCollapse prepared);

  // Runs rounds until one has no due edge or accepts nothing.
  Result<model::CollapsedRips> run(core::pool::WorkerPool* pool) &&;

 private:
  // The due edges tested against the snapshot.
  void test_due(core::pool::WorkerPool* pool);

  preparation::PreparedCollapse prepared_;
  std::vector<std::uint8_t> due_;
  std::vector<std::uint64_t> stamps_;
  bool all_due_ = true;
  domination::Scratch scratch_;
  std::vector<model::RemovalStep> steps_;
  model::CollapseStatistics statistics_;
  std::vector<std::uint64_t> due_list_;
  std::vector<std::size_t> accepted_;
  batch::ParallelTests tests_;
};

// The rounds schedule as a call of its own: on a pool of that many workers
// built first when threads is 2 or more, else on the calling thread.
Result<model::CollapsedRips> collapse_dense_rounds_parallel(const distances::DistanceMatrix& matrix,
                                                            std::optional<double> threshold,
                                                            std::uint64_t threads);
Result<model::CollapsedRips> collapse_sparse_rounds_parallel(
    const distances::SparseDistanceMatrix& graph, std::optional<double> threshold,
    std::uint64_t threads);

}  // namespace kyven::collapse::parallel
