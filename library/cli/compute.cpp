#include "cli/compute.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/float_text.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"

namespace kyven::cli::compute {

namespace {

using core::float_text::Shown;

void progress(output::Sink& sink, const std::string& line) { (void)sink.err(line); }

// The threshold of a dense run is shown as the pipeline will use it: the
// enclosing radius is computed once, here, and the run keeps it.
void progress_dense(output::Sink& sink, const distances::DistanceMatrix& matrix,
                    pipeline::Run& run, const args::Cli& cli) {
  if (cli.threshold) {
    progress(sink, fmt::format("{} points, threshold {}\n", matrix.n, Shown{*cli.threshold}));
  } else {
    progress(sink, fmt::format("{} points, threshold {} (enclosing radius)\n", matrix.n,
                               Shown{run.threshold_of(matrix)}));
  }
}

// The command runs the collapse itself: its statistics and certificate come
// between the collapse and the solve. They come with the collapse outputs,
// which this build lacks, so a requested certificate is refused rather than
// silently not written.
template <class Matrix>
Result<Diagram> collapse_and_solve(const Matrix& matrix, pipeline::Run& run,
                                   const args::Cli& cli) {
  auto collapsed = pipeline::execute_collapse(run, matrix);
  if (!collapsed) {
    return fail(std::move(collapsed.error()));
  }
  if (cli.collapse_certificate) {
    return fail(Error::invalid_input("collapse certificates are not available in this build"));
  }
  return pipeline::solve_collapsed(run, std::move(*collapsed));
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

Result<Solved> solve_input(const args::Cli& cli, pipeline::Run& run, args::InputFormat format,
                           output::Sink& sink) {
  auto solved = [](Result<Diagram> bars, std::uint64_t n) -> Result<Solved> {
    if (!bars) {
      return fail(std::move(bars.error()));
    }
    return Solved{std::move(*bars), n};
  };

  switch (format) {
    case args::InputFormat::Sparse: {
      auto graph = io::matrices::read_sparse_matrix(cli.input, run.pool());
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
      return solved(compute_sparse_matrix(*graph, run, cli), graph->n);
    }
    case args::InputFormat::LowerDistance: {
      auto matrix = io::matrices::read_lower_distance_matrix(cli.input, run.pool());
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      progress_dense(sink, *matrix, run, cli);
      return solved(compute_dense_matrix(*matrix, run, cli), matrix->n);
    }
    case args::InputFormat::PointCloud: {
      auto points = io::points::read_point_cloud(cli.input, run.pool());
      if (!points) {
        return fail(std::move(points.error()));
      }
      if (cli.threshold) {
        auto graph = pipeline::neighbourhood_graph(run, *points);
        if (!graph) {
          return fail(std::move(graph.error()));
        }
        progress(sink, fmt::format("{} points, {} edges, threshold {}, {} point construction\n",
                                   graph->matrix.n, graph->matrix.edge_count(),
                                   Shown{*cli.threshold}, distances::debug_name(graph->strategy)));
        return solved(compute_sparse_matrix(graph->matrix, run, cli), graph->matrix.n);
      }
      auto matrix = distances::DistanceMatrix::from_points(*points);
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      points->clear();
      progress_dense(sink, *matrix, run, cli);
      return solved(compute_dense_matrix(*matrix, run, cli), matrix->n);
    }
  }
  return fail(Error::invalid_input("unknown input format"));
}

Result<Diagram> compute_dense_matrix(const distances::DistanceMatrix& matrix, pipeline::Run& run,
                                     const args::Cli& cli) {
  if (cli.collapse_edges) {
    return collapse_and_solve(matrix, run, cli);
  }
  return pipeline::rips_persistence(run, matrix);
}

Result<Diagram> compute_sparse_matrix(const distances::SparseDistanceMatrix& graph,
                                      pipeline::Run& run, const args::Cli& cli) {
  if (cli.collapse_edges) {
    return collapse_and_solve(graph, run, cli);
  }
  return pipeline::solve_graph(run, graph);
}

}  // namespace kyven::cli::compute
