#pragma once

// Small antitone problems for the search and its proof trees: families of
// candidate sets, read as an up-closure (a selection is sufficient when it
// holds one of the sets) or as a hitting set (sufficient when it meets every
// set), and the brute-force optimum they are checked against.

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "search/model.hpp"

namespace kyven::search_test {

using kyven::search::Candidate;
using kyven::search::Selection;

enum class Reading : std::uint8_t { UpClosure, HittingSet };

struct Problem {
  std::vector<std::uint64_t> costs;
  Reading reading = Reading::UpClosure;
  std::vector<Selection> sets;

  bool contains_all(std::span<const Candidate> selection, const Selection& set) const {
    std::size_t at = 0;
    for (const Candidate c : selection) {
      if (at < set.size() && set[at] == c) ++at;
    }
    return at == set.size();
  }
  bool meets(std::span<const Candidate> selection, const Selection& set) const {
    for (const Candidate c : selection) {
      for (const Candidate s : set) {
        if (c == s) return true;
      }
    }
    return false;
  }
  // Whether the property survives the selection.
  bool survives(std::span<const Candidate> selection) const {
    for (const Selection& set : sets) {
      const bool hit = reading == Reading::UpClosure ? contains_all(selection, set)
                                                     : meets(selection, set);
      if (reading == Reading::UpClosure && hit) return false;
      if (reading == Reading::HittingSet && !hit) return true;
    }
    return reading == Reading::UpClosure;
  }
};

inline Selection members(std::uint64_t mask, std::size_t n) {
  Selection out;
  for (Candidate k = 0; k < n; ++k) {
    if ((mask >> k) & 1) out.push_back(k);
  }
  return out;
}

inline std::uint64_t cost_of(const Problem& problem, std::span<const Candidate> selection) {
  std::uint64_t sum = 0;
  for (const Candidate c : selection) sum += problem.costs[c];
  return sum;
}

// The least cost of a sufficient selection of at most limit candidates.
inline std::optional<std::uint64_t> brute_optimum(const Problem& problem, std::uint64_t limit) {
  const std::size_t n = problem.costs.size();
  std::optional<std::uint64_t> best;
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << n); ++mask) {
    const Selection selection = members(mask, n);
    if (selection.size() > limit || problem.survives(selection)) continue;
    const std::uint64_t cost = cost_of(problem, selection);
    if (!best || cost < *best) best = cost;
  }
  return best;
}

// n candidates with costs 1..9 (ties likely) and a few random sets, some of
// them empty or full now and then.
inline Problem random_problem(std::mt19937_64& random, std::size_t n, Reading reading) {
  Problem problem;
  problem.reading = reading;
  for (std::size_t k = 0; k < n; ++k) problem.costs.push_back(1 + random() % 9);
  const std::size_t count = random() % 6;
  for (std::size_t s = 0; s < count; ++s) {
    const std::uint64_t density = 1 + random() % 4;
    Selection set;
    for (Candidate k = 0; k < n; ++k) {
      if (random() % (density + 1) == 0) set.push_back(k);
    }
    problem.sets.push_back(std::move(set));
  }
  return problem;
}

// The worked example: costs 5, 3 and 4; sufficient exactly with candidate 0
// or with both 1 and 2.
inline Problem worked_example() {
  return Problem{{5, 3, 4}, Reading::UpClosure, {{0}, {1, 2}}};
}

}  // namespace kyven::search_test

namespace kyven::search {

// A failing comparison shows the two results field by field.
inline void PrintTo(const SearchResult& r, std::ostream* out) {
  auto list = [&](const Selection& s) {
    *out << "{";
    for (std::size_t k = 0; k < s.size(); ++k) *out << (k ? "," : "") << s[k];
    *out << "}";
  };
  auto bound = [&](const std::optional<std::uint64_t>& b) {
    if (b) *out << *b; else *out << "none";
  };
  *out << "status " << static_cast<int>(r.status) << " incumbent ";
  list(r.incumbent);
  *out << " lower ";
  bound(r.lower_bound);
  *out << " upper ";
  bound(r.upper_bound);
  *out << " blockers {";
  for (const Selection& b : r.root_blockers) list(b);
  *out << "} bound " << r.root_blocker_bound << " calls " << r.oracle_calls << " nodes "
       << r.nodes << " hits " << r.cache_hits;
}

}  // namespace kyven::search
