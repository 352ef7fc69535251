/*
 * Checks persistence atlases, trajectories and interventions, and prints one summary line for an
 * artifact that passes. A verifier first decodes the artifact under limits derived from the
 * command's byte limit, then lets the artifact's own verify step judge it, and last counts what
 * the summary needs. The atlas also needs the graph it was made from, while the other two are
 * verified from the artifact alone. Refusals from verification are turned into invalid-input
 * errors, whereas errors from reading are passed on as they are.
 */
#include "cli/verify_atlas.hpp"

#include <utility>

#include <fmt/format.h>

#include "atlas/trajectory/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "cli/args/verify.hpp"
#include "cli/input.hpp"
#include "cli/verify_artifact.hpp"
#include "core/float_text.hpp"
#include "intervention/lifetime/artifact/model.hpp"

namespace kyven::cli::dispatch {

namespace {

using atlas::wire::AtlasArtifact;

// The artifact must be decoded before the graph is read, because its threshold says where to cut
// the input and its vertex-count check decides whether the graph is built at all.
Result<void> verify_atlas(const args::verify::VerifyAtlasCli& cli, output::Sink& sink) {
  auto artifact = verify::read_artifact<AtlasArtifact>(
      cli.artifact, cli.max_artifact_bytes, "persistence atlas",
      atlas::wire::atlas_limits_for(cli.max_artifact_bytes));
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  const auto limits = verify::certificate_limits(cli.max_artifact_bytes);
  // A graph the artifact cannot bind by its vertex count is refused before
  // it is built.
  auto admit = [&](std::uint64_t vertex_count) -> Result<void> {
    // The check's own error is wrapped here, since the reader's errors are returned unchanged
    // below. The lambda refers to artifact, which must outlive the read.
    if (auto checked = artifact->check_graph_vertex_count(vertex_count); !checked) {
      return fail(input::invalid_input(std::move(checked.error())));
    }
    return {};
  };
  auto graph =
      input::read_proof_input(cli.input, cli.format, cli.threads, artifact->threshold, admit);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  if (auto verified = artifact->verify(*graph, limits); !verified) {
    return fail(input::invalid_input(std::move(verified.error())));
  }
  // Adds up the classes over all spaces: two spaces with 2 and 1 classes give 3 basis classes.
  std::uint64_t basis_classes = 0;
  for (const auto& space : artifact->explained.spaces) {
    basis_classes += space.classes.size();
  }
  return sink.out(fmt::format(
      "verified persistence atlas: Z/{}, {} bars, {} H1 class spaces, {} basis classes\n",
      artifact->modulus, artifact->explained.bars.size(), artifact->explained.spaces.size(),
      basis_classes));
}

Result<void> verify_trajectory(const args::verify::VerifyTrajectoryCli& cli, output::Sink& sink) {
  // The command's single byte limit bounds the whole trajectory, an atlas within it and the atlas
  // decoder's own limits. Raising one without the others would leave a large nested atlas refused.
  atlas::trajectory::TrajectoryLimits trajectory_limits;
  trajectory_limits.max_bytes = cli.max_artifact_bytes;
  trajectory_limits.max_atlas_bytes = cli.max_artifact_bytes;
  trajectory_limits.atlas = atlas::wire::atlas_limits_for(cli.max_artifact_bytes);
  auto trajectory = verify::read_artifact<atlas::trajectory::TrajectoryArtifact>(
      cli.artifact, cli.max_artifact_bytes, "persistence trajectory", trajectory_limits);
  if (!trajectory) {
    return fail(std::move(trajectory.error()));
  }
  auto verified = trajectory->verify(verify::certificate_limits(cli.max_artifact_bytes));
  if (!verified) {
    return fail(input::invalid_input(std::move(verified.error())));
  }
  // A step counts as reused when it was not recomputed, so 5 steps with 2 recomputed give 3
  // reused. The counts come from the verified result, not from the decoded artifact.
  std::uint64_t reused = 0;
  std::uint64_t events = 0;
  for (const auto& step : verified->steps) {
    reused += step.recomputed ? 0 : 1;
    events += step.events.size();
  }
  return sink.out(
      fmt::format("verified persistence trajectory: {} steps, {} reused, {} region events\n",
                  verified->steps.size(), reused, events));
}

Result<void> verify_intervention(const args::verify::VerifyInterventionCli& cli,
                                 output::Sink& sink) {
  namespace lifetime = intervention::lifetime;
  // Built before the artifact is read, unlike in the trajectory check, because decoding an
  // intervention takes these limits as its second record. The same limits then bound the
  // verification.
  const auto limits = verify::certificate_limits(cli.max_artifact_bytes);
  auto artifact = verify::read_artifact<lifetime::InterventionArtifact>(
      cli.artifact, cli.max_artifact_bytes, "persistence intervention",
      lifetime::intervention_limits_for(cli.max_artifact_bytes), limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  auto verified = lifetime::InterventionArtifact::verify(*artifact, limits);
  if (!verified) {
    return fail(input::invalid_input(std::move(verified.error())));
  }
  // Status, edits and bounds are printed from what verification returned, so the line cannot
  // appear for an artifact that merely decoded.
  return sink.out(fmt::format(
      "verified H1 intervention: {}, {} edits, lower bound {}, upper bound {}\n",
      lifetime::status_name(verified->status), verified->edits.size(),
      core::float_text::display(verified->lower_bound),
      core::float_text::display(verified->upper_bound)));
}

}  // namespace

int verify_atlas_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::verify::parse_verify_atlas, &verify_atlas>(
      "verify-atlas", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch

namespace kyven::cli::dispatch {

int verify_trajectory_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::verify::parse_verify_trajectory, &verify_trajectory>(
      "verify-trajectory", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch

namespace kyven::cli::dispatch {

int verify_intervention_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::verify::parse_verify_intervention, &verify_intervention>(
      "verify-intervention", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
