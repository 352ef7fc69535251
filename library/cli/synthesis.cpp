#include "cli/synthesis.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/input.hpp"
#include "core/cancel.hpp"
#include "files/path.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "io/matrices.hpp"

namespace kyven::cli::synthesis {

namespace {

using intervention::cohomology::artifact::CohomologyInterventionArtifact;
namespace problem = intervention::cohomology;

// "Some(5)" or "None".
std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// A reader's judgement of a vertex count beyond the intervention's cap: the
// graph is not built, the refusal waits for the checks that come before it,
// and only a read that failed with exactly this refusal was held back.
struct HeldVertexCount {
  const CohomologyInterventionLimits& limits;
  std::optional<Error> refusal;

  Result<void> judge(std::uint64_t count) {
    auto judged = problem::check_vertex_count(count, limits);
    if (!judged) {
      refusal = judged.error();
    }
    return judged;
  }
  template <class Read>
  bool held_back(const Read& read) const {
    return !read && refusal && read.error() == *refusal;
  }
};

// The artifact of the problem, encoded and published, with its byte count.
Result<std::pair<CohomologyInterventionArtifact, std::uint64_t>> build_and_publish(
    const std::string& output, std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
    const std::vector<CohomologyInterventionScenario>& scenarios, double scale,
    const std::vector<CohomologyInterventionCandidate>& candidates, std::uint64_t max_edits,
    const CohomologyInterventionLimits& limits, output::Sink& sink) {
  auto artifact = CohomologyInterventionArtifact::build(n, dimension, modulus, scenarios, scale,
                                                        candidates, max_edits, limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  auto bytes = artifact->encode(limits);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  const std::uint64_t written = bytes->size();
  sink.stage(output, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return fail(std::move(published.error()));
  }
  return std::pair{std::move(*artifact), written};
}

}  // namespace

Result<std::vector<CohomologyInterventionCandidate>> parse_weighted_candidates(
    std::span<const std::uint64_t> values) {
  std::vector<CohomologyInterventionCandidate> candidates;
  candidates.reserve(values.size() / 3);
  for (std::size_t k = 0; k + 3 <= values.size(); k += 3) {
    candidates.push_back({values[k], values[k + 1], values[k + 2]});
  }
  if (!problem::canonicalize_candidates(candidates)) {
    return fail(Error::invalid_input("--candidate repeats an edge"));
  }
  return candidates;
}

Result<LinkPlanScenarios> run_link_plan(const args::LinkPlanCli& cli,
                                        const CohomologyInterventionLimits& limits) {
  LinkPlanScenarios plan;
  for (std::size_t k = 0; k < cli.scenarios.size(); ++k) {
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    const std::string& path = cli.scenarios[k];
    HeldVertexCount cap{limits, std::nullopt};
    auto admit = [&](std::uint64_t count) -> Result<void> {
      if (count > cli.vertices) {
        return fail(Error::invalid_input("scenario {} uses a vertex above --vertices {}",
                                         files::display_name(path), cli.vertices));
      }
      return cap.judge(count);
    };
    auto graph = io::matrices::read_sparse_matrix(path, cli.threads, admit);
    if (!graph && !cap.held_back(graph)) {
      return fail(std::move(graph.error()));
    }
    // The graph of --vertices vertices is never built: its edges are the
    // read graph's, whose triplets passed every check but the vertex count's.
    if (auto checked = distances::SparseDistanceMatrix::check_triplets(cli.vertices, {});
        !checked) {
      return fail(std::move(checked.error()));
    }
    if (!graph) {
      plan.oversized = true;
      if (auto checked = problem::check_scale(cli.scale); !checked) {
        return fail(std::move(checked.error()));
      }
      continue;
    }
    auto scenario = CohomologyInterventionScenario::from_graph(*graph, cli.targets[k], cli.scale);
    if (!scenario) {
      return fail(std::move(scenario.error()));
    }
    plan.scenarios.push_back(std::move(*scenario));
  }
  return plan;
}

Result<void> run_cohomology_intervention(const args::CohomologyInterventionCli& cli,
                                         output::Sink& sink) {
  if (auto writable = output::check_outputs(args::cohomology_intervention_files(cli).outputs);
      !writable) {
    return writable;
  }
  const auto limits =
      CohomologyInterventionLimits::with_search_limits(cli.oracle_limit, cli.node_limit);
  HeldVertexCount cap{limits, std::nullopt};
  auto graph = input::read_proof_input(cli.input, cli.format, cli.threads, cli.scale,
                                       [&](std::uint64_t count) { return cap.judge(count); });
  if (!graph && !cap.held_back(graph)) {
    return fail(std::move(graph.error()));
  }
  auto candidates = parse_weighted_candidates(cli.candidates);
  if (!candidates) {
    return fail(std::move(candidates.error()));
  }
  if (!graph) {
    if (auto checked = problem::check_scale(cli.scale); !checked) {
      return checked;
    }
    return fail(std::move(graph.error()));
  }
  auto scenario = CohomologyInterventionScenario::from_graph(*graph, cli.target, cli.scale);
  if (!scenario) {
    return fail(std::move(scenario.error()));
  }
  auto built = build_and_publish(cli.output, graph->n, cli.dimension, cli.modulus, {*scenario},
                                 cli.scale, *candidates, cli.max_edits, limits, sink);
  if (!built) {
    return fail(std::move(built.error()));
  }
  const auto& [artifact, written] = *built;
  return sink.out(fmt::format(
      "certified H{} intervention: {}, {} edits, {} oracle calls, cost bounds {} to {}, wrote {} "
      "bytes\n",
      cli.dimension, status_text(artifact.status), artifact.edits.size(), artifact.oracle_calls,
      optional_text(artifact.lower_bound), optional_text(artifact.upper_bound), written));
}

Result<void> run_link_plan_command(const args::LinkPlanCli& cli, output::Sink& sink) {
  if (cli.scenarios.size() != cli.targets.size()) {
    return fail(Error::invalid_input("--scenario and --target counts must match"));
  }
  if (auto writable = output::check_outputs(args::link_plan_files(cli).outputs); !writable) {
    return writable;
  }
  const auto limits =
      CohomologyInterventionLimits::with_search_limits(cli.oracle_limit, cli.node_limit);
  auto plan = run_link_plan(cli, limits);
  if (!plan) {
    return fail(std::move(plan.error()));
  }
  auto candidates = parse_weighted_candidates(cli.candidates);
  if (!candidates) {
    return fail(std::move(candidates.error()));
  }
  if (plan->oversized) {
    return problem::check_vertex_count(cli.vertices, limits);
  }
  auto built = build_and_publish(cli.output, cli.vertices, cli.dimension, cli.modulus,
                                 plan->scenarios, cli.scale, *candidates, cli.max_edits, limits,
                                 sink);
  if (!built) {
    return fail(std::move(built.error()));
  }
  const auto& [artifact, written] = *built;
  return sink.out(fmt::format(
      "certified H{} link plan across {} scenarios: {}, {} links, cost bounds {} to {}, {} oracle "
      "calls, wrote {} bytes\n",
      cli.dimension, cli.scenarios.size(), status_text(artifact.status), artifact.edits.size(),
      optional_text(artifact.lower_bound), optional_text(artifact.upper_bound),
      artifact.oracle_calls, written));
}

}  // namespace kyven::cli::synthesis

namespace kyven::cli::dispatch {

int cohomology_intervention_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_cohomology_intervention,
                        &synthesis::run_cohomology_intervention>("intervene-cohomology",
                                                                 std::move(arguments), sink);
}

int link_plan_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_link_plan, &synthesis::run_link_plan_command>(
      "plan-links", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
