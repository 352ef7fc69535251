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
// parallel before the serial walk reaches them. A staged result is used only
// when no removal since the stage began could have changed it (the locality
// of the domination test); every other edge is tested afresh on the applying
// thread. Only the statistics may differ from the serial schedule's.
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
  // The staged edges tested in parallel on the graph as it is now.
  void test_stage(core::pool::WorkerPool* pool);

  preparation::PreparedCollapse prepared_;
  std::vector<std::uint8_t> dirty_;
  domination::Scratch scratch_;
  std::vector<model::RemovalStep> steps_;
  model::CollapseStatistics statistics_;
  std::vector<std::uint64_t> staged_;
  std::vector<std::uint8_t> invalidated_;
  batch::ParallelTests tests_;
};

// The ordered schedule as a call of its own: below two threads the serial
// schedule, else on a pool of that many workers built first.
Result<model::CollapsedRips> collapse_ordered_owned(const distances::SparseDistanceMatrix& graph,
                                                    std::optional<double> threshold,
                                                    std::uint64_t threads);

}  // namespace kyven::collapse::ordered
