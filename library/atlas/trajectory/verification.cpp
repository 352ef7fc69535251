/*
 * Replays a recorded trajectory against its own graphs. One atlas is in force at a time: each
 * step's graph is scanned with it, the resulting events are compared with the recorded ones, and a
 * checkpoint, once verified, takes its place before the step is evaluated. The first mismatch or
 * error ends the replay, so a returned result covers every step.
 */
#include "atlas/trajectory/verification.hpp"

#include <algorithm>
#include <utility>

#include "core/cancel.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"

namespace kyven::atlas::trajectory {

namespace {

bool same_scalar(const std::optional<double>& a, const std::optional<double>& b) {
  // Bits rather than values are compared, so 0.0 and -0.0 differ; two absent scalars are equal.
  return a.has_value() == b.has_value() && (!a || core::order::same_bits(*a, *b));
}

}  // namespace

namespace verification {

TrajectoryResult<PersistenceAtlas> verify_atlas(
    const wire::AtlasArtifact& artifact, const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& certificate_limits) {
  auto atlas = artifact.verify(graph, certificate_limits);
  if (!atlas) {
    return trajectory_failure(atlas.error());
  }
  return std::move(*atlas);
}

bool same_event(const TopologyEvent& a, const TopologyEvent& b) {
  return a.kind == b.kind && a.edge == b.edge && a.other_edge == b.other_edge &&
         same_scalar(a.before, b.before) && same_scalar(a.after, b.after) &&
         same_scalar(a.other_before, b.other_before) && same_scalar(a.other_after, b.other_after);
}

}  // namespace verification

TrajectoryResult<VerifiedTrajectory> TrajectoryArtifact::verify(
    const certificate::CertificateLimits& certificate_limits) const {
  if (auto shape = check_shape(steps); !shape) {
    return std::unexpected(std::move(shape.error()));
  }
  auto atlas = verification::verify_atlas(initial_atlas, initial_graph, certificate_limits);
  if (!atlas) {
    return std::unexpected(std::move(atlas.error()));
  }
  VerifiedTrajectory verified;
  auto initial = atlas->evaluate(initial_graph);
  if (!initial) {
    return trajectory_failure(initial.error());
  }
  verified.initial = std::move(*initial);
  verified.steps.reserve(steps.size());
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    core::cancel::poll();
    const TrajectoryStep& step = steps[k];
    // Scanned before the step's checkpoint is taken over, since the recorded events tell how the
    // previous atlas fares on the new graph.
    auto scanned = core::stop::guard([&]() -> Result<std::vector<TopologyEvent>> {
      return atlas->updated_values_and_events(step.graph).second;
    });
    if (!scanned) {
      return trajectory_failure(scanned.error());
    }
    std::vector<TopologyEvent>& events = *scanned;
    if (!std::ranges::equal(events, step.events, verification::same_event)) {
      return trajectory_failure("step {} events differ from the current atlas", k);
    }
    // Equality is the contradiction here: no events with Recomputed gives true == true, events
    // with Reused gives false == false, and both fail.
    if (events.empty() == (step.mode == UpdateMode::Recomputed)) {
      return trajectory_failure("step {} mode differs from its events", k);
    }
    if (step.checkpoint.has_value() == events.empty()) {
      return trajectory_failure("step {} checkpoint does not match its mode", k);
    }
    if (step.checkpoint) {
      auto replaced = verification::verify_atlas(*step.checkpoint, step.graph, certificate_limits);
      if (!replaced) {
        return std::unexpected(std::move(replaced.error()));
      }
      // From here on the checkpoint's atlas evaluates this step and scans the next.
      atlas = std::move(replaced);
    }
    auto evaluation = atlas->evaluate(step.graph);
    if (!evaluation) {
      return trajectory_failure(evaluation.error());
    }
    // Read before events is moved into the result, which leaves the vector's content unspecified.
    const bool recomputed = !events.empty();
    verified.steps.push_back({std::move(events), std::move(*evaluation), recomputed});
  }
  return verified;
}

}  // namespace kyven::atlas::trajectory
