#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "collapse/domination.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/cancel.hpp"
#include "core/pool.hpp"

// The parallel half of the ordered and rounds schedules: tests and dirty
// marks of many edges on one unchanging graph. Workers only read the graph
// and write their own scratch and their own results, so no lock is taken,
// and the results come back in the batch's order whatever the scheduling;
// every change of the graph or of the flags is left to the calling thread.
namespace kyven::collapse::batch {

struct Tested {
  bool removable = false;
  // Not tested now: taken from a kept outcome (a removable one comes without
  // its witness), or passed over.
  bool recalled = false;
  // The test's common-neighbourhood size.
  std::uint64_t common = 0;
  // A refusal's level (domination::Scratch::refused_at).
  double refused_at = 0.0;
  std::vector<model::WitnessSegment> witness;
  // Removable edges only, when asked: the closed common neighbourhood of the
  // endpoints (find_closed, find_marks) ...
  std::vector<std::uint64_t> closed;
  // ... and whether dirty marking gives up on the removal, else the edges it
  // marks (domination::for_each_dirtied).
  bool marking_gives_up = false;
  std::vector<std::uint64_t> dirtied;

  domination::Witness proof() const {
    if (!removable) {
      return std::nullopt;
    }
    return std::span<const model::WitnessSegment>(witness);
  }
};

// Tests an edge on the graph as it is.
void test(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
          domination::Scratch& scratch, Tested& result);
// The edge's kept outcome when there is one, else a test as above.
void test_or_recall(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                    domination::Scratch& scratch, const domination::KeptOutcomes& kept,
                    Tested& result);
// An edge passed over: no outcome, a common-neighbourhood size of 0.
void pass_over(Tested& result);
// The witness of an edge recalled as removable, from its test made again on
// the graph it was kept on; false if it is not removable there.
bool prove(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
           domination::Scratch& scratch, Tested& result);
// The closed common neighbourhood of a removable edge.
void find_closed(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                 Tested& result);
// What the removal of a removable edge would mark dirty now, from its closed
// common neighbourhood (found first when missing).
void find_dirtied(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                  domination::Scratch& scratch, Tested& result);

// What the removal of a removable edge would mark now, in the form the
// walk's flags take (domination::DirtyFlags::mark_found): with flags per
// pair its closed common neighbourhood (kept when already found), else the
// edges find_dirtied gives.
void find_marks(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                domination::Scratch& scratch, bool per_pair, Tested& result);

// Runs work(k, scratch) for every k below count: on the pool, one scratch
// per task slot kept from batch to batch, or with `own` on the calling
// thread when there is no pool. Polls the call's cancellation between runs
// of edges.
class Workers {
 public:
  template <class Work>
  void run(core::pool::WorkerPool* pool, std::size_t count, domination::Scratch& own,
           Work&& work) {
    if (pool == nullptr || count < 2) {
      for (std::size_t k = 0; k < count; ++k) {
        if (k % preparation::poll_edges == 0) {
          core::cancel::poll();
        }
        work(k, own);
      }
      return;
    }
    // The pieces differ widely in cost, so the slots take short runs from a
    // shared counter until it is used up.
    const std::size_t slots = std::min<std::size_t>(pool->threads(), count);
    if (scratches_.size() < slots) {
      scratches_.resize(slots);
    }
    const std::size_t run_length = std::clamp<std::size_t>(count / (8 * slots), 1, 16);
    std::atomic<std::size_t> next{0};
    pool->for_each_task(slots, [&](std::uint64_t slot) {
      domination::Scratch& scratch = scratches_[slot];
      for (;;) {
        const std::size_t begin = next.fetch_add(run_length, std::memory_order_relaxed);
        if (begin >= count) {
          return;
        }
        core::cancel::poll();
        const std::size_t end = std::min(begin + run_length, count);
        for (std::size_t k = begin; k < end; ++k) {
          work(k, scratch);
        }
      }
    });
  }

 private:
  std::vector<domination::Scratch> scratches_;
};

// Results in batch order, their buffers kept from batch to batch.
class Results {
 public:
  // Room for the next batch's count results.
  std::span<Tested> reset(std::size_t count) {
    if (results_.size() < count) {
      results_.resize(count);
    }
    size_ = count;
    return items();
  }
  std::span<Tested> items() { return {results_.data(), size_}; }
  std::span<const Tested> view() const { return {results_.data(), size_}; }
  // The largest common-neighbourhood size among them.
  std::uint64_t largest_common() const;

 private:
  std::vector<Tested> results_;
  std::size_t size_ = 0;
};

}  // namespace kyven::collapse::batch
