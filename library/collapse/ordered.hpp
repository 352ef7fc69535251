#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "collapse/batch.hpp"
#include "collapse/domination.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"

// The ordered schedule: exactly the serial schedule's removals, witnesses
// and pass numbers, sped up by testing the next stage of candidate edges in
// parallel before the serial walk reaches them, together with what their
// removal would mark dirty. The walk uses a staged result unless a removal
// since the stage began could have changed it; every other edge is tested
// afresh on the applying thread. Only the statistics may differ from the
// serial schedule's.
//
// When a staged result stays good: removing the edge ab changes the test of
// xy only if ab shares an endpoint with xy (the common neighbours of x and y
// may change) or a or b is an apex of xy's witness. Otherwise the common
// neighbours and their levels stay, every apex keeps its distances, and a
// candidate that failed before fails still (removal only lengthens
// distances), so the same apexes are found, or again none. This is finer
// than the locality of the test (both of x and y in the closed common
// neighbourhood of ab) and tests far fewer edges twice.
//
// The dirty marks of a removal whose staged result is still good are taken
// from the stage's graph: the removal's closed common neighbourhood is the
// same there, so they differ from marks taken at the removal only by edges
// removed since. Every other removal is marked on the graph as it is, as the
// serial walk marks it.
namespace kyven::collapse::ordered {

// 32 candidate edges per worker, at most 4096.
std::uint64_t stage_size(std::uint64_t pool_threads);

class OrderedExecution {
 public:
  explicit OrderedExecution(preparation::PreparedCollapse prepared);

  // Runs to the fixed point, testing stages of stage_size edges (at least
  // one) on the pool, or on the calling thread without one.
  Result<model::CollapsedRips> run(core::pool::WorkerPool* pool, std::uint64_t stage_size) &&;

 private:
  // The passes of run, which turns an interrupt or a refused allocation in
  // them into its error.
  Result<model::CollapsedRips> passes(core::pool::WorkerPool* pool, std::uint64_t stage_size) &&;
  // The staged edges tested in parallel on the graph as it is now.
  void test_stage(core::pool::WorkerPool* pool);
  // Who watches which vertex: endpoints, and apexes of removable results.
  void watch_stage();
  // Invalidates the staged results that a removal at vertex x may change.
  void invalidate_watchers(std::uint64_t x);

  preparation::PreparedCollapse prepared_;
  domination::DirtyFlags dirty_;
  domination::Scratch scratch_;
  std::vector<model::RemovalStep> steps_;
  model::CollapseStatistics statistics_;
  std::vector<std::uint64_t> staged_;
  std::vector<std::uint8_t> invalidated_;
  batch::Workers workers_;
  batch::Results results_;
  // Per vertex, the staged results its loss of an edge would invalidate:
  // list heads and links into watchers_.
  std::vector<std::size_t> watched_;
  std::vector<std::pair<std::size_t, std::size_t>> watchers_;
  std::vector<std::uint64_t> watching_vertices_;
};

// The ordered schedule as a call of its own: below two threads the serial
// schedule, else on a pool of that many workers built first.
Result<model::CollapsedRips> collapse_ordered_owned(const distances::SparseDistanceMatrix& graph,
                                                    std::optional<double> threshold,
                                                    std::uint64_t threads);

}  // namespace kyven::collapse::ordered
