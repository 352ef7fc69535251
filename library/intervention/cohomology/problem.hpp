#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/contract.hpp"
#include "cohomology/graph.hpp"
#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// A cohomology intervention: the cheapest set of new edges after which one
// chosen class of the degree-d cohomology over Z/p no longer extends, in
// every scenario at one fixed scale. Adding edges only adds simplices, so a
// class once gone stays gone: the monotone search solves it.
namespace kyven::intervention::cohomology {

using Edge = ::kyven::cohomology::graph::Edge;

// One scenario: the active edges of its graph at the problem's scale,
// strictly increasing in (u, v), and the position of the target class in the
// canonical basis of its space. The vertex count and the scale are the
// problem's; the weights are dropped.
struct CohomologyInterventionScenario {
  std::vector<Edge> edges;
  std::uint64_t target = 0;

  // The graph's edges within the scale (the one active edge list), with the
  // target unchanged; only the scale is checked here, the rest when the
  // problem is.
  static Result<CohomologyInterventionScenario> from_graph(
      const distances::SparseDistanceMatrix& graph, std::uint64_t target, double scale);

  friend bool operator==(const CohomologyInterventionScenario&,
                         const CohomologyInterventionScenario&) = default;
};

// One edge that may be inserted, u < v, at a positive cost.
struct CohomologyInterventionCandidate {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint64_t cost = 0;

  friend bool operator==(const CohomologyInterventionCandidate&,
                         const CohomologyInterventionCandidate&) = default;
};

// Candidates as people give them: each edge written (smaller, larger), the
// list sorted stably by edge alone, so that costs play no part in the order.
// False when two candidates name the same edge, whatever their costs; each
// front end words that refusal its own way.
bool canonicalize_candidates(std::vector<CohomologyInterventionCandidate>& candidates);

// The caps a problem never passes, whatever the record says.
inline constexpr std::uint64_t scenario_cap = 256;
inline constexpr std::uint64_t candidate_cap = 4096;
inline constexpr std::uint64_t blocker_term_cap = 1000000;
inline constexpr std::uint64_t search_limit_cap = 10000000;

// Every caller fills the record with these values; only the two search
// limits come from its options.
struct CohomologyInterventionLimits {
  ::kyven::cohomology::model::CohomologyLimits cohomology;
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_vertices = 1000000;
  std::uint64_t max_active_edges = 20000000;
  std::uint64_t max_scenarios = 64;
  std::uint64_t max_candidates = 4096;
  std::uint64_t max_blocker_terms = 1000000;
  std::uint64_t max_oracle_calls = 1000000;
  std::uint64_t max_nodes = 1000000;

  // The callers' record with their two search limits.
  static CohomologyInterventionLimits with_search_limits(std::uint64_t oracle_calls,
                                                         std::uint64_t nodes);

  friend bool operator==(const CohomologyInterventionLimits&,
                         const CohomologyInterventionLimits&) = default;
};

// "cohomology intervention scale must be finite and non-negative"; -0.0 is
// accepted. Scenarios and problems share this one check.
Result<void> check_scale(double scale);

// The vertex cap, the problem's first check: "cohomology intervention vertex
// count exceeds its limit". For front ends that refuse a vertex count before
// any row of its graph is built.
Result<void> check_vertex_count(std::uint64_t n, const CohomologyInterventionLimits& limits);

// The checks of a problem in order; the first failure is the error.
Result<void> validate_problem(std::uint64_t n,
                              std::span<const CohomologyInterventionScenario> scenarios,
                              std::span<const CohomologyInterventionCandidate> candidates,
                              double scale, std::uint64_t max_edits, std::uint64_t oracle_limit,
                              std::uint64_t node_limit, const CohomologyInterventionLimits& limits);

}  // namespace kyven::intervention::cohomology
