#pragma once

// The brute-force reference of cohomology-rank synthesis: every rank worked
// out on the dense clique complex of tests/cpp/support/dense_zp.hpp, which
// shares no code with the library's spaces, restrictions or search. The
// target of every state is its whole space, so the surviving rank is the
// rank of the image of the restriction from the edited complex.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "support/dense_zp.hpp"

namespace kyven::synthesis_test {

namespace dense = kyven::testing_support::dense_zp;
using EdgeSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

struct ReferenceAction {
  std::pair<std::uint64_t, std::uint64_t> edge;
  std::uint64_t cost = 0;
  std::vector<std::size_t> states;
};

struct ReferenceProblem {
  std::uint64_t n = 0;
  std::uint64_t dimension = 1;
  std::uint64_t modulus = 2;
  std::vector<EdgeSet> states;
  std::vector<std::uint64_t> bounds;
  std::vector<ReferenceAction> actions;
};

inline EdgeSet edited_edges(const ReferenceProblem& problem, std::size_t state,
                            const std::vector<std::size_t>& selection) {
  EdgeSet edges = problem.states[state];
  for (const std::size_t k : selection) {
    const auto& listed = problem.actions[k].states;
    if (std::find(listed.begin(), listed.end(), state) != listed.end()) {
      edges.insert(problem.actions[k].edge);
    }
  }
  return edges;
}

// dim H^d of the clique complex: dim Z^d - dim B^d.
inline std::uint64_t reference_dimension(std::uint64_t n, const EdgeSet& edges, std::uint64_t d,
                                         std::uint64_t p) {
  const auto complex = dense::CliqueComplex::of(n, edges, d + 1);
  const std::uint64_t cocycles = complex.count(d) - dense::rank(complex.coboundary(d, p), p);
  return cocycles - dense::rank(complex.coboundary_rows(d, p), p);
}

// The rank of the classes of the state's complex that are restrictions of
// cocycles of the edited complex: dim (B^d + restricted Z^d) - dim B^d.
inline std::uint64_t reference_rank(const ReferenceProblem& problem, std::size_t state,
                                    const std::vector<std::size_t>& selection) {
  const std::uint64_t d = problem.dimension;
  const std::uint64_t p = problem.modulus;
  const auto small = dense::CliqueComplex::of(problem.n, problem.states[state], d + 1);
  const auto large =
      dense::CliqueComplex::of(problem.n, edited_edges(problem, state, selection), d + 1);
  const dense::Matrix boundaries = small.coboundary_rows(d, p);
  dense::Matrix spanning = boundaries;
  for (const dense::Vector& cocycle : dense::nullspace(large.coboundary(d, p), large.count(d), p)) {
    dense::Vector restricted(small.count(d), 0);
    for (std::size_t k = 0; k < small.count(d); ++k) {
      restricted[k] = cocycle[large.index(d, small.simplices[d][k])];
    }
    spanning.push_back(restricted);
  }
  return dense::rank(spanning, p) - dense::rank(boundaries, p);
}

inline bool reference_survives(const ReferenceProblem& problem,
                               const std::vector<std::size_t>& selection) {
  for (std::size_t s = 0; s < problem.states.size(); ++s) {
    if (reference_rank(problem, s, selection) > problem.bounds[s]) return true;
  }
  return false;
}

// The cheapest sufficient selection of at most max_edits actions, by
// enumerating every subset; none when no subset is sufficient.
inline std::optional<std::uint64_t> reference_optimum(const ReferenceProblem& problem,
                                                      std::uint64_t max_edits) {
  std::optional<std::uint64_t> best;
  const std::size_t count = problem.actions.size();
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
    std::vector<std::size_t> selection;
    std::uint64_t cost = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (mask >> k & 1) {
        selection.push_back(k);
        cost += problem.actions[k].cost;
      }
    }
    if (selection.size() > max_edits || (best && *best <= cost)) continue;
    if (!reference_survives(problem, selection)) best = cost;
  }
  return best;
}

}  // namespace kyven::synthesis_test
