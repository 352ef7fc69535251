#include "collapse/batch.hpp"

#include <algorithm>
#include <atomic>

namespace kyven::collapse::batch {

namespace {

void test_one(const preparation::PreparedCollapse& prepared, std::uint64_t edge_index,
              domination::Scratch& scratch, bool keep_closed, Tested& result) {
  const preparation::EdgeRec& edge = prepared.edges[edge_index];
  const preparation::Adjacency& adjacency = prepared.adjacency;
  const auto witness = domination::test_edge(adjacency, edge.u, edge.v, scratch, edge.value,
                                             prepared.terminal_level);
  result.removable = witness.has_value();
  result.common = scratch.common.size();
  if (!witness) {
    return;
  }
  result.witness.assign(witness->begin(), witness->end());
  result.dirtied.clear();
  result.closed.clear();
  if (keep_closed || domination::markable_lists(adjacency, edge.u, edge.v)) {
    domination::closed_neighbourhood(adjacency, edge.u, edge.v, scratch.closed);
  }
  result.marking_gives_up = !domination::markable_lists(adjacency, edge.u, edge.v) ||
                            !domination::markable_set(scratch.closed.size());
  if (!result.marking_gives_up) {
    domination::for_each_live_pair(adjacency, scratch.closed,
                                   [&](std::uint64_t edge) { result.dirtied.push_back(edge); });
  }
  if (keep_closed) {
    result.closed.assign(scratch.closed.begin(), scratch.closed.end());
  }
}

}  // namespace

void ParallelTests::run(core::pool::WorkerPool* pool,
                        const preparation::PreparedCollapse& prepared,
                        std::span<const std::uint64_t> batch, domination::Scratch& own,
                        bool keep_closed) {
  const std::uint64_t count = batch.size();
  size_ = count;
  if (results_.size() < count) {
    results_.resize(count);
  }
  if (pool == nullptr || count < 2) {
    for (std::uint64_t k = 0; k < count; ++k) {
      test_one(prepared, batch[k], own, keep_closed, results_[k]);
    }
    return;
  }
  // Tests differ widely in cost, so the slots take small runs of the batch
  // from a shared counter until it is used up.
  const std::uint64_t slots = std::min<std::uint64_t>(pool->threads(), count);
  if (scratches_.size() < slots) {
    scratches_.resize(slots);
  }
  const std::uint64_t run_length = std::clamp<std::uint64_t>(count / (8 * slots), 1, 16);
  std::atomic<std::uint64_t> next{0};
  pool->for_each_task(slots, [&](std::uint64_t slot) {
    domination::Scratch& scratch = scratches_[slot];
    for (;;) {
      const std::uint64_t begin = next.fetch_add(run_length, std::memory_order_relaxed);
      if (begin >= count) {
        return;
      }
      const std::uint64_t end = std::min(begin + run_length, count);
      for (std::uint64_t k = begin; k < end; ++k) {
        test_one(prepared, batch[k], scratch, keep_closed, results_[k]);
      }
    }
  });
}

std::uint64_t ParallelTests::largest_common() const {
  std::uint64_t largest = 0;
  for (const Tested& result : results()) {
    largest = std::max(largest, result.common);
  }
  return largest;
}

}  // namespace kyven::collapse::batch
