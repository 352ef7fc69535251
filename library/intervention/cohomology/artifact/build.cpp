/*
 * Builds and checks an artifact that records a weighted search for edges to add. Artifact::build
 * copies its spans and hands over to from_parts, which runs assemble under the stop guard: the
 * problem is checked, the oracle built, the search run over the candidates' costs, and the outcome
 * passed through validate_claim before it is hashed. Artifact::verify goes through from_parts
 * again with the artifact's own problem and work limits, and accepts only an equal result.
 * Candidate order ties the parts together: the search and the blockers name candidates by
 * position, and edits are looked up by binary search.
 */
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/checked.hpp"
#include "core/stop.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "search/minimize.hpp"

namespace kyven::intervention::cohomology::artifact {

namespace {

using Artifact = CohomologyInterventionArtifact;
using Candidate = CohomologyInterventionCandidate;

Error refused(std::string_view message) { return Error::invalid_input(std::string(message)); }

// The order the binary search needs the candidates in: u first, then v, then cost, so (1, 2, 9)
// comes before (1, 3, 1). The wire code looks edits up by the same order, and the two have to stay
// alike.
bool candidate_less(const Candidate& a, const Candidate& b) {
  return std::tie(a.u, a.v, a.cost) < std::tie(b.u, b.v, b.cost);
}

// The candidate positions of the edits, each found by binary search.
Result<std::vector<std::size_t>> edit_positions(const Artifact& artifact) {
  std::vector<std::size_t> positions;
  positions.reserve(artifact.edits.size());
  const auto& candidates = artifact.candidates;
  for (const Candidate& edit : artifact.edits) {
    const auto found =
        std::lower_bound(candidates.begin(), candidates.end(), edit, candidate_less);
    // lower_bound yields the first candidate not less than the edit, which can be another
    // candidate or the end, so equality has to be tested before the position is used.
    if (found == candidates.end() || !(*found == edit)) {
      return fail(refused("cohomology intervention edit is not a candidate"));
    }
    positions.push_back(static_cast<std::size_t>(found - candidates.begin()));
  }
  return positions;
}

// Works on positions instead of the edits themselves, so that order and repeats reduce to
// comparing integers; an edit that is no candidate has already failed in edit_positions.
Result<void> validate_edits(const Artifact& artifact) {
  auto positions = edit_positions(artifact);
  if (!positions) {
    return fail(std::move(positions.error()));
  }
  // The search is for a neighbouring pair whose first position is greater than or equal to its
  // second, so finding none means strictly increasing. Positions 1, 4, 6 pass, while 1, 4, 4 stop
  // at the repeated 4. An empty list has no pair and passes.
  const bool increasing = std::adjacent_find(positions->begin(), positions->end(),
                                             std::greater_equal<>()) == positions->end();
  if (!increasing || positions->size() > artifact.max_edits) {
    return fail(refused("cohomology intervention edit list is not canonical"));
  }
  return {};
}

// Recomputes the blocker bound from the candidates' costs and compares it with the recorded one.
// With costs 3, 5, 2 the blockers {0, 2} and {1} give min(3, 2) + 5 = 7 from three terms. With no
// blockers the recorded bound has to be 0.
Result<void> validate_root_blocker_claim(const Artifact& artifact,
                                         const CohomologyInterventionLimits& limits) {
  std::set<std::size_t> seen;
  std::uint64_t terms = 0;
  std::uint64_t bound = 0;
  for (const search::Selection& blocker : artifact.root_blockers) {
    // An empty blocker has no cheapest member, and front() below needs at least one element.
    bool canonical = !blocker.empty();
    for (std::size_t k = 0; canonical && k < blocker.size(); ++k) {
      // The range test comes first and the loop stops at the first failure, so the cost lookups
      // further down only see valid positions. Strict ascent rules out repeats inside one blocker,
      // and seen rules out positions used by an earlier one.
      canonical = blocker[k] < artifact.candidates.size() &&
                  (k == 0 || blocker[k - 1] < blocker[k]) && !seen.contains(blocker[k]);
    }
    if (!canonical) {
      return fail(refused("cohomology intervention root blockers are not canonical and disjoint"));
    }
    // Added only once the whole blocker has passed. Keeping blockers disjoint means no candidate's
    // cost enters the sum twice.
    seen.insert(blocker.begin(), blocker.end());
    const auto counted = core::checked::add(terms, blocker.size());
    if (!counted) {
      return fail(refused("cohomology intervention proof term count overflows"));
    }
    terms = *counted;
    std::uint64_t cheapest = artifact.candidates[blocker.front()].cost;
    for (const std::size_t index : blocker) {
      cheapest = std::min(cheapest, artifact.candidates[index].cost);
    }
    // The addition is checked because a wrapped sum could come out small and match a false
    // recorded bound.
    const auto summed = core::checked::add(bound, cheapest);
    if (!summed) {
      return fail(refused("cohomology intervention blocker bound overflows"));
    }
    bound = *summed;
  }
  // The fixed cap applies even when the caller's limit is larger, so the smaller of the two
  // decides.
  if (terms > std::min(limits.max_blocker_terms, blocker_term_cap) ||
      bound != artifact.root_blocker_bound) {
    return fail(refused("cohomology intervention blocker claim is invalid"));
  }
  return {};
}

// Ties each status to the bounds it may carry: equal bounds for an optimum, none for an infeasible
// problem, and at least a lower bound for an unfinished search.
Result<void> validate_status_claim(const Artifact& artifact) {
  const auto& lower = artifact.lower_bound;
  const auto& upper = artifact.upper_bound;
  switch (artifact.status) {
    case CohomologyInterventionStatus::Optimal:
      // An optimum of cost 0 may have no edits, but a positive cost needs at least one edit to
      // account for it. Bounds 4 and 4 with an empty edit list are refused.
      if (!lower || !upper || *lower != *upper || (*lower > 0 && artifact.edits.empty())) {
        return fail(refused("optimal intervention bounds are invalid"));
      }
      return {};
    case CohomologyInterventionStatus::Infeasible:
      if (!artifact.edits.empty() || lower || upper) {
        return fail(refused("infeasible intervention carries a finite bound"));
      }
      return {};
    case CohomologyInterventionStatus::Incomplete:
      break;
  }
  // An unfinished search may have no upper bound yet. When it has one, it may equal the lower
  // bound but not fall below it, so 3 and 7 pass while 7 and 3 do not.
  if (!lower || (upper && *upper < *lower)) {
    return fail(refused("incomplete intervention bounds are invalid"));
  }
  return {};
}

// Every field, the scale by value and the digest byte by byte.
bool same_artifact(const Artifact& a, const Artifact& b) {
  return a.n == b.n && a.dimension == b.dimension && a.scale == b.scale &&
         a.modulus == b.modulus && a.scenarios == b.scenarios && a.candidates == b.candidates &&
         a.max_edits == b.max_edits && a.oracle_limit == b.oracle_limit &&
         a.node_limit == b.node_limit && a.status == b.status && a.edits == b.edits &&
         a.lower_bound == b.lower_bound && a.upper_bound == b.upper_bound &&
         a.oracle_calls == b.oracle_calls && a.nodes == b.nodes && a.cache_hits == b.cache_hits &&
         a.root_blockers == b.root_blockers && a.root_blocker_bound == b.root_blocker_bound &&
         a.base_ranks == b.base_ranks && a.edited_ranks == b.edited_ranks &&
         a.digest == b.digest;
}

// Takes the lists by value and keeps them in place until the search and the rank computation are
// done, then moves them into the artifact. Each failure returns at once, so no partly filled
// artifact gets out.
Result<Artifact> assemble(std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
                          std::vector<CohomologyInterventionScenario> scenarios,
                          std::vector<Candidate> candidates, double scale,
                          std::uint64_t max_edits, std::uint64_t oracle_limit,
                          std::uint64_t node_limit, const CohomologyInterventionLimits& limits) {
  if (auto valid = validate_problem(n, scenarios, candidates, scale, max_edits, oracle_limit,
                                    node_limit, limits);
      !valid) {
    return fail(std::move(valid.error()));
  }
  auto oracle = oracle::TopologyOracle::build(n, dimension, modulus, scenarios, candidates, scale,
                                              limits);
  if (!oracle) {
    return fail(std::move(oracle.error()));
  }
  // Entry i is the cost of candidate i, so the positions the search returns can index the
  // candidates directly.
  std::vector<std::uint64_t> costs;
  costs.reserve(candidates.size());
  for (const Candidate& candidate : candidates) {
    costs.push_back(candidate.cost);
  }
  auto searched =
      search::minimize_antitone(costs, max_edits, oracle_limit, node_limit, std::as_const(*oracle));
  if (!searched) {
    return fail(std::move(searched.error()));
  }
  Artifact artifact;
  artifact.base_ranks = oracle->base_ranks();
  // With no edits every edited scenario equals its base, so the base ranks are reused instead of
  // computing each space again. A search that ends without an incumbent takes this branch too.
  if (searched->incumbent.empty()) {
    artifact.edited_ranks = artifact.base_ranks;
  } else {
    auto ranks = oracle->ranks(searched->incumbent);
    if (!ranks) {
      return fail(std::move(ranks.error()));
    }
    artifact.edited_ranks = std::move(*ranks);
  }
  // Has to run before the candidates are moved into the artifact below, since it reads them by
  // position.
  for (const search::Candidate chosen : searched->incumbent) {
    artifact.edits.push_back(candidates[chosen]);
  }
  artifact.n = n;
  artifact.dimension = dimension;
  artifact.scale = scale;
  artifact.modulus = modulus;
  artifact.scenarios = std::move(scenarios);
  artifact.candidates = std::move(candidates);
  artifact.max_edits = max_edits;
  artifact.oracle_limit = oracle_limit;
  artifact.node_limit = node_limit;
  // The cast relies on both enums giving the same number to the same status.
  artifact.status = static_cast<CohomologyInterventionStatus>(searched->status);
  artifact.lower_bound = searched->lower_bound;
  artifact.upper_bound = searched->upper_bound;
  artifact.oracle_calls = searched->oracle_calls;
  artifact.nodes = searched->nodes;
  artifact.cache_hits = searched->cache_hits;
  artifact.root_blockers = std::move(searched->root_blockers);
  artifact.root_blocker_bound = searched->root_blocker_bound;
  // Checked before hashing because the digest writes edits as candidate positions, which means
  // something only once every edit is known to be a candidate.
  if (auto valid = Artifact::validate_claim(artifact, limits); !valid) {
    return fail(std::move(valid.error()));
  }
  artifact.digest = Artifact::compute_digest(artifact);
  return artifact;
}

}  // namespace

std::string_view status_text(CohomologyInterventionStatus status) {
  return search::status_text(static_cast<search::SearchStatus>(status));
}

Result<Artifact> Artifact::build(std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
                                 std::span<const CohomologyInterventionScenario> scenarios,
                                 double scale, std::span<const Candidate> candidates,
                                 std::uint64_t max_edits,
                                 const CohomologyInterventionLimits& limits) {
  // The caller's work limits become the artifact's own oracle and node limits, so a later
  // verification can repeat the search under the same ones.
  return from_parts(n, dimension, modulus, {scenarios.begin(), scenarios.end()},
                    {candidates.begin(), candidates.end()}, scale, max_edits,
                    limits.max_oracle_calls, limits.max_nodes, limits);
}

Result<Artifact> Artifact::from_parts(std::uint64_t n, std::uint64_t dimension,
                                      std::uint32_t modulus,
                                      std::vector<CohomologyInterventionScenario> scenarios,
                                      std::vector<Candidate> candidates, double scale,
                                      std::uint64_t max_edits, std::uint64_t oracle_limit,
                                      std::uint64_t node_limit,
                                      const CohomologyInterventionLimits& limits) {
  // The lists and spaces grow through the memory gate, which ends the call
  // like an interrupt does.
  return core::stop::guard([&] {
    // The lists are captured by reference and moved on, so this body can run only once.
    return assemble(n, dimension, modulus, std::move(scenarios), std::move(candidates), scale,
                    max_edits, oracle_limit, node_limit, limits);
  });
}

// Checks the claim for consistency without running the search. It does not look at the digest,
// which assemble sets only after this check has passed.
Result<void> Artifact::validate_claim(const Artifact& artifact,
                                      const CohomologyInterventionLimits& limits) {
  if (auto valid = validate_problem(artifact.n, artifact.scenarios, artifact.candidates,
                                    artifact.scale, artifact.max_edits, artifact.oracle_limit,
                                    artifact.node_limit, limits);
      !valid) {
    return valid;
  }
  const std::size_t scenarios = artifact.scenarios.size();
  // Both rank lists hold one entry per scenario. The counters may reach their limits but not
  // exceed them.
  if (artifact.base_ranks.size() != scenarios || artifact.edited_ranks.size() != scenarios ||
      artifact.oracle_calls > artifact.oracle_limit || artifact.nodes > artifact.node_limit) {
    return fail(refused("cohomology intervention claim shape is invalid"));
  }
  if (auto valid = validate_edits(artifact); !valid) {
    return valid;
  }
  if (auto valid = validate_root_blocker_claim(artifact, limits); !valid) {
    return valid;
  }
  return validate_status_claim(artifact);
}

// Repeats the whole computation, so it costs as much as building the artifact did.
Result<void> Artifact::verify(const Artifact& artifact,
                              const CohomologyInterventionLimits& limits) {
  // The search below runs with the artifact's own limits, so larger ones are refused first;
  // otherwise the artifact could demand more work than the verifier allows.
  if (artifact.oracle_limit > limits.max_oracle_calls || artifact.node_limit > limits.max_nodes) {
    return fail(refused("cohomology intervention search limits exceed verifier limits"));
  }
  auto again = from_parts(artifact.n, artifact.dimension, artifact.modulus, artifact.scenarios,
                          artifact.candidates, artifact.scale, artifact.max_edits,
                          artifact.oracle_limit, artifact.node_limit, limits);
  if (!again) {
    return fail(std::move(again.error()));
  }
  // The search counters and the digest are compared as well, so the search has to be
  // deterministic: the same problem and limits must give the same number of calls, nodes and cache
  // hits.
  if (!same_artifact(*again, artifact)) {
    return fail(refused("cohomology intervention differs from weighted verification"));
  }
  return {};
}

}  // namespace kyven::intervention::cohomology::artifact
