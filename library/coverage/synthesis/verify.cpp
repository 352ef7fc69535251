/*
 * Recomputes a finished synthesis record's claims from the problem stored in it. verify_record
 * goes from the problem and the record's shape to exact evaluations of the empty and the chosen
 * plan, then to the root blockers, the status and the proof tree, and returns the first refusal.
 * The order is needed: the shape check bounds the action indices before they index the costs, and
 * the status check fixes the cost that the proof is then held to. Recorded search work is held to
 * the record's own limits, while the recomputation runs under the caller's.
 */
#include <algorithm>
#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/evaluate.hpp"
#include "coverage/synthesis/model.hpp"
#include "search/helpers.hpp"
#include "search/proof/helpers.hpp"
#include "search/proof/verifier.hpp"

namespace kyven::coverage::synthesis {

namespace {

using search::SearchStatus;

Error refusal(std::string_view text) { return Error::invalid_input(std::string(text)); }

// Strict ascent rules out duplicates as well as disorder, and an empty list passes. With bound 4,
// {1, 3} passes while {1, 1} and {1, 4} fail. Callers need the bound settled before they use an
// entry as an index.
bool strictly_ascending_below(std::span<const std::uint64_t> indices, std::uint64_t bound) {
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] >= bound || (k > 0 && indices[k] <= indices[k - 1])) {
      return false;
    }
  }
  return true;
}

// The number of checks must match too, so a change in how the evaluator counts its work makes
// records with the old count fail here.
bool same_summary(const CoverageEvaluationSummary& stored, const CoveragePlanEvaluation& exact) {
  return stored.covered == exact.covered && stored.checks == exact.checks &&
         stored.smallest_witness == exact.smallest_witness;
}

// The proof's candidates at its root: 0 to n - 1, ascending.
std::vector<std::uint64_t> every_action(std::uint64_t n) {
  std::vector<std::uint64_t> all;
  core::memory::make_room(all, n, "coverage proof candidates");
  for (std::uint64_t k = 0; k < n; ++k) {
    all.push_back(k);
  }
  return all;
}

// Each root blocker nonempty, ascending, disjoint from the earlier ones, and
// every action but its own leaves a hole: a cheapest plan holds one of each.
Result<void> verify_root_blockers(const CoverageSynthesisArtifact& artifact,
                                  std::span<const std::uint64_t> costs,
                                  const CoverageSynthesisLimits& limits) {
  const std::uint64_t n = artifact.actions.size();
  std::vector<char> taken;
  if (!artifact.root_blockers.empty()) {
    core::memory::make_room(taken, n, "coverage root blockers");
    taken.assign(n, 0);
  }
  std::vector<std::uint64_t> rest;
  for (const search::Selection& blocker : artifact.root_blockers) {
    core::cancel::poll();
    // The operands stand in this order because the last one reads taken[k]: the ascent test has by
    // then shown that k is below n.
    const bool canonical =
        !blocker.empty() && strictly_ascending_below(blocker, n) &&
        std::ranges::none_of(blocker, [&](std::uint64_t k) { return taken[k] != 0; });
    if (!canonical) {
      return fail(refusal("monotone root blocker is not a necessary selection set"));
    }
    for (const std::uint64_t k : blocker) {
      taken[k] = 1;
    }
    rest.clear();
    // The subtraction cannot wrap: a strictly ascending list of indices below n has at most n
    // entries.
    core::memory::make_room(rest, n - blocker.size(), "coverage root blocker complement");
    // Walks the blocker alongside 0 to n - 1: with n = 5 and blocker {1, 3}, rest becomes {0, 2,
    // 4}.
    for (std::uint64_t k = 0, at = 0; k < n; ++k) {
      if (at < blocker.size() && blocker[at] == k) {
        ++at;
      } else {
        rest.push_back(k);
      }
    }
    auto survives =
        evaluate::survives(artifact.instance, artifact.actions, rest, limits.coverage);
    if (!survives) {
      return fail(std::move(survives.error()));
    }
    // False means the actions outside the blocker cover by themselves, so a plan could do without
    // it.
    if (!*survives) {
      return fail(refusal("monotone root blocker is not a necessary selection set"));
    }
  }
  // Disjoint blockers need separate actions, so their cheapest costs may be added to bound a
  // covering plan from below. With costs 4, 2 and 7 and blockers {0, 1} and {2} the bound is 2 + 7
  // = 9.
  const auto bound = search::cheapest_sum(artifact.root_blockers, costs);
  if (!bound) {
    return fail(refusal("monotone blocker bound overflows"));
  }
  // The recorded bound may exceed this sum but not fall below it; an absent bound leaves nothing
  // to compare.
  if (artifact.lower_bound && *bound > *artifact.lower_bound) {
    return fail(refusal("monotone lower bound is below its blocker certificate"));
  }
  return {};
}

// cost and covered come from the recomputed selection, not from the record's summaries. An
// incomplete status leaves the switch and meets the gap rules after it.
Result<void> verify_status(const CoverageSynthesisArtifact& artifact, std::uint64_t cost,
                           bool covered) {
  switch (artifact.status) {
    case SearchStatus::Optimal:
      // An empty optional compares unequal to cost, so a missing bound is refused along with a
      // wrong one.
      if (!covered || artifact.lower_bound != cost || artifact.upper_bound != cost) {
        return fail(refusal("optimal coverage result has an invalid incumbent or bound"));
      }
      return {};
    case SearchStatus::Infeasible:
      if (artifact.lower_bound || !artifact.selection.empty() || covered ||
          artifact.upper_bound) {
        return fail(refusal("infeasible coverage result has an incumbent or finite bound"));
      }
      return {};
    case SearchStatus::Incomplete:
      break;
  }
  // An upper bound exists exactly when the selection covers, and then equals its cost. For a
  // covering selection of cost 9, a lower bound of 7 passes and one of 10 is refused. An
  // incomplete result carries neither a tree nor proof work.
  const bool gap_holds =
      artifact.upper_bound.has_value() == covered && !artifact.proof &&
      artifact.proof_nodes == 0 && artifact.proof_checks == 0 && artifact.proof_terms == 0 &&
      (!artifact.upper_bound || *artifact.upper_bound == cost) &&
      (!artifact.upper_bound || !artifact.lower_bound ||
       *artifact.upper_bound >= *artifact.lower_bound);
  if (!gap_holds) {
    return fail(refusal("incomplete coverage result has an invalid gap"));
  }
  return {};
}

Result<void> verify_record(const CoverageSynthesisArtifact& artifact,
                           const CoverageSynthesisLimits& limits) {
  const CoverageSpecification& instance = artifact.instance;
  if (auto valid = instance.validate(limits.coverage); !valid) {
    return fail(std::move(valid.error()));
  }
  if (auto valid = evaluate::validate_source(instance, limits); !valid) {
    return fail(std::move(valid.error()));
  }
  if (auto valid = evaluate::validate_actions(instance, artifact.actions,
                                              limits.coverage.max_actions);
      !valid) {
    return fail(std::move(valid.error()));
  }
  const std::uint64_t n = artifact.actions.size();
  // max_activations is kept as the caller gave it and may exceed n, hence the minimum.
  const bool shaped = artifact.selection.size() <= std::min(n, artifact.max_activations) &&
                      strictly_ascending_below(artifact.selection, n) &&
                      artifact.oracle_limit > 0 && artifact.node_limit > 0 &&
                      artifact.oracle_calls <= artifact.oracle_limit &&
                      artifact.nodes <= artifact.node_limit;
  if (!shaped) {
    return fail(refusal("coverage synthesis result shape or producer work is invalid"));
  }
  auto base = evaluate::evaluate_coverage_plan(instance, artifact.actions, {},
                                               limits.coverage);
  if (!base) {
    return fail(std::move(base.error()));
  }
  auto plan = evaluate::evaluate_coverage_plan(instance, artifact.actions,
                                               artifact.selection, limits.coverage);
  if (!plan) {
    return fail(std::move(plan.error()));
  }
  if (!same_summary(artifact.base_evaluation, *base) ||
      !same_summary(artifact.plan_evaluation, *plan)) {
    return fail(refusal("coverage synthesis evaluation claims differ from exact checks"));
  }
  const std::vector<std::uint64_t> costs = detail::action_costs(artifact.actions);
  const auto cost = search::cost_sum(artifact.selection, costs);
  if (!cost) {
    return fail(refusal("coverage selected cost overflows"));
  }
  if (auto certified = verify_root_blockers(artifact, costs, limits); !certified) {
    return certified;
  }
  if (auto agreed = verify_status(artifact, *cost, plan->covered); !agreed) {
    return agreed;
  }
  if (artifact.status == SearchStatus::Optimal) {
    // verify_status has already made lower_bound equal to the recomputed cost, so the tree is
    // checked against that cost.
    if (auto proved = verify_checked_coverage_proof(artifact, costs, artifact.lower_bound,
                                                    limits,
                                                    "optimal coverage result has no proof tree");
        !proved) {
      return proved;
    }
  } else if (artifact.status == SearchStatus::Infeasible) {
    if (auto proved =
            verify_checked_coverage_proof(artifact, costs, std::nullopt, limits,
                                          "infeasible coverage result has no proof tree");
        !proved) {
      return proved;
    }
  }
  return verify_coverage_proof_checks(artifact);
}

}  // namespace

Result<void> verify_checked_coverage_proof(const CoverageSynthesisArtifact& artifact,
                                           std::span<const std::uint64_t> costs,
                                           std::optional<std::uint64_t> claimed,
                                           const CoverageSynthesisLimits& limits,
                                           std::string_view missing) {
  if (!artifact.proof) {
    return fail(refusal(missing));
  }
  // Answers are computed afresh from the instance, by the same test that the root blockers go
  // through.
  auto oracle = [&](std::span<const search::Candidate> selection) {
    return evaluate::survives(artifact.instance, artifact.actions, selection,
                              limits.coverage);
  };
  const std::uint64_t n = artifact.actions.size();
  search::proof::Verifier verifier(claimed, costs, search::OracleRef(oracle),
                                   std::min(n, artifact.max_activations),
                                   detail::coverage_proof_limits(limits),
                                   search::proof::monotone_texts);
  if (auto checked = verifier.verify_node(*artifact.proof, {}, every_action(n), 0); !checked) {
    return checked;
  }
  // Compared only after the walk has succeeded, when the totals stand for the whole tree.
  // payload_bound in wire.cpp sizes the output from proof_nodes and proof_terms, so a wrong count
  // must not pass.
  if (verifier.nodes() != artifact.proof_nodes || verifier.checks() != artifact.proof_checks ||
      verifier.terms() != artifact.proof_terms) {
    return fail(refusal("coverage proof work differs from the checked tree"));
  }
  return {};
}

// Counts from the tree alone, apart from the verifier's own tally; a record without a tree passes.
Result<void> verify_coverage_proof_checks(const CoverageSynthesisArtifact& artifact) {
  if (artifact.proof &&
      search::proof::proof_topology_checks(*artifact.proof) != artifact.proof_checks) {
    return fail(refusal("coverage proof check count differs from its tree"));
  }
  return {};
}

Result<void> CoverageSynthesisArtifact::verify(const CoverageSynthesisArtifact& artifact,
                                               const CoverageSynthesisLimits& limits) {
  // verify_root_blockers polls for cancellation, and the guard turns such a stop into a returned
  // error.
  return core::stop::guard([&] { return verify_record(artifact, limits); });
}

}  // namespace kyven::coverage::synthesis
