/*
 * Verifies a lifetime intervention artifact by replaying its nested trace and holding the stated
 * claims against the result. After the shape check and the replay, the edits are applied to the
 * initial graph and must give the traced one; then the target space is looked up and its interval,
 * its death, the upper bound and the status are checked in turn. The first failure ends the call.
 * Weights and bounds are compared by bit pattern, so a nearly equal value is refused.
 */
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/stop.hpp"
#include "intervention/lifetime/artifact/model.hpp"
#include "intervention/lifetime/plan.hpp"

namespace kyven::intervention::lifetime {

namespace {

// A failure of a called operation, unless the call was stopped: the stop
// met inside a family is then the call's outcome.
template <class Failure>
std::unexpected<InterventionError> nested_failure(const Failure& error) {
  if (core::cancel::requested()) {
    core::stop::raise(core::cancel::interrupted());
  }
  return intervention_failure(error);
}

// Stricter than == for zeros, as 0.0 and -0.0 differ here, and looser for NaN, which matches
// itself when the bits agree.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Same vertex count and the same edges in iteration order, weights by bits.
bool same_graph(const distances::SparseDistanceMatrix& a,
                const distances::SparseDistanceMatrix& b) {
  // The structure is compared first, so that the loop below sets weights of the same edge against
  // each other.
  if (a.n != b.n || a.edge_count() != b.edge_count() || a.offsets != b.offsets ||
      a.neighbors != b.neighbors) {
    return false;
  }
  for (std::size_t k = 0; k < a.distances.size(); ++k) {
    if (!same_bits(a.distances[k], b.distances[k])) {
      return false;
    }
  }
  return true;
}

InterventionResult<VerifiedIntervention> verified_intervention(
    const InterventionArtifact& artifact, const certificate::CertificateLimits& limits) {
  if (auto shaped = InterventionArtifact::check_shape(artifact); !shaped) {
    return std::unexpected(std::move(shaped.error()));
  }
  auto replay = artifact.trace.verify(limits);
  if (!replay) {
    return nested_failure(replay.error());
  }
  // One update is what the edit list describes, and the calls to front() below rely on that step
  // being there.
  if (artifact.trace.steps.size() != 1 || replay->steps.size() != 1) {
    return intervention_failure("intervention trace must contain exactly one update");
  }
  auto edited = apply_edits(artifact.trace.graph, artifact.edits);
  if (!edited) {
    return nested_failure(edited.error());
  }
  // This ties the edit list to the trace. Without it, the replay could prove the death of the
  // space under edits other than those listed.
  if (!same_graph(*edited, artifact.trace.steps.front().graph)) {
    return intervention_failure("edge edits do not reproduce the traced graph");
  }
  const classes::PersistentClassSpace* space = nullptr;
  // The pointer refers into the replay's own spaces, so replay must stay alive and these spaces
  // unmoved until the status check has used it.
  for (const classes::PersistentClassSpace& initial : replay->initial.spaces) {
    if (initial.id == artifact.space) {
      space = &initial;
      break;
    }
  }
  if (space == nullptr) {
    return intervention_failure("target space is absent initially");
  }
  if (auto checked = check_target_interval(space->bar.birth, space->bar.death, artifact.target);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_target_death(*replay, artifact.space, artifact.target); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = check_upper_bound(artifact.edits, artifact.upper_bound); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked =
          check_intervention_status(artifact, replay->steps, artifact.trace.graph, *space);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  VerifiedIntervention verified;
  verified.edits = artifact.edits;
  // The diagram is moved out only now, after the last check that reads the replay.
  verified.diagram = std::move(replay->program.explained);
  verified.space = artifact.space;
  verified.target = artifact.target;
  verified.lower_bound = artifact.lower_bound;
  verified.upper_bound = artifact.upper_bound;
  verified.status = artifact.status;
  return verified;
}

}  // namespace

// Weights going 3 to 1 and 5 to 4.5 give 2. An increase gives a negative difference and is passed
// over, and an empty list gives 0.0.
double largest_decrease(std::span<const EdgeWeightEdit> edits) {
  double largest = 0.0;
  for (const EdgeWeightEdit& edit : edits) {
    const double decrease = edit.old_weight - edit.new_weight;
    if (!std::isnan(decrease) && decrease > largest) {
      largest = decrease;
    }
  }
  return largest;
}

// Position counts: the same edits in another order are not equal.
bool same_edit_bits(std::span<const EdgeWeightEdit> a, std::span<const EdgeWeightEdit> b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].u != b[k].u || a[k].v != b[k].v || !same_bits(a[k].old_weight, b[k].old_weight) ||
        !same_bits(a[k].new_weight, b[k].new_weight)) {
      return false;
    }
  }
  return true;
}

InterventionResult<void> check_target_interval(double birth, double death, double target) {
  // The target must lie strictly inside the interval: with birth 1 and death 4, 2 passes while 1
  // and 4 fail. The negated comparisons also refuse NaN, which a plain death <= target would let
  // through.
  if (!(death > target) || std::isinf(death) || !(birth < target)) {
    return intervention_failure("target scale is outside the finite target interval");
  }
  return {};
}

InterventionResult<void> check_target_death(const program::trace::VerifiedProgramTrace& verified,
                                            const IntervalGroupId& space, double target) {
  if (!continued_space_dies_by(verified, space, target)) {
    return intervention_failure("the continued target space does not die by the requested scale");
  }
  return {};
}

InterventionResult<void> check_upper_bound(std::span<const EdgeWeightEdit> edits,
                                           double upper_bound) {
  // The cost is computed again from the edits. With no edits it is +0.0, so a stated bound of -0.0
  // is refused.
  if (!same_bits(upper_bound, largest_decrease(edits))) {
    return intervention_failure("upper bound differs from the applied edit");
  }
  return {};
}

InterventionResult<void> check_intervention_status(
    const InterventionArtifact& artifact,
    std::span<const program::trace::VerifiedProgramTraceStep> steps,
    const distances::SparseDistanceMatrix& initial_graph,
    const classes::PersistentClassSpace& initial_space) {
  switch (artifact.status) {
    case InterventionStatus::BudgetLimited:
      return intervention_failure("a budget-limited search has no feasible artifact");
    case InterventionStatus::BoundedGap:
      // Only +0.0 has all bits zero, so -0.0 fails as well. This status claims no optimality,
      // hence the return before the canonical plan is compared.
      if (std::bit_cast<std::uint64_t>(artifact.lower_bound) != 0) {
        return intervention_failure("bounded-gap lower bound must be zero");
      }
      return {};
    case InterventionStatus::Optimal:
      break;
  }
  // The empty test comes first because front() needs a step.
  if (steps.empty() || steps.front().mode != program::ProgramUpdateKind::Reused) {
    return intervention_failure("an optimal claim left the checked reduction region");
  }
  // The plan is derived again from the initial space's critical pairs, and the artifact's edits
  // must equal it bit for bit.
  auto canonical = destroyer_edits(initial_graph, initial_space.critical_pairs, artifact.target);
  if (!canonical) {
    return nested_failure(canonical.error());
  }
  // Both bounds must equal the distance from the target up to the old death: with death 4 and
  // target 3, each is exactly 1, leaving no gap between them.
  const double matching = initial_space.bar.death - artifact.target;
  if (!same_edit_bits(*canonical, artifact.edits) || !same_bits(artifact.lower_bound, matching) ||
      !same_bits(artifact.upper_bound, matching)) {
    return intervention_failure("optimal edit or matching bound is not canonical");
  }
  return {};
}

InterventionResult<VerifiedIntervention> InterventionArtifact::verify(
    const InterventionArtifact& artifact, const certificate::CertificateLimits& limits) {
  // The guard is where a stop raised by nested_failure ends up, so an interrupted call is not
  // reported as a failed claim.
  return core::stop::guard([&] { return verified_intervention(artifact, limits); });
}

}  // namespace kyven::intervention::lifetime
