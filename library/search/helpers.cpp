/*
 * Adds up candidate costs, picks the blocker a search branches on, and combines candidate lists.
 * The sums and the branch choice share one rule for a blocker's cheapest cost, and the failing
 * variants only put an error message on an overflow. Candidates index directly into costs, so each
 * must be below its size.
 */
#include "search/helpers.hpp"

#include <algorithm>
#include <iterator>

#include "core/checked.hpp"

namespace kyven::search {

std::optional<std::uint64_t> cost_sum(std::span<const Candidate> selection,
                                      std::span<const std::uint64_t> costs) {
  std::uint64_t sum = 0;
  for (const Candidate candidate : selection) {
    const auto next = core::checked::add(sum, costs[candidate]);
    if (!next) {
      return std::nullopt;
    }
    sum = *next;
  }
  return sum;
}

namespace {

std::uint64_t cheapest(const Selection& blocker, std::span<const std::uint64_t> costs) {
  std::uint64_t least = UINT64_MAX;
  for (const Candidate candidate : blocker) {
    least = std::min(least, costs[candidate]);
  }
  // Without this case an empty blocker would yield UINT64_MAX and push almost any sum into
  // overflow.
  return blocker.empty() ? 0 : least;
}

}  // namespace

std::optional<std::uint64_t> cheapest_sum(std::span<const Selection> blockers,
                                          std::span<const std::uint64_t> costs) {
  std::uint64_t sum = 0;
  for (const Selection& blocker : blockers) {
    // Blockers are added independently, so a shared candidate counts again: two blockers holding
    // just one candidate of cost 3 give 6.
    const auto next = core::checked::add(sum, cheapest(blocker, costs));
    if (!next) {
      return std::nullopt;
    }
    sum = *next;
  }
  return sum;
}

std::optional<std::size_t> branch_choice(std::span<const Selection> blockers,
                                         std::span<const std::uint64_t> costs) {
  std::optional<std::size_t> best;
  std::uint64_t best_cheapest = 0;
  for (std::size_t k = 0; k < blockers.size(); ++k) {
    const std::uint64_t least = cheapest(blockers[k], costs);
    // Both comparisons are strict, so a full tie keeps the earlier blocker. Sizes 3, 2, 2 with
    // cheapest costs 1, 5, 4 choose position 2. An empty blocker beats any that has candidates.
    if (!best || blockers[k].size() < blockers[*best].size() ||
        (blockers[k].size() == blockers[*best].size() && least < best_cheapest)) {
      best = k;
      best_cheapest = least;
    }
  }
  return best;
}

Result<std::uint64_t> selected_cost(std::span<const Candidate> selection,
                                    std::span<const std::uint64_t> costs) {
  if (auto sum = cost_sum(selection, costs)) {
    return *sum;
  }
  return core::model::fail(Error::invalid_input("monotone search selected cost overflows"));
}

Result<std::uint64_t> blocker_bound(std::span<const Selection> blockers,
                                    std::span<const std::uint64_t> costs) {
  if (auto sum = cheapest_sum(blockers, costs)) {
    return *sum;
  }
  return core::model::fail(Error::invalid_input("monotone search blocker bound overflows"));
}

std::optional<Selection> select_branch(std::vector<Selection> blockers,
                                       std::span<const std::uint64_t> costs) {
  const auto chosen = branch_choice(blockers, costs);
  if (!chosen) {
    return std::nullopt;
  }
  // The list is taken by value, so the chosen blocker can be moved out without touching the
  // caller's.
  Selection blocker = std::move(blockers[*chosen]);
  std::sort(blocker.begin(), blocker.end(), [&](Candidate a, Candidate b) {
    // The index decides between equal costs because std::sort does not keep their order. The
    // result is sorted by cost, so it does not in general meet the index order that difference and
    // merge need.
    return costs[a] != costs[b] ? costs[a] < costs[b] : a < b;
  });
  return blocker;
}

Selection difference(std::span<const Candidate> a, std::span<const Candidate> b) {
  Selection out;
  out.reserve(a.size());
  // Both inputs must be in increasing order, as std::set_difference walks them side by side.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Selection merge(std::span<const Candidate> a, std::span<const Candidate> b) {
  Selection out;
  out.reserve(a.size() + b.size());
  // A candidate in both lists appears once, so the reserved size is an upper bound.
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Selection without(std::span<const Candidate> a, Candidate x) {
  Selection out;
  out.reserve(a.size());
  // A plain scan needs no sorted input, and an absent x leaves a full copy.
  for (const Candidate value : a) {
    if (value != x) {
      out.push_back(value);
    }
  }
  return out;
}

}  // namespace kyven::search
