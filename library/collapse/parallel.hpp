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
//
// An edge xy waits for the next round when an edge accepted before it in
// this round has x and y in its closed common neighbourhood. The round keeps,
// per vertex, the accepted edges whose closed neighbourhood holds it, so the
// question is one walk over two short lists. Nothing changes the graph
// before the round's removals, so every closed neighbourhood and every dirty
// mark of the round is taken on the snapshot (the marks by the workers): the
// removals of one round never touch each other's neighbourhoods (that is why
// they may be made together), so the marks are those the removals would make.
//
// A due edge whose outcome no removal since could change is not tested again
// (domination::KeptOutcomes): it counts as tested, with the outcome and the
// common-neighbourhood size of its last test; an accepted one is tested again
// for its witness. Edges deferred by an acceptance are mostly such edges.
namespace kyven::collapse::parallel {

class SnapshotExecution {
 public:
  explicit SnapshotExecution(preparation::PreparedCollapse prepared);

  // Runs rounds until one has no due edge or accepts nothing.
  Result<model::CollapsedRips> run(core::pool::WorkerPool* pool) &&;

 private:
  // The rounds of run, which turns an interrupt or a refused allocation in
  // them into its error.
  Result<model::CollapsedRips> rounds(core::pool::WorkerPool* pool) &&;
  // A run of due edges tested against the snapshot, or recalled.
  void test_due(core::pool::WorkerPool* pool, std::span<const std::uint64_t> due);
  // The dirty marks of the edges accepted from that run.
  void mark_accepted(core::pool::WorkerPool* pool, std::span<const std::uint64_t> due,
                     std::span<const std::size_t> accepted);
  // Whether an edge accepted earlier in the round holds both x and y in its
  // closed common neighbourhood.
  bool stamped(std::uint64_t x, std::uint64_t y) const;
  // Records an accepted edge's closed common neighbourhood.
  void stamp(std::span<const std::uint64_t> closed);
  void clear_stamps();

  preparation::PreparedCollapse prepared_;
  domination::DirtyFlags due_;
  bool all_due_ = true;
  // Per vertex, the accepted edges of this round whose closed neighbourhood
  // holds it, newest first: list heads and (acceptance, next) links.
  std::vector<std::size_t> holders_;
  std::vector<std::pair<std::size_t, std::size_t>> holdings_;
  std::vector<std::uint64_t> holding_vertices_;
  domination::Scratch scratch_;
  // Outcomes of due edges that no removal since their test could change.
  domination::KeptOutcomes kept_;
  std::vector<model::RemovalStep> steps_;
  model::CollapseStatistics statistics_;
  std::vector<std::uint64_t> due_list_;
  std::vector<std::uint64_t> accepted_;
  std::vector<std::size_t> accepted_in_run_;
  batch::Workers workers_;
  batch::Results results_;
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
