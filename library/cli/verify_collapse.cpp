/*
 * Checks a collapse artifact against its input and prints one summary line when they agree. The
 * artifact is decoded first, then the threshold is checked, and then the input is read and turned
 * into a sparse or dense metric, whose type selects the matching verifier. Reading and
 * verification share the command's threshold.
 */
#include "cli/verify_collapse.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/args/verify.hpp"
#include "cli/input.hpp"
#include "collapse/verify/input.hpp"
#include "collapse/wire/model.hpp"
#include "core/overloaded.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::cli::dispatch {

namespace {

using collapse::wire::model::CollapseArtifact;
using collapse::wire::model::CollapseArtifactLimits;

// Builds the metric with a pipeline run of its own and verifies the artifact against it. Success
// carries no value, because the summary is drawn from the artifact.
Result<void> verify_against_input(const args::verify::VerifyCli& cli,
                                  const CollapseArtifact& artifact) {
  // An explicit format wins over the one inferred from the input's name.
  const args::InputFormat format = cli.format.value_or(input::infer_format(cli.input));
  core::model::RipsParameters parameters;
  parameters.threads = cli.threads;
  // The run gets the same threshold as the verifiers below, so the metric and the check agree on
  // it.
  parameters.threshold = cli.threshold;
  pipeline::Run run(parameters);
  namespace verify = collapse::verify::input;
  using collapse::verify::model::VerifyResult;
  auto sparse = [&](const distances::SparseDistanceMatrix& graph) -> Result<VerifyResult> {
    return verify::verify_sparse_artifact(graph, cli.threshold, artifact);
  };
  auto dense = [&](const distances::DistanceMatrix& matrix) -> Result<VerifyResult> {
    return verify::verify_dense_artifact(matrix, cli.threshold, artifact);
  };
  auto read = input::read_input(cli.input, format, run.pool());
  if (!read) {
    return fail(std::move(read.error()));
  }
  // Points as the main command takes them.
  auto metric = pipeline::metric_of(run, std::move(*read));
  if (!metric) {
    return fail(std::move(metric.error()));
  }
  // The metric is a variant, and the two lambdas cover its sparse and dense forms. Both name the
  // same return type, as std::visit requires.
  Result<VerifyResult> verified = std::visit(core::Overloaded{sparse, dense}, *metric);
  if (!verified) {
    return fail(std::move(verified.error()));
  }
  // There are two layers of result. The outer one failed above if the check could not be carried
  // out; this inner one is the verdict, and its error becomes invalid input.
  if (!*verified) {
    return fail(input::invalid_input(verified->error()));
  }
  return {};
}

Result<void> verify_collapse(const args::verify::VerifyCli& cli, output::Sink& sink) {
  auto bytes = input::read_bounded_artifact(cli.artifact, cli.max_artifact_bytes,
                                            "collapse artifact");
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  // The first limit comes from the command and the other four are fixed, so a larger byte limit
  // alone does not lift them.
  const CollapseArtifactLimits limits{cli.max_artifact_bytes, 10000000, 50000000, 50000000,
                                      100000000};
  auto artifact = CollapseArtifact::decode(*bytes, limits);
  if (!artifact) {
    return fail(input::invalid_input(std::move(artifact.error())));
  }
  // The threshold is refused before the input is read.
  if (auto threshold = collapse::verify::input::check_threshold(cli.threshold); !threshold) {
    return fail(input::invalid_input(threshold.error()));
  }
  if (auto verified = verify_against_input(cli, *artifact); !verified) {
    return verified;
  }
  const auto& certificate = artifact->certificate;
  const bool complete =
      certificate.completeness == collapse::model::Completeness::CompleteFixedPoint;
  return sink.out(fmt::format("verified collapse artifact: algorithm version {}, {}, {} removals\n",
                              certificate.algorithm_version,
                              complete ? "complete fixed point" : "budget-limited partial collapse",
                              certificate.steps.size()));
}

}  // namespace

// Spells out its steps instead of calling run_subcommand: a parse error and a failed check go to
// different reporters, whose values become the exit status.
int verify_collapse_command(Arguments arguments, output::Sink& sink) {
  const Arguments own = subcommand_arguments("verify-collapse", arguments);
  auto cli = args::verify::parse_verify(own);
  if (!cli) {
    return print_parse_error(std::move(cli.error()), sink);
  }
  if (auto status = verify_collapse(*cli, sink); !status) {
    return report_failure(status.error(), sink);
  }
  return 0;
}

}  // namespace kyven::cli::dispatch
