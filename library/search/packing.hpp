#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "search/helpers.hpp"
#include "search/model.hpp"

// The greedy packing of disjoint blockers below a node, shared by the search
// and the proof builder: each round keeps, in candidate order, every
// remaining candidate whose addition still survives, and the rest is the
// next blocker. The two differ only in how a selection is judged.
namespace kyven::search::packing {

// What judging a selection gave: sufficient (the property holds), survives,
// or the judge's budget ran out before it could answer.
enum class Outcome : std::uint8_t { Sufficient, Survives, Limit };

struct BlockerPacking {
  std::vector<Selection> blockers;
  // False when a judgement met its limit: the blockers so far are kept.
  bool complete = true;
};

// Packs blockers of remaining below selection; judge(selection) gives
// Result<Outcome>. what names the blockers for the memory gate.
template <class Judge>
Result<BlockerPacking> pack_blockers(const Selection& selection, const Selection& remaining,
                                     Judge&& judge, std::string_view what) {
  BlockerPacking packing;
  Selection used;
  for (;;) {
    core::cancel::poll();
    auto first = judge(merge(selection, used));
    if (!first) {
      return core::model::fail(std::move(first.error()));
    }
    if (*first == Outcome::Sufficient) {
      break;
    }
    if (*first == Outcome::Limit) {
      packing.complete = false;
      break;
    }
    Selection kept = used;
    for (const Candidate r : remaining) {
      if (std::binary_search(used.begin(), used.end(), r)) {
        continue;
      }
      Selection trial = kept;
      trial.insert(std::upper_bound(trial.begin(), trial.end(), r), r);
      auto outcome = judge(merge(selection, trial));
      if (!outcome) {
        return core::model::fail(std::move(outcome.error()));
      }
      if (*outcome == Outcome::Limit) {
        packing.complete = false;
        return packing;
      }
      if (*outcome == Outcome::Survives) {
        kept = std::move(trial);
      }
    }
    Selection blocker = difference(remaining, kept);
    if (blocker.empty()) {
      break;
    }
    used = merge(used, blocker);
    core::memory::make_room(packing.blockers, 1, what);
    packing.blockers.push_back(std::move(blocker));
  }
  return packing;
}

}  // namespace kyven::search::packing
