/*
 * Prepares and checks the input of a cohomology intervention. A caller may bring its candidates
 * into canonical order with canonicalize_candidates and turn a graph into a scenario with
 * from_graph; validate_problem then reads the lists without changing them and returns the first
 * failure. The order of its checks matters, since looking a candidate up in a scenario by binary
 * search relies on the sorted edges that the scenario check has established.
 */
#include "intervention/cohomology/problem.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/cancel.hpp"
#include "core/stop.hpp"

namespace kyven::intervention::cohomology {

namespace {

// Edges walked between two polls of a scenario's check.
constexpr std::size_t poll_edges = 65536;

// Equal edges fail too, so this one test refuses both disorder and duplicates: (0, 3) before (1,
// 2) passes, (1, 2) before (1, 2) does not.
bool strictly_increasing(const Edge& before, const Edge& edge) { return before < edge; }

// Comparing each edge with its predecessor is enough to prove the whole list sorted and free of
// duplicates in one pass.
Result<void> check_scenario_edges(std::uint64_t n, const CohomologyInterventionScenario& scenario,
                                  const CohomologyInterventionLimits& limits) {
  auto refused = [] {
    return fail(Error::invalid_input("cohomology intervention {} list is not canonical or exceeds "
                                     "its limit",
                                     "active edge"));
  };
  if (scenario.edges.size() > limits.max_active_edges) {
    return refused();
  }
  for (std::size_t k = 0; k < scenario.edges.size(); ++k) {
    // The poll falls on k = 0 as well, so a list of 70000 edges polls twice, at 0 and at 65536,
    // and an empty list not at all.
    if (k % poll_edges == 0) {
      if (auto going = core::cancel::check(); !going) {
        return going;
      }
    }
    const auto& [u, v] = scenario.edges[k];
    // With u < v, the test v < n bounds both ends. For n = 4, (2, 3) passes while (3, 4), (2, 2)
    // and (3, 2) are refused.
    if (u >= v || v >= n ||
        (k > 0 && !strictly_increasing(scenario.edges[k - 1], scenario.edges[k]))) {
      return refused();
    }
  }
  return {};
}

Result<void> check_candidates(std::uint64_t n,
                              std::span<const CohomologyInterventionCandidate> candidates,
                              const CohomologyInterventionLimits& limits) {
  auto refused = [] {
    return fail(Error::invalid_input("cohomology intervention candidate list is not canonical"));
  };
  // The record can lower the cap but not raise it: a limit of 5000 still stops at 4096.
  if (candidates.size() > std::min(limits.max_candidates, candidate_cap)) {
    return refused();
  }
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const auto& candidate = candidates[k];
    if (candidate.cost == 0 || candidate.u >= candidate.v || candidate.v >= n) {
      return refused();
    }
    if (k > 0 && !strictly_increasing({candidates[k - 1].u, candidates[k - 1].v},
                                      {candidate.u, candidate.v})) {
      return refused();
    }
  }
  return {};
}

}  // namespace

CohomologyInterventionLimits CohomologyInterventionLimits::with_search_limits(
    std::uint64_t oracle_calls, std::uint64_t nodes) {
  CohomologyInterventionLimits limits;
  limits.max_oracle_calls = oracle_calls;
  limits.max_nodes = nodes;
  return limits;
}

bool canonicalize_candidates(std::vector<CohomologyInterventionCandidate>& candidates) {
  for (auto& candidate : candidates) {
    // An edge (5, 2) becomes (2, 5). A loop such as (3, 3) is left as it is and is refused later
    // by check_candidates.
    if (candidate.u > candidate.v) {
      std::swap(candidate.u, candidate.v);
    }
  }
  const auto by_edge = [](const CohomologyInterventionCandidate& a,
                          const CohomologyInterventionCandidate& b) {
    return Edge{a.u, a.v} < Edge{b.u, b.v};
  };
  std::stable_sort(candidates.begin(), candidates.end(), by_edge);
  const auto same_edge = [](const CohomologyInterventionCandidate& a,
                            const CohomologyInterventionCandidate& b) {
    return a.u == b.u && a.v == b.v;
  };
  // Sorting has put equal edges side by side, so comparing neighbours finds every duplicate. The
  // list stays reordered even when the answer is false.
  return std::adjacent_find(candidates.begin(), candidates.end(), same_edge) == candidates.end();
}

Result<void> check_scale(double scale) {
  // NaN compares false with everything, so the sign test alone would let it through; isfinite is
  // what refuses it.
  if (!std::isfinite(scale) || scale < 0.0) {
    return fail(
        Error::invalid_input("cohomology intervention scale must be finite and non-negative"));
  }
  return {};
}

Result<void> check_vertex_count(std::uint64_t n, const CohomologyInterventionLimits& limits) {
  if (n > limits.max_vertices) {
    return fail(Error::invalid_input("cohomology intervention vertex count exceeds its limit"));
  }
  return {};
}

Result<CohomologyInterventionScenario> CohomologyInterventionScenario::from_graph(
    const distances::SparseDistanceMatrix& graph, std::uint64_t target, double scale) {
  if (auto checked = check_scale(scale); !checked) {
    return fail(std::move(checked.error()));
  }
  // The edge list passes the memory gate, which stops the call when it is
  // refused.
  return core::stop::guard([&]() -> Result<CohomologyInterventionScenario> {
    return CohomologyInterventionScenario{::kyven::cohomology::graph::active_edges(graph, scale),
                                          target};
  });
}

Result<void> validate_problem(std::uint64_t n,
                              std::span<const CohomologyInterventionScenario> scenarios,
                              std::span<const CohomologyInterventionCandidate> candidates,
                              double scale, std::uint64_t max_edits, std::uint64_t oracle_limit,
                              std::uint64_t node_limit,
                              const CohomologyInterventionLimits& limits) {
  if (auto checked = check_vertex_count(n, limits); !checked) {
    return checked;
  }
  if (auto checked = check_scale(scale); !checked) {
    return checked;
  }
  if (scenarios.empty() || scenarios.size() > std::min(limits.max_scenarios, scenario_cap)) {
    return fail(Error::invalid_input("cohomology intervention scenario count is invalid"));
  }
  for (const auto& scenario : scenarios) {
    if (auto checked = check_scenario_edges(n, scenario, limits); !checked) {
      return checked;
    }
  }
  if (auto checked = check_candidates(n, candidates, limits); !checked) {
    return checked;
  }
  // Scenario edges are strictly increasing once checked, so each list is
  // searched as it stands.
  for (const auto& scenario : scenarios) {
    for (const auto& candidate : candidates) {
      // A candidate has to be a new edge in every scenario, so one match in one scenario refuses
      // the whole problem.
      if (std::binary_search(scenario.edges.begin(), scenario.edges.end(),
                             Edge{candidate.u, candidate.v})) {
        return fail(
            Error::invalid_input("cohomology intervention candidate is active in a scenario"));
      }
    }
  }
  // Equality is allowed, and so is an edit limit of zero, even with no candidates.
  if (max_edits > candidates.size()) {
    return fail(
        Error::invalid_input("cohomology intervention edit limit exceeds the candidate count"));
  }
  // A zero limit is refused rather than read as unlimited, and each limit must fit both the record
  // and the fixed cap.
  if (oracle_limit == 0 || node_limit == 0 ||
      oracle_limit > std::min(limits.max_oracle_calls, search_limit_cap) ||
      node_limit > std::min(limits.max_nodes, search_limit_cap)) {
    return fail(Error::invalid_input("cohomology intervention search limits are invalid"));
  }
  return {};
}

}  // namespace kyven::intervention::cohomology
