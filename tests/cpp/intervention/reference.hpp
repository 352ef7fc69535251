#pragma once

// The brute-force reference of a cohomology intervention: every selection
// judged on the dense clique complex of tests/cpp/support/dense_zp.hpp, which
// shares no code with the library's spaces, restrictions or search.

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "cohomology/model.hpp"
#include "intervention/cohomology/problem.hpp"
#include "support/dense_zp.hpp"

namespace kyven::intervention_test {

namespace dense = kyven::testing_support::dense_zp;
using kyven::intervention::cohomology::CohomologyInterventionCandidate;
using kyven::intervention::cohomology::CohomologyInterventionScenario;
using EdgeSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

struct ReferenceProblem {
  std::uint64_t n = 0;
  std::uint64_t dimension = 1;
  std::uint64_t modulus = 2;
  std::vector<CohomologyInterventionScenario> scenarios;
  std::vector<CohomologyInterventionCandidate> candidates;
  // Per scenario, the target's representative cocycle as the library's
  // space gives it.
  std::vector<std::vector<::kyven::cohomology::model::CochainTerm>> targets;
};

inline EdgeSet edited_edges(const ReferenceProblem& problem, std::size_t scenario,
                            const std::vector<std::size_t>& selection) {
  EdgeSet edges(problem.scenarios[scenario].edges.begin(), problem.scenarios[scenario].edges.end());
  for (std::size_t k : selection) edges.insert({problem.candidates[k].u, problem.candidates[k].v});
  return edges;
}

// dim Z^d - dim B^d of the clique complex.
inline std::uint64_t reference_rank(std::uint64_t n, const EdgeSet& edges, std::uint64_t d,
                                    std::uint64_t p) {
  const auto complex = dense::CliqueComplex::of(n, edges, d + 1);
  const std::uint64_t cocycles = complex.count(d) - dense::rank(complex.coboundary(d, p), p);
  return cocycles - dense::rank(complex.coboundary_rows(d, p), p);
}

// Whether the target cocycle of the scenario is the restriction of a cocycle
// of the edited complex, up to a coboundary of the scenario's own complex.
inline bool reference_survives_in(const ReferenceProblem& problem, std::size_t scenario,
                                  const std::vector<std::size_t>& selection) {
  const std::uint64_t d = problem.dimension;
  const std::uint64_t p = problem.modulus;
  const EdgeSet base(problem.scenarios[scenario].edges.begin(),
                     problem.scenarios[scenario].edges.end());
  const auto small = dense::CliqueComplex::of(problem.n, base, d + 1);
  const auto large = dense::CliqueComplex::of(problem.n, edited_edges(problem, scenario, selection),
                                              d + 1);
  dense::Matrix spanning = small.coboundary_rows(d, p);
  for (const dense::Vector& cocycle :
       dense::nullspace(large.coboundary(d, p), large.count(d), p)) {
    dense::Vector restricted(small.count(d), 0);
    for (std::size_t k = 0; k < small.count(d); ++k) {
      restricted[k] = cocycle[large.index(d, small.simplices[d][k])];
    }
    spanning.push_back(restricted);
  }
  dense::Vector target(small.count(d), 0);
  for (const auto& term : problem.targets[scenario]) {
    target[small.index(d, term.simplex)] = term.coefficient % p;
  }
  return dense::in_span(spanning, target, p);
}

inline bool reference_survives(const ReferenceProblem& problem,
                               const std::vector<std::size_t>& selection) {
  for (std::size_t b = 0; b < problem.scenarios.size(); ++b) {
    if (reference_survives_in(problem, b, selection)) return true;
  }
  return false;
}

// The cheapest sufficient selection of at most max_edits candidates, by
// enumerating every subset; none when no subset is sufficient.
struct ReferenceOptimum {
  std::uint64_t cost = 0;
};

inline std::optional<ReferenceOptimum> reference_optimum(const ReferenceProblem& problem,
                                                         std::uint64_t max_edits) {
  std::optional<ReferenceOptimum> best;
  const std::size_t count = problem.candidates.size();
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
    std::vector<std::size_t> selection;
    std::uint64_t cost = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (mask >> k & 1) {
        selection.push_back(k);
        cost += problem.candidates[k].cost;
      }
    }
    if (selection.size() > max_edits || (best && best->cost <= cost)) continue;
    if (!reference_survives(problem, selection)) best = ReferenceOptimum{cost};
  }
  return best;
}

}  // namespace kyven::intervention_test
