#include "cli/compute.hpp"

#include <utility>

#include <fmt/format.h>

#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "cli/class_record.hpp"
#include "cli/input.hpp"
#include "collapse/wire/model.hpp"
#include "core/float_text.hpp"
#include "program/wire/model.hpp"

namespace kyven::cli::compute {

namespace {

using core::float_text::Shown;

void progress(output::Sink& sink, const std::string& line) { (void)sink.err(line); }

// What the command shows and writes while the pipeline computes: the
// progress line of a point cloud once its graph or matrix is built, of a
// dense input with the threshold the run resolved and of a graph input; the
// collapse outputs between the collapse and the solve.
class Progress final : public pipeline::Observer {
 public:
  Progress(output::Sink& sink, const args::Cli& cli) : sink_(sink), cli_(cli) {}

  void built(const distances::PointCloudGraph& graph) override {
    progress(sink_, fmt::format("{} points, {} edges, threshold {}, {} point construction\n",
                                graph.matrix.n, graph.matrix.edge_count(),
                                Shown{*cli_.threshold}, distances::debug_name(graph.strategy)));
  }

  void dense_input(const distances::DistanceMatrix& matrix, double threshold) override {
    if (cli_.threshold) {
      progress(sink_, fmt::format("{} points, threshold {}\n", matrix.n, Shown{threshold}));
    } else {
      progress(sink_, fmt::format("{} points, threshold {} (enclosing radius)\n", matrix.n,
                                  Shown{threshold}));
    }
  }

  void graph_input(const distances::SparseDistanceMatrix& graph) override {
    if (cli_.threshold) {
      progress(sink_, fmt::format("{} points, {} edges, threshold {}\n", graph.n,
                                  graph.edge_count(), Shown{*cli_.threshold}));
    } else {
      progress(sink_, fmt::format("{} points, {} edges, no threshold (all listed edges)\n",
                                  graph.n, graph.edge_count()));
    }
  }

  Result<void> collapsed(const pipeline::CollapsedGraph& collapsed) override {
    return write_collapse_artifact(collapsed.rips, cli_.collapse_certificate, sink_);
  }

 private:
  output::Sink& sink_;
  const args::Cli& cli_;
};

// The atlas and program branches of the explain profile: the collapse (when
// asked) first, with its outputs, then the artifact compiled from the
// unreduced graph on the run, its classes to their document when asked, its
// file staged with its line. The outputs keep that order, and all of them
// are published together once the run has succeeded, so a failed compile
// leaves no collapse certificate and no class records. The collapse is the
// run's reference road: the reduced graph's diagram is the one the artifact
// and its certificate check against, so the call collapses and solves once.
template <class Artifact, class Line>
Result<Diagram> explain_compiled(pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
                                 const args::Cli& cli, const std::string& path, Line line,
                                 output::Sink& sink) {
  if (cli.collapse_edges) {
    if (const auto& reference = run.reference(graph); !reference) {
      return fail(reference.error());
    }
  }
  auto compiled = Artifact::compile(run, graph, certificate::standard_limits);
  if (!compiled) {
    return fail(input::invalid_input(std::move(compiled.error())));
  }
  const auto& [artifact, built] = *compiled;
  if (cli.representatives) {
    if (auto written = class_record::write_representatives(*cli.representatives,
                                                           built.explained.spaces, sink);
        !written) {
      return fail(std::move(written.error()));
    }
  }
  auto bytes = artifact.encode();
  if (!bytes) {
    return fail(input::invalid_input(std::move(bytes.error())));
  }
  std::string report = line(artifact, bytes->size(), path);
  sink.stage(path, std::move(*bytes), std::move(report));
  return built.explained.bars;
}

Result<Diagram> explain_artifact(pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
                                 const args::Cli& cli, output::Sink& sink) {
  if (cli.program) {
    return explain_compiled<program::wire::ProgramArtifact>(
        run, graph, cli, *cli.program,
        [](const program::wire::ProgramArtifact& artifact, std::size_t size,
           const std::string& path) {
          return fmt::format("persistence program: wrote {} bytes and {} cyclic atoms to {}\n",
                             size, artifact.atoms.size(), path);
        },
        sink);
  }
  return explain_compiled<atlas::wire::AtlasArtifact>(
      run, graph, cli, *cli.atlas,
      [](const atlas::wire::AtlasArtifact&, std::size_t size, const std::string& path) {
        return fmt::format("persistence atlas: wrote {} bytes to {}\n", size, path);
      },
      sink);
}

}  // namespace

Result<void> write_collapse_artifact(const collapse::model::CollapsedRips& collapse,
                                     const std::optional<std::string>& path, output::Sink& sink) {
  const collapse::model::CollapseStatistics& statistics = collapse.statistics;
  const collapse::model::CollapseCertificate& certificate = collapse.certificate;
  const bool rounds = certificate.algorithm_version == collapse::model::rounds_version;
  progress(sink, fmt::format("collapse: kept {} of {} edges, removed {}, {} {}\n",
                             statistics.kept_edges, statistics.input_edges,
                             statistics.removed_edges, statistics.passes,
                             rounds ? "rounds" : "passes"));
  progress(sink,
           fmt::format("collapse detail: {} edge tests, {} witness segments, max common "
                       "neighborhood {}\n",
                       statistics.edge_tests, statistics.witness_segments,
                       statistics.largest_common_neighbourhood));
  if (certificate.algorithm_version == collapse::model::adaptive_version) {
    const bool complete =
        certificate.completeness == collapse::model::Completeness::CompleteFixedPoint;
    progress(sink, fmt::format("collapse adaptive: {}, {} work units, {} score evaluations\n",
                               complete ? "complete fixed point" : "budget-limited partial collapse",
                               certificate.work, statistics.score_evaluations));
  }
  if (!path) {
    return {};
  }
  auto artifact = collapse::wire::model::CollapseArtifact::from_result(collapse);
  if (!artifact) {
    return fail(input::invalid_input(std::move(artifact.error())));
  }
  auto bytes = artifact->encode();
  if (!bytes) {
    return fail(input::invalid_input(std::move(bytes.error())));
  }
  // Published with the run's other files once the run has succeeded.
  const std::string report =
      fmt::format("collapse artifact: wrote {} bytes to {}\n", bytes->size(), *path);
  sink.stage(*path, std::move(*bytes), report);
  return {};
}

Result<void> check_combinations(const args::Cli& cli) {
  // An option counts as chosen when it is given. Without the collapse, an
  // objective or a work limit given alone is refused as needing the adaptive
  // schedule, after the certificate rule.
  const auto conflict = core::model::collapse_conflict(
      {cli.collapse_edges, cli.collapse_schedule, cli.collapse_objective.has_value(),
       cli.collapse_work_limit.has_value()});
  if (conflict == core::model::CollapseConflict::SettingsWithoutCollapse && cli.collapse_schedule) {
    return fail(Error::invalid_input("--collapse-schedule requires --collapse-edges"));
  }
  if (cli.collapse_certificate && !cli.collapse_edges) {
    return fail(Error::invalid_input("--collapse-certificate requires --collapse-edges"));
  }
  if (conflict != core::model::CollapseConflict::None) {
    return fail(Error::invalid_input(
        "--collapse-objective and --collapse-work-limit require --collapse-schedule adaptive"));
  }
  if (cli.atlas && cli.program) {
    return fail(Error::invalid_input("--atlas and --program cannot be used together"));
  }
  if (cli.explain() && cli.dim == 0) {
    return fail(Error::invalid_input(
        "--representatives, --atlas, and --program require --dim of at least 1"));
  }
  if ((cli.atlas || cli.program) && cli.dim != 1) {
    return fail(Error::invalid_input("--atlas and --program require --dim 1"));
  }
  return {};
}

Result<Solved> solve_input(const args::Cli& cli, args::InputFormat format, output::Sink& sink) {
  // The record keeps the collapse off, as the command's run configuration
  // does; the run itself collapses when the command asks for it.
  core::model::RipsParameters parameters = args::rips_parameters(cli);
  parameters.collapse_edges = cli.collapse_edges;
  Progress watch(sink, cli);
  pipeline::Run run(parameters, &watch);
  // The atlas's certificate refuses a vertex count above its limit, found
  // before the graph is built.
  io::matrices::VertexCheck admit;
  if (cli.atlas) {
    admit = [&cli](std::uint64_t vertex_count) -> Result<void> {
      if (auto checked = atlas::wire::AtlasArtifact::check_compile_vertex_count(
              vertex_count, args::rips_parameters(cli), certificate::standard_limits);
          !checked) {
        return fail(input::invalid_input(std::move(checked.error())));
      }
      return {};
    };
  }

  auto input = input::read_input(cli.input, format, run.pool(), admit);
  if (!input) {
    return fail(std::move(input.error()));
  }
  const std::uint64_t n = pipeline::vertex_count(*input);
  if (cli.atlas || cli.program) {
    auto graph = pipeline::graph_at_threshold(run, std::move(*input));
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    auto bars = explain_artifact(run, *graph, cli, sink);
    if (!bars) {
      return fail(std::move(bars.error()));
    }
    return Solved{std::move(*bars), n};
  }
  if (cli.explain()) {
    // The collapse outputs come before the classes, which go to their
    // document here.
    auto explained = pipeline::rips_persistence_with_classes(run, *input);
    if (!explained) {
      return fail(std::move(explained.error()));
    }
    if (cli.representatives) {
      if (auto written = class_record::write_representatives(*cli.representatives,
                                                             explained->spaces, sink);
          !written) {
        return fail(std::move(written.error()));
      }
    }
    return Solved{std::move(explained->bars), n};
  }
  auto bars = pipeline::rips_persistence(run, *input);
  if (!bars) {
    return fail(std::move(bars.error()));
  }
  return Solved{std::move(*bars), n};
}

}  // namespace kyven::cli::compute
