/*
 * Builds a coverage synthesis record: a selection of actions under an activation cap, the bounds
 * on its cost, and the evidence for them. The inputs are validated first, then solved either by
 * one search over all actions or component by component, and both routes fill the same Solution.
 * The empty plan and the chosen plan are evaluated next, a proof tree is built for a finished
 * answer, and the record is verified before its digest is taken. Selections hold indices into the
 * action list, so that list and the costs derived from it must keep one order throughout.
 */
#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/evaluate.hpp"
#include "coverage/frontier/compose.hpp"
#include "coverage/synthesis/model.hpp"
#include "search/minimize.hpp"
#include "search/proof/builder.hpp"
#include "search/proof/helpers.hpp"

namespace kyven::coverage::synthesis {

static_assert(std::is_same_v<search::Candidate, std::uint64_t>,
              "selections of actions are searched as they are stored");

namespace detail {

// Only nodes and terms are capped here; depth and the number of checks pass through as the caller
// set them. A max_proof_nodes of 2000000 is kept, while 50000000 is cut to 10000000.
search::proof::ProofLimits coverage_proof_limits(const CoverageSynthesisLimits& limits) {
  // A tree beyond these is no certificate anyone can check in reasonable
  // time, whatever the caller allows.
  constexpr std::uint64_t most_nodes = 10000000;
  constexpr std::uint64_t most_terms = 100000000;
  return search::proof::ProofLimits{
      .node_limit = std::min(limits.max_proof_nodes, most_nodes),
      .depth_limit = limits.max_proof_depth,
      .term_limit = std::min(limits.max_proof_terms, most_terms),
      .check_limit = limits.oracle_limit,
  };
}

// Entry k is the cost of action k. The searches and the proof name actions by index, so skipping
// or reordering an entry would charge the wrong action.
std::vector<std::uint64_t> action_costs(std::span<const CoverageAction> actions) {
  std::vector<std::uint64_t> costs;
  core::memory::make_room(costs, actions.size(), "coverage action costs");
  for (const CoverageAction& action : actions) {
    costs.push_back(action.cost);
  }
  return costs;
}

}  // namespace detail

namespace {

using search::SearchStatus;

// What either route decides.
struct Solution {
  // The defaults describe an answer with nothing settled: incomplete, no bounds and an empty
  // selection. Each route overwrites only what it has established.
  CoverageSynthesisStatus status = SearchStatus::Incomplete;
  std::optional<std::uint64_t> lower_bound;
  std::optional<std::uint64_t> upper_bound;
  std::vector<std::uint64_t> selection;
  std::vector<search::Selection> root_blockers;
  std::uint64_t oracle_calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t cache_hits = 0;
};

// One search over every action.
Result<Solution> solve_coverage_search(const CoverageSpecification& instance,
                                       std::span<const CoverageAction> actions,
                                       std::span<const std::uint64_t> costs,
                                       std::uint64_t activation_cap,
                                       const CoverageSynthesisLimits& limits) {
  // Answers for one selection of action indices whether coverage survives in the instance, under
  // the coverage limits alone. The search's own budgets are passed separately below.
  auto oracle = [&](std::span<const search::Candidate> selection) {
    return evaluate::survives(instance, actions, selection, limits.coverage);
  };
  // The cap is lowered to the number of actions, as no plan can hold more: with 5 actions a cap of
  // 8 becomes 5, and a cap of 3 stays 3.
  auto searched = search::minimize_antitone(
      costs, std::min<std::uint64_t>(actions.size(), activation_cap), limits.oracle_limit,
      limits.node_limit, oracle);
  if (!searched) {
    return fail(std::move(searched.error()));
  }
  return Solution{searched->status,
                  searched->lower_bound,
                  searched->upper_bound,
                  std::move(searched->incumbent),
                  std::move(searched->root_blockers),
                  searched->oracle_calls,
                  searched->nodes,
                  searched->cache_hits};
}

// The components one by one; the result keeps no root blockers.
Result<Solution> solve_by_components(const CoverageSpecification& instance,
                                     std::span<const CoverageAction> actions,
                                     std::uint64_t activation_cap,
                                     const CoverageSynthesisLimits& limits) {
  auto composed =
      frontier::compose_coverage_frontiers(instance, actions, activation_cap, limits);
  if (!composed) {
    return fail(std::move(composed.error()));
  }
  Solution solution;
  // Status and counters are taken over whatever the outcome, so an infeasible or incomplete answer
  // still reports the work spent on it.
  solution.status = composed->status;
  solution.oracle_calls = composed->totals.oracle_calls;
  solution.nodes = composed->totals.nodes;
  solution.cache_hits = composed->totals.cache_hits;
  switch (composed->status) {
    case SearchStatus::Optimal:
      // An optimal composition has one exact cost, so both bounds take it. build_coverage_proof
      // later relies on the upper bound being present for this status.
      solution.lower_bound = composed->cost;
      solution.upper_bound = composed->cost;
      solution.selection = std::move(composed->selection);
      break;
    case SearchStatus::Infeasible:
      // Both bounds stay absent and the selection stays empty, since there is no plan whose cost
      // could be given.
      break;
    case SearchStatus::Incomplete:
      // Only that no cost is below 0 is known of the whole problem.
      solution.lower_bound = 0;
      break;
  }
  return solution;
}

Result<CoverageEvaluationSummary> summary_of(const CoverageSpecification& instance,
                                             std::span<const CoverageAction> actions,
                                             std::span<const std::uint64_t> selection,
                                             const CoverageSynthesisLimits& limits) {
  auto evaluation =
      evaluate::evaluate_coverage_plan(instance, actions, selection, limits.coverage);
  if (!evaluation) {
    return fail(std::move(evaluation.error()));
  }
  // Keeps the counts and the verdict but not the failing case, which the full evaluation carries
  // when the plan is not covered.
  return CoverageEvaluationSummary{evaluation->smallest_witness, evaluation->checks,
                                   evaluation->covered};
}

// The tree of an optimal or infeasible answer over every action, whichever
// route found it; nothing for an incomplete one.
Result<void> build_coverage_proof(CoverageSynthesisArtifact& artifact,
                                  std::span<const std::uint64_t> costs,
                                  const CoverageSynthesisLimits& limits) {
  if (artifact.status == SearchStatus::Incomplete) {
    return {};
  }
  // Stays empty for an infeasible answer, which tells the builder that there is no plan cost to
  // compare with.
  std::optional<std::uint64_t> incumbent;
  if (artifact.status == SearchStatus::Optimal) {
    // Without this test a missing cost would reach the builder as an empty incumbent, the same
    // input an infeasible answer gives.
    if (!artifact.upper_bound) {
      return fail(Error::invalid_input("optimal coverage result has no cost"));
    }
    incumbent = artifact.upper_bound;
  }
  // Reads the instance and the actions through the artifact, because build has moved its own
  // copies there by the time this runs.
  auto oracle = [&](std::span<const search::Candidate> selection) {
    return evaluate::survives(artifact.instance, artifact.actions, selection,
                              limits.coverage);
  };
  const std::uint64_t n = artifact.actions.size();
  // The activation cap is the same minimum the single search uses, so the proof speaks about plans
  // of the same size as the answer.
  search::proof::Builder builder(incumbent, costs, search::OracleRef(oracle),
                                 std::min(n, artifact.max_activations),
                                 detail::coverage_proof_limits(limits),
                                 search::proof::monotone_texts);
  // Lists every action index in ascending order, for example {0, 1, 2} for three actions, so the
  // proof starts from all candidates even when the answer was composed from components.
  search::Selection everything;
  core::memory::make_room(everything, n, "coverage proof candidates");
  for (std::uint64_t k = 0; k < n; ++k) {
    everything.push_back(k);
  }
  auto tree = builder.prove({}, everything, 0);
  if (!tree) {
    return fail(std::move(tree.error()));
  }
  // The counts are read once prove has succeeded, and the topology checks are counted from the
  // tree itself, so that call must come before the tree is moved into the artifact.
  artifact.proof_nodes = builder.nodes();
  artifact.proof_terms = builder.terms();
  artifact.proof_checks = search::proof::proof_topology_checks(*tree);
  artifact.proof = std::move(*tree);
  return {};
}

}  // namespace

Result<CoverageSynthesisArtifact> CoverageSynthesisArtifact::build(
    CoverageSpecification instance, std::vector<CoverageAction> actions,
    std::uint64_t max_activations, const CoverageSynthesisLimits& limits) {
  return core::stop::guard([&]() -> Result<CoverageSynthesisArtifact> {
    // Validation of the instance comes before the source and the actions are judged against it,
    // and all three come before any search work is spent.
    if (auto valid = instance.validate(limits.coverage); !valid) {
      return fail(std::move(valid.error()));
    }
    if (auto valid = evaluate::validate_source(instance, limits); !valid) {
      return fail(std::move(valid.error()));
    }
    if (auto valid =
            evaluate::validate_actions(instance, actions, limits.coverage.max_actions);
        !valid) {
      return fail(std::move(valid.error()));
    }
    // A zero budget is refused as bad input here, so it does not turn up later as an incomplete
    // answer.
    if (limits.oracle_limit == 0 || limits.node_limit == 0) {
      return fail(Error::invalid_input("coverage synthesis search limits must be positive"));
    }
    // Taken before the actions are moved into the artifact. The vector must outlive that move,
    // because the proof step reads it afterwards.
    const std::vector<std::uint64_t> costs = detail::action_costs(actions);
    auto components = instance.components(actions);
    if (!components) {
      return fail(std::move(components.error()));
    }
    // With no component or just one there is nothing to split, so the single search runs, which
    // also keeps root blockers. Two or more components take the composing route.
    auto solution =
        components->size() < 2
            ? solve_coverage_search(instance, actions, costs, max_activations, limits)
            : solve_by_components(instance, actions, max_activations, limits);
    if (!solution) {
      return fail(std::move(solution.error()));
    }
    // The empty selection shows what the base sensors achieve alone, as a baseline beside the
    // chosen plan.
    auto base = summary_of(instance, actions, {}, limits);
    if (!base) {
      return fail(std::move(base.error()));
    }
    // An infeasible or unfinished composition leaves the selection empty, and this then evaluates
    // the empty plan a second time. The bound adjustment below reads its verdict.
    auto plan = summary_of(instance, actions, solution->selection, limits);
    if (!plan) {
      return fail(std::move(plan.error()));
    }
    // A composition that ran out of budget leaves no plan; when the base
    // sensors alone already cover every state, the empty plan's cost, 0, is
    // an upper bound the record carries, as a search's unfinished answer
    // carries the cost of the plan it holds. (A single search asks the empty
    // plan first and so never ends here.)
    if (solution->status == SearchStatus::Incomplete && solution->selection.empty() &&
        !solution->upper_bound && plan->covered) {
      solution->upper_bound = 0;
    }
    // The instance, actions and selection are moved from here on, so whatever needs the originals
    // has to run above this point. The proof fields and the digest are filled in afterwards.
    CoverageSynthesisArtifact artifact{
        .instance = std::move(instance),
        .actions = std::move(actions),
        .max_activations = max_activations,
        .oracle_limit = limits.oracle_limit,
        .node_limit = limits.node_limit,
        .status = solution->status,
        .selection = std::move(solution->selection),
        .lower_bound = solution->lower_bound,
        .upper_bound = solution->upper_bound,
        .oracle_calls = solution->oracle_calls,
        .nodes = solution->nodes,
        .cache_hits = solution->cache_hits,
        .root_blockers = std::move(solution->root_blockers),
        .base_evaluation = *base,
        .plan_evaluation = *plan,
    };
    if (auto proved = build_coverage_proof(artifact, costs, limits); !proved) {
      return fail(std::move(proved.error()));
    }
    // Runs on the assembled record with its proof in place, so a record that fails verification is
    // returned as an error and gets no digest.
    if (auto verified = verify(artifact, limits); !verified) {
      return fail(std::move(verified.error()));
    }
    // Comes last, once no other field of the artifact will change.
    artifact.digest = compute_digest(artifact);
    return artifact;
  });
}

}  // namespace kyven::coverage::synthesis
