#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "search/model.hpp"

// The arithmetic and list steps of the search, shared with its proof trees.
// Lists are sorted and without repeats unless said otherwise.
namespace kyven::search {

// The sum of a selection's costs, or nothing when it passes 64 bits. The
// search and the proof trees word the overflow each their own way.
std::optional<std::uint64_t> cost_sum(std::span<const Candidate> selection,
                                      std::span<const std::uint64_t> costs);

// The sum over blockers of each one's cheapest cost (an empty blocker counts
// 0), or nothing when it passes 64 bits.
std::optional<std::uint64_t> cheapest_sum(std::span<const Selection> blockers,
                                          std::span<const std::uint64_t> costs);

// The position of the blocker to branch on: the fewest candidates, then the
// cheaper cheapest candidate, then the first. Nothing for no blocker.
std::optional<std::size_t> branch_choice(std::span<const Selection> blockers,
                                         std::span<const std::uint64_t> costs);

// cost_sum, failing with "monotone search selected cost overflows".
Result<std::uint64_t> selected_cost(std::span<const Candidate> selection,
                                    std::span<const std::uint64_t> costs);

// cheapest_sum, failing with "monotone search blocker bound overflows".
Result<std::uint64_t> blocker_bound(std::span<const Selection> blockers,
                                    std::span<const std::uint64_t> costs);

// The blocker of branch_choice, its candidates by increasing cost and equal
// costs by increasing index: the order the search tries them in.
std::optional<Selection> select_branch(std::vector<Selection> blockers,
                                       std::span<const std::uint64_t> costs);

// The elements of a not in b, in a's order.
Selection difference(std::span<const Candidate> a, std::span<const Candidate> b);

// The union of a and b.
Selection merge(std::span<const Candidate> a, std::span<const Candidate> b);

// a without x.
Selection without(std::span<const Candidate> a, Candidate x);

}  // namespace kyven::search
