#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "search/model.hpp"

// The exact, budgeted minimiser of antitone properties: the cheapest
// selection of candidates after which the oracle's property no longer
// survives, by branch and bound over disjoint blocker families, with a memo
// of the oracle's answers, a greedy first incumbent and two work limits.
namespace kyven::search {

namespace detail {
Result<SearchResult> minimize(std::span<const std::uint64_t> costs,
                              std::uint64_t selection_limit, std::uint64_t oracle_limit,
                              std::uint64_t node_limit, OracleRef oracle);
}  // namespace detail

// Every cost positive, their sum within 64 bits, both limits positive; the
// selection limit may be 0. The oracle receives only strictly increasing
// selections of candidates below costs.size(), never the same one twice,
// and its errors end the search unchanged. Reaching a limit is no error: the
// status says incomplete and the bounds say what is known. An interrupt ends
// the search with "operation interrupted".
template <class Oracle>
  requires std::is_invocable_r_v<Result<bool>, Oracle&, std::span<const Candidate>>
Result<SearchResult> minimize_antitone(std::span<const std::uint64_t> costs,
                                       std::uint64_t selection_limit,
                                       std::uint64_t oracle_limit, std::uint64_t node_limit,
                                       Oracle&& oracle) {
  return detail::minimize(costs, selection_limit, oracle_limit, node_limit, OracleRef(oracle));
}

}  // namespace kyven::search
