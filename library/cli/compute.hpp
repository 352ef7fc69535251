#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "classes/model.hpp"
#include "cli/args/main.hpp"
#include "cli/output.hpp"
#include "collapse/model.hpp"
#include "core/model.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "pipeline/pipeline.hpp"

// The main command's run between its options and its diagram: the
// combination rules, the reading of the input, and the progress line and
// collapse outputs while the pipeline computes.
namespace kyven::cli::compute {

using core::model::Diagram;

// Atlases and programs are not part of this build; a run that asks for one
// fails with this message once its options pass the combination rules.
inline constexpr std::string_view atlas_program_unavailable =
    "--atlas and --program are not available in this build";

// The combination rules of the options, in their fixed order, checked before
// any file is read; the first broken rule is the error.
Result<void> check_combinations(const args::Cli& cli);

// The collapse outputs, between the collapse and the solve: the statistics
// lines on standard error ("passes" for the serial, ordered and adaptive
// schedules, "rounds" for the rounds schedule; a third line for the adaptive
// one), then the "KYVENCOL" artifact staged at path when one is given, with
// its "wrote" line, for the sink's publish.
Result<void> write_collapse_artifact(const collapse::model::CollapsedRips& collapse,
                                     const std::optional<std::string>& path, output::Sink& sink);

// Reads the input file in the given format on the call's pool and hands
// what its reader gives (points, a dense matrix or a graph) to use, whose
// result it returns; every command that takes a graph input reads it here.
template <class Use>
auto read_input(const std::string& path, args::InputFormat format, core::pool::CallPool& pool,
                Use&& use) -> std::invoke_result_t<Use&, const distances::SparseDistanceMatrix&> {
  using Out = std::invoke_result_t<Use&, const distances::SparseDistanceMatrix&>;
  auto pass = [&](auto read) -> Out {
    if (!read) {
      return fail(std::move(read.error()));
    }
    return use(std::as_const(*read));
  };
  switch (format) {
    case args::InputFormat::Sparse:
      return pass(io::matrices::read_sparse_matrix(path, pool));
    case args::InputFormat::LowerDistance:
      return pass(io::matrices::read_lower_distance_matrix(path, pool));
    case args::InputFormat::PointCloud:
      return pass(io::points::read_point_cloud(path, pool));
  }
  return fail(Error::invalid_input("unknown input format"));
}

// A diagram with the vertex count of the matrix or graph it was computed on.
struct Solved {
  Diagram bars;
  std::uint64_t vertex_count = 0;
};

// Reads the input in the given format and computes its bars through the
// pipeline, with the command's options for the run, or explains them when
// the command asks for classes; the progress line goes to standard error once
// the input is read (for a point cloud, once its graph or matrix is built).
Result<Solved> solve_input(const args::Cli& cli, args::InputFormat format, output::Sink& sink);

// The explain profile of a graph: its barcode with the H1 classes, and their
// class record document when the command asks for one. A dense input is
// explained as its graph at the run's working threshold. With the collapse,
// the graph is collapsed by the run's schedule, the collapse outputs are
// written, and the classes of the reduced graph are lifted back to the graph
// before their document is written.
Result<classes::ExplainedDiagram> explain_sparse(pipeline::Run& run,
                                                 const distances::SparseDistanceMatrix& graph,
                                                 const args::Cli& cli, output::Sink& sink);

}  // namespace kyven::cli::compute
