#include "cli/verify_collapse.hpp"

#include <utility>
#include <type_traits>

#include <fmt/format.h>

#include "cli/args/verify.hpp"
#include "cli/compute.hpp"
#include "cli/input.hpp"
#include "collapse/verify/input.hpp"
#include "collapse/wire/model.hpp"

namespace kyven::cli::dispatch {

namespace {

using collapse::wire::model::CollapseArtifact;
using collapse::wire::model::CollapseArtifactLimits;

Result<void> verify_against_input(const args::verify::VerifyCli& cli,
                                  const CollapseArtifact& artifact) {
  const args::InputFormat format = cli.format.value_or(input::infer_format(cli.input));
  core::pool::CallPool pool(cli.threads);
  namespace verify = collapse::verify::input;
  return compute::read_input(cli.input, format, pool, [&](const auto& read) -> Result<void> {
    using Read = std::decay_t<decltype(read)>;
    collapse::verify::model::VerifyResult verified;
    if constexpr (std::is_same_v<Read, distances::SparseDistanceMatrix>) {
      verified = verify::verify_sparse_artifact(read, cli.threshold, artifact);
    } else if constexpr (std::is_same_v<Read, distances::DistanceMatrix>) {
      verified = verify::verify_dense_artifact(read, cli.threshold, artifact);
    } else if (cli.threshold) {
      // Points: their neighbourhood graph at a given threshold, else their
      // dense matrix cut at its enclosing radius, as the main command does.
      auto graph = distances::PointCloudGraph::build(read, *cli.threshold,
                                                     distances::PointCloudStrategy::Auto, pool);
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      verified = verify::verify_sparse_artifact(graph->matrix, cli.threshold, artifact);
    } else {
      auto matrix = distances::DistanceMatrix::from_points(read);
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      verified = verify::verify_dense_artifact(*matrix, std::nullopt, artifact);
    }
    if (!verified) {
      return fail(input::invalid_input(verified.error()));
    }
    return {};
  });
}

Result<void> verify_collapse(const args::verify::VerifyCli& cli, output::Sink& sink) {
  auto bytes = input::read_bounded_artifact(cli.artifact, cli.max_artifact_bytes,
                                            "collapse artifact");
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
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
