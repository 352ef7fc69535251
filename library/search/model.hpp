#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model.hpp"

// What the monotone search works on and answers (search/search.hpp lists the
// module's headers).
namespace kyven::search {

using core::model::Error;
using core::model::Result;

// Candidates are numbered 0 to n-1 in the caller's order; a selection is a
// strictly increasing list of them.
using Candidate = std::size_t;
using Selection = std::vector<Candidate>;

// The oracle a search or a proof asks: whether the unwanted property
// survives a selection (true), or the selection is enough to make it
// disappear (false); adding candidates never brings the property back. Any
// callable the caller keeps alive for the call, a stateful one included (an
// oracle may keep a cache of its answers and so be callable only as
// mutable).
class OracleRef {
 public:
  template <class Oracle>
    requires(!std::is_same_v<std::remove_cv_t<Oracle>, OracleRef> &&
             std::is_invocable_r_v<Result<bool>, Oracle&, std::span<const Candidate>>)
  OracleRef(Oracle& oracle)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(oracle)))),
        ask_([](void* object, std::span<const Candidate> selection) -> Result<bool> {
          return (*static_cast<Oracle*>(object))(selection);
        }) {}

  Result<bool> operator()(std::span<const Candidate> selection) const {
    return ask_(object_, selection);
  }

 private:
  void* object_;
  Result<bool> (*ask_)(void*, std::span<const Candidate>);
};

// The enumerator's value is its code. Every search status of the users
// copies these values.
enum class SearchStatus : std::uint8_t {
  Optimal = 0,
  Infeasible = 1,
  Incomplete = 2,
};

// "optimal", "infeasible" and "search incomplete": the one display of every
// search status.
std::string_view status_text(SearchStatus status);

struct SearchResult {
  SearchStatus status = SearchStatus::Incomplete;
  // Empty when there is none.
  Selection incumbent;
  std::optional<std::uint64_t> lower_bound;
  std::optional<std::uint64_t> upper_bound;
  // The disjoint blockers of the root, in the order found.
  std::vector<Selection> root_blockers;
  // The sum of each root blocker's cheapest cost; 0 when there are none or
  // the sum overflows.
  std::uint64_t root_blocker_bound = 0;
  std::uint64_t oracle_calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t cache_hits = 0;

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

}  // namespace kyven::search
