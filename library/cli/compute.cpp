#include "cli/compute.hpp"

#include <utility>

#include <fmt/format.h>

#include "distances/point_cloud.hpp"
#include "factorization/compute.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "pipeline/pipeline.hpp"
#include "core/float_text.hpp"

namespace kyven::cli::compute {

namespace {

using core::float_text::Shown;

void progress(output::Sink& sink, const std::string& line) { (void)sink.err(line); }

// The collapse hands its reduced graph and pool to the solve. Its statistics
// and certificate come with the collapse outputs, which this build lacks, so
// a requested certificate is refused rather than silently not written.
template <class Matrix>
Result<Diagram> collapse_and_solve(const Matrix& matrix, const RipsParameters& parameters,
                                   const args::Cli& cli) {
  auto collapsed = pipeline::execute_collapse(matrix, parameters);
  if (!collapsed) {
    return fail(std::move(collapsed.error()));
  }
  if (cli.collapse_certificate) {
    return fail(Error::invalid_input("collapse certificates are not available in this build"));
  }
  return pipeline::solve_collapsed(std::move(*collapsed), parameters);
}

}  // namespace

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

Result<Solved> solve_input(const args::Cli& cli, const RipsParameters& parameters,
                           args::InputFormat format, output::Sink& sink) {
  const std::uint64_t threads = cli.thread_count();
  const bool explain = cli.explain();
  auto solved = [](Result<Diagram> bars, std::uint64_t n) -> Result<Solved> {
    if (!bars) {
      return fail(std::move(bars.error()));
    }
    return Solved{std::move(*bars), n};
  };

  switch (format) {
    case args::InputFormat::Sparse: {
      auto graph = io::matrices::read_sparse_matrix(cli.input, threads);
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      if (cli.threshold) {
        progress(sink, fmt::format("{} points, {} edges, threshold {}\n", graph->n,
                                   graph->edge_count(), Shown{*cli.threshold}));
      } else {
        progress(sink, fmt::format("{} points, {} edges, no threshold (all listed edges)\n",
                                   graph->n, graph->edge_count()));
      }
      const std::uint64_t n = graph->n;
      return solved(compute_sparse_matrix(std::move(*graph), parameters, cli, explain, sink), n);
    }
    case args::InputFormat::LowerDistance: {
      auto matrix = io::matrices::read_lower_distance_matrix(cli.input, threads);
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      if (cli.threshold) {
        progress(sink, fmt::format("{} points, threshold {}\n", matrix->n, Shown{*cli.threshold}));
      } else {
        progress(sink, fmt::format("{} points, threshold {} (enclosing radius)\n", matrix->n,
                                   Shown{matrix->enclosing_radius()}));
      }
      return solved(compute_dense_matrix(*matrix, parameters, cli, explain, sink), matrix->n);
    }
    case args::InputFormat::PointCloud: {
      auto points = io::points::read_point_cloud(cli.input, threads);
      if (!points) {
        return fail(std::move(points.error()));
      }
      if (cli.threshold) {
        auto graph = distances::PointCloudGraph::build(
            *points, {*cli.threshold, threads, distances::PointCloudStrategy::Auto});
        if (!graph) {
          return fail(std::move(graph.error()));
        }
        progress(sink, fmt::format("{} points, {} edges, threshold {}, {} point construction\n",
                                   graph->matrix.n, graph->matrix.edge_count(),
                                   Shown{*cli.threshold}, distances::debug_name(graph->strategy)));
        const std::uint64_t n = graph->matrix.n;
        return solved(
            compute_sparse_matrix(std::move(graph->matrix), parameters, cli, explain, sink), n);
      }
      auto matrix = distances::DistanceMatrix::from_points(*points);
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      points->clear();
      progress(sink, fmt::format("{} points, threshold {} (enclosing radius)\n", matrix->n,
                                 Shown{matrix->enclosing_radius()}));
      return solved(compute_dense_matrix(*matrix, parameters, cli, explain, sink), matrix->n);
    }
  }
  return fail(Error::invalid_input("unknown input format"));
}

Result<Diagram> compute_dense_matrix(const distances::DistanceMatrix& matrix,
                                     const RipsParameters& parameters, const args::Cli& cli,
                                     bool explain, output::Sink&) {
  if (explain) {
    auto graph = matrix.to_sparse_at(parameters.threshold.value_or(matrix.enclosing_radius()));
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    return explain_sparse(*graph, parameters, cli);
  }
  if (cli.collapse_edges) {
    return collapse_and_solve(matrix, parameters, cli);
  }
  return pipeline::rips_persistence(matrix, parameters);
}

Result<Diagram> compute_sparse_matrix(distances::SparseDistanceMatrix graph,
                                      const RipsParameters& parameters, const args::Cli& cli,
                                      bool explain, output::Sink&) {
  if (explain) {
    return explain_sparse(graph, parameters, cli);
  }
  if (cli.collapse_edges) {
    return collapse_and_solve(graph, parameters, cli);
  }
  return factorization::compute_sparse(graph, parameters);
}

Result<Diagram> explain_sparse(const distances::SparseDistanceMatrix&, const RipsParameters&,
                               const args::Cli&) {
  return fail(Error::invalid_input(std::string(explain_unavailable)));
}

}  // namespace kyven::cli::compute
