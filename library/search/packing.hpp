#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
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
// Result<Outcome> for a std::span<const Candidate>. what names the blockers
// for the memory gate.
//
// A round keeps S with the candidates kept so far in one list and asks it
// with each next candidate put in its place, taken out again unless the
// trial survives: no trial is a list of its own. The candidates left out
// are the round's blocker, found in increasing order.
template <class Judge>
Result<BlockerPacking> pack_blockers(const Selection& selection, const Selection& remaining,
                                     Judge&& judge, std::string_view what) {
  BlockerPacking packing;
  Selection used;
  Selection kept;
  Selection blocker;
  for (;;) {
    core::cancel::poll();
    kept.clear();
    std::set_union(selection.begin(), selection.end(), used.begin(), used.end(),
                   std::back_inserter(kept));
    auto first = judge(std::span<const Candidate>(kept));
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
    // The candidates ahead of the next trial's place in kept, and in used.
    std::size_t before = 0;
    std::size_t skipped = 0;
    blocker.clear();
    for (const Candidate r : remaining) {
      if (skipped < used.size() && used[skipped] == r) {
        ++skipped;
        continue;
      }
      while (before < kept.size() && kept[before] < r) ++before;
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(before), r);
      auto outcome = judge(std::span<const Candidate>(kept));
      if (!outcome) {
        return core::model::fail(std::move(outcome.error()));
      }
      if (*outcome == Outcome::Limit) {
        packing.complete = false;
        return packing;
      }
      if (*outcome == Outcome::Survives) {
        ++before;
      } else {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(before));
        blocker.push_back(r);
      }
    }
    if (blocker.empty()) {
      break;
    }
    used = merge(used, blocker);
    core::memory::make_room(packing.blockers, 1, what);
    packing.blockers.push_back(blocker);
  }
  return packing;
}

}  // namespace kyven::search::packing
