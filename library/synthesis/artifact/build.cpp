/*
 * Builds a synthesis artifact and checks one again. Building validates the problem, runs the
 * search, has a proof tree built when the search reached a definite answer, and copies the outcome
 * into the artifact. It then runs the same claim check that the public verify uses, and takes the
 * digest only after that passes. The check builds its own oracle from the stored instance and
 * actions, recomputes ranks and cost, and compares them with the stored claims before it turns to
 * the root blockers, the status and the tree.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "core/stop.hpp"
#include "search/minimize.hpp"
#include "synthesis/artifact/model.hpp"
#include "synthesis/oracle.hpp"

namespace kyven::synthesis::artifact {

namespace {

using Artifact = SynthesisArtifact;

Error refused(std::string_view message) { return Error::invalid_input(std::string(message)); }

// The actions of the selection's complement, in index order.
search::Selection complement_of(const search::Selection& blocker, std::size_t count) {
  search::Selection rest;
  // The minimum keeps the subtraction from wrapping when the blocker is longer than count.
  rest.reserve(count - std::min(count, blocker.size()));
  std::size_t next = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // One cursor moves along the blocker, so it must be ascending: count 5 and {1, 3} give {0, 2,
    // 4}. An entry out of order would stop the cursor, and the later ones would stay in the
    // result.
    if (next < blocker.size() && blocker[next] == k) {
      ++next;
    } else {
      rest.push_back(k);
    }
  }
  return rest;
}

// Ranks and states are matched by position, so there may be no more ranks than states. A rank
// equal to its bound is within it; a single state above its bound is enough for true.
bool over_bounds(const TopologicalSpecification& instance,
                 const std::vector<std::uint64_t>& ranks) {
  for (std::size_t k = 0; k < ranks.size(); ++k) {
    if (ranks[k] > instance.states[k].rank_bound) {
      return true;
    }
  }
  return false;
}

// Each root blocker nonempty, canonical and disjoint from the others, and
// necessary: every action outside it together still leaves some state over
// its bound. Then their cheapest costs bound a present lower bound.
Result<void> validate_root_blockers(const Artifact& artifact, TopologyOracle& oracle,
                                    std::span<const std::uint64_t> costs) {
  const std::size_t count = artifact.actions.size();
  std::vector<char> seen(count, 0);
  for (const search::Selection& blocker : artifact.root_blockers) {
    bool canonical = !blocker.empty();
    for (std::size_t k = 0; canonical && k < blocker.size(); ++k) {
      // The range test comes first because seen has one mark per action.
      canonical = blocker[k] < count && seen[blocker[k]] == 0 &&
                  (k == 0 || blocker[k - 1] < blocker[k]);
    }
    if (!canonical) {
      return fail(refused("synthesis root blocker does not certify a necessary action set"));
    }
    for (const search::Candidate c : blocker) seen[c] = 1;
    auto ranks = oracle.intersection_ranks(complement_of(blocker, count));
    if (!ranks) {
      return fail(std::move(ranks.error()));
    }
    // If the actions outside the blocker met every bound by themselves, a solution could do
    // without the blocker, and its cheapest cost would prove nothing.
    if (!over_bounds(artifact.instance, *ranks)) {
      return fail(refused("synthesis root blocker does not certify a necessary action set"));
    }
  }
  if (artifact.root_blockers.empty()) {
    return {};
  }
  auto bound = blocker_bound(artifact.root_blockers, costs);
  if (!bound) {
    return fail(std::move(bound.error()));
  }
  // Disjoint necessary blockers each cost at least their cheapest action. With cheapest costs 2
  // and 3 the bound is 5, so a stated lower bound of 4 is refused, while 5 or more passes here. An
  // absent lower bound is not compared.
  if (artifact.lower_bound && *artifact.lower_bound < *bound) {
    return fail(refused("synthesis lower bound is below its root blocker certificate"));
  }
  return {};
}

search::Selection all_actions(std::size_t count) {
  search::Selection all(count);
  for (std::size_t k = 0; k < count; ++k) all[k] = k;
  return all;
}

// The status against the bounds and the selection; the tree, when the
// status has one, checked from the root. The verifier's counters, or none.
Result<std::pair<std::uint64_t, std::uint64_t>> verify_status_claim(
    const Artifact& artifact, TopologyOracle& oracle, std::span<const std::uint64_t> costs,
    std::uint64_t cost, bool feasible, const SynthesisLimits& limits) {
  const auto& lower = artifact.lower_bound;
  const auto& upper = artifact.upper_bound;
  // Stays empty for an infeasible claim, which tells the verifier that there is no cost to reach.
  std::optional<std::uint64_t> incumbent;
  switch (artifact.status) {
    case SynthesisStatus::Optimal:
      if (!feasible || !lower || !upper || *lower != cost || *upper != cost) {
        return fail(refused("optimal synthesis result has an invalid incumbent or bound"));
      }
      if (!artifact.proof) {
        return fail(refused("optimal synthesis result has no proof tree"));
      }
      incumbent = upper;
      break;
    case SynthesisStatus::Infeasible:
      // The selection has to be empty here, so feasible speaks of making no edit at all: if that
      // already met the bounds, the claim would be false.
      if (lower || !artifact.selection.empty() || feasible || upper) {
        return fail(refused("infeasible synthesis result has an incumbent or finite bound"));
      }
      if (!artifact.proof) {
        return fail(refused("infeasible synthesis result has no proof tree"));
      }
      break;
    case SynthesisStatus::Incomplete:
      // An upper bound must be there exactly when the stored selection is feasible, and must equal
      // its cost. Equal lower and upper bounds pass; only a lower one above the upper is refused.
      if (artifact.proof || feasible != upper.has_value() || (upper && *upper != cost) ||
          (lower && upper && *lower > *upper)) {
        return fail(refused("incomplete synthesis result has an invalid gap"));
      }
      // Without a tree there is no work to count, so the caller accepts only zero for the stored
      // proof nodes and checks.
      return std::pair<std::uint64_t, std::uint64_t>{0, 0};
    default:
      return fail(refused("synthesis result shape or producer work is invalid"));
  }
  // Takes max_edits as stored, not reduced to the number of actions, just as the builder does. A
  // selection-limit leaf compares sizes for equality, so the two must use the same number.
  ProofVerifier verifier(incumbent, costs, search::OracleRef(oracle), artifact.max_edits,
                         proof_limits(limits), proof_texts);
  if (auto checked = verifier.verify_node(*artifact.proof, {}, all_actions(artifact.actions.size()), 0);
      !checked) {
    return fail(std::move(checked.error()));
  }
  return std::pair{verifier.nodes(), verifier.checks()};
}

Result<void> verify_claims(const Artifact& artifact, const SynthesisLimits& limits) {
  if (auto valid = validate_problem(artifact.instance, artifact.actions,
                                    artifact.oracle_limit, artifact.node_limit, limits);
      !valid) {
    return valid;
  }
  const auto& selection = artifact.selection;
  // Settled before the selection goes to the oracle and the cost sum. The strict increase also
  // excludes an action chosen twice.
  bool shaped = selection.size() <= artifact.max_edits &&
                artifact.oracle_calls <= artifact.oracle_limit &&
                artifact.nodes <= artifact.node_limit;
  for (std::size_t k = 0; shaped && k < selection.size(); ++k) {
    shaped = selection[k] < artifact.actions.size() && (k == 0 || selection[k - 1] < selection[k]);
  }
  if (!shaped) {
    return fail(refused("synthesis result shape or producer work is invalid"));
  }
  auto oracle = TopologyOracle::build(artifact.instance, artifact.actions, limits);
  if (!oracle) {
    return fail(std::move(oracle.error()));
  }
  auto edited = oracle->intersection_ranks(selection);
  if (!edited) {
    return fail(std::move(edited.error()));
  }
  // The base ranks are those with no action applied, so they must equal the oracle's target
  // dimensions.
  if (artifact.base_ranks != oracle->target_dimensions() || artifact.edited_ranks != *edited) {
    return fail(refused("synthesis rank claims differ from exact restriction images"));
  }
  const auto costs = action_costs(artifact.actions);
  auto cost = selected_cost(selection, costs);
  if (!cost) {
    return fail(std::move(cost.error()));
  }
  const bool feasible = !over_bounds(artifact.instance, *edited);
  if (auto checked = validate_root_blockers(artifact, *oracle, costs); !checked) {
    return checked;
  }
  auto work = verify_status_claim(artifact, *oracle, costs, *cost, feasible, limits);
  if (!work) {
    return fail(std::move(work.error()));
  }
  // The verifier's own counts have to match the stored ones exactly, so a valid tree with wrong
  // work figures is still refused.
  if (artifact.proof_nodes != work->first || artifact.proof_checks != work->second) {
    return fail(refused("synthesis proof work differs from the checked tree"));
  }
  return {};
}

Result<Artifact> assemble(TopologicalSpecification instance,
                          std::vector<SynthesisAction> actions, std::uint64_t max_edits,
                          const SynthesisLimits& limits) {
  Artifact artifact;
  artifact.instance = std::move(instance);
  artifact.actions = std::move(actions);
  artifact.max_edits = max_edits;
  artifact.oracle_limit = limits.max_oracle_calls;
  artifact.node_limit = limits.max_nodes;
  if (auto valid = validate_problem(artifact.instance, artifact.actions,
                                    limits.max_oracle_calls, limits.max_nodes, limits);
      !valid) {
    return fail(std::move(valid.error()));
  }
  auto oracle = TopologyOracle::build(artifact.instance, artifact.actions, limits);
  if (!oracle) {
    return fail(std::move(oracle.error()));
  }
  const auto costs = action_costs(artifact.actions);
  // The search gets the reduced limit, while the artifact and the builder keep max_edits. With 3
  // actions and max_edits 10 the search may select 3, and no node of the tree can reach the limit
  // of 10.
  const std::uint64_t selection_limit = std::min<std::uint64_t>(max_edits, costs.size());
  auto searched = search::minimize_antitone(costs, selection_limit, limits.max_oracle_calls,
                                            limits.max_nodes, *oracle);
  if (!searched) {
    return fail(std::move(searched.error()));
  }
  artifact.base_ranks = oracle->target_dimensions();
  // Needs the incumbent before it is moved into the artifact further down.
  auto edited = oracle->intersection_ranks(searched->incumbent);
  if (!edited) {
    return fail(std::move(edited.error()));
  }
  artifact.edited_ranks = std::move(*edited);
  // The cast relies on both enumerations giving the same number to the same status, as does
  // status_text.
  artifact.status = static_cast<SynthesisStatus>(searched->status);
  if (artifact.status != SynthesisStatus::Incomplete) {
    std::optional<std::uint64_t> incumbent;
    if (artifact.status == SynthesisStatus::Optimal) {
      if (!searched->upper_bound) {
        return fail(refused("optimal synthesis result has no cost"));
      }
      incumbent = searched->upper_bound;
    }
    ProofBuilder builder(incumbent, costs, search::OracleRef(*oracle), max_edits,
                         proof_limits(limits), proof_texts);
    auto proof = builder.prove({}, all_actions(costs.size()), 0);
    if (!proof) {
      return fail(std::move(proof.error()));
    }
    artifact.proof_nodes = builder.nodes();
    // The checks a verification of this tree will make, not the builder's own counter, because
    // verify_claims compares this field with the verifier's count. A branch with two cost leaves
    // counts 1.
    artifact.proof_checks = search::proof::proof_topology_checks(*proof);
    artifact.proof = std::move(*proof);
  }
  artifact.lower_bound = searched->lower_bound;
  artifact.upper_bound = searched->upper_bound;
  artifact.selection = std::move(searched->incumbent);
  artifact.root_blockers = std::move(searched->root_blockers);
  artifact.oracle_calls = searched->oracle_calls;
  artifact.nodes = searched->nodes;
  artifact.cache_hits = searched->cache_hits;
  // Runs once every claim is filled in, so a result that fails its own check is returned as an
  // error and not as an artifact.
  if (auto verified = verify_claims(artifact, limits); !verified) {
    return fail(std::move(verified.error()));
  }
  artifact.digest = Artifact::compute_digest(artifact);
  return artifact;
}

}  // namespace

std::string_view status_text(SynthesisStatus status) {
  return search::status_text(static_cast<search::SearchStatus>(status));
}

Result<Artifact> Artifact::build(TopologicalSpecification instance,
                                 std::vector<SynthesisAction> actions, std::uint64_t max_edits,
                                 const SynthesisLimits& limits) {
  // The lists, spaces and trees grow through the memory gate, which ends the
  // call like an interrupt does.
  return core::stop::guard([&] {
    return assemble(std::move(instance), std::move(actions), max_edits, limits);
  });
}

// The guard turns an interrupt, or a refusal by the memory gate, into an ordinary error result.
Result<void> Artifact::verify(const Artifact& artifact, const SynthesisLimits& limits) {
  return core::stop::guard([&] { return verify_claims(artifact, limits); });
}

}  // namespace kyven::synthesis::artifact
