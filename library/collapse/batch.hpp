#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "collapse/domination.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/pool.hpp"

// The parallel half of the ordered and rounds schedules: a batch of edges
// tested against one unchanging graph. Workers only read the graph and write
// their own scratch and their own results, so no lock is taken, and the
// results come back in the batch's order whatever the scheduling. For a
// removable edge a worker also finds what its removal would mark dirty on
// this graph, so that the applying thread only has to set the flags.
namespace kyven::collapse::batch {

struct Tested {
  bool removable = false;
  // The test's common-neighbourhood size.
  std::uint64_t common = 0;
  std::vector<model::WitnessSegment> witness;
  // Removable edges only: whether dirty marking would give up, else the
  // edges it would mark (domination::for_each_dirtied) ...
  bool marking_gives_up = false;
  std::vector<std::uint64_t> dirtied;
  // ... and, when asked, the closed common neighbourhood of the endpoints
  // without size limit.
  std::vector<std::uint64_t> closed;

  domination::Witness proof() const {
    if (!removable) {
      return std::nullopt;
    }
    return std::span<const model::WitnessSegment>(witness);
  }
};

class ParallelTests {
 public:
  // Tests every listed edge of the prepared input as the graph is now: on
  // the pool, one scratch per task slot, or with `own` on the calling thread
  // when there is no pool.
  void run(core::pool::WorkerPool* pool, const preparation::PreparedCollapse& prepared,
           std::span<const std::uint64_t> batch, domination::Scratch& own, bool keep_closed);

  // In batch order; valid until the next run.
  std::span<const Tested> results() const { return {results_.data(), size_}; }
  // The largest common-neighbourhood size among the results.
  std::uint64_t largest_common() const;

 private:
  // Kept from batch to batch, so their buffers are grown once.
  std::vector<domination::Scratch> scratches_;
  std::vector<Tested> results_;
  std::size_t size_ = 0;
};

}  // namespace kyven::collapse::batch
