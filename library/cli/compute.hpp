#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classes/model.hpp"
#include "cli/args/main.hpp"
#include "cli/output.hpp"
#include "collapse/model.hpp"
#include "core/model.hpp"
#include "pipeline/pipeline.hpp"

// The main command's run between its options and its diagram: the
// combination rules, the reading of the input, and the progress line and
// collapse outputs while the pipeline computes.
namespace kyven::cli::compute {

using core::model::Diagram;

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

// A diagram with the vertex count of the matrix or graph it was computed on.
struct Solved {
  Diagram bars;
  std::uint64_t vertex_count = 0;
};

// Reads the input in the given format and computes its bars through the
// pipeline, with the command's options for the run, or explains them when
// the command asks for classes and publishes their class record document
// when asked to; the progress line goes to standard error once the input is
// read (for a point cloud, once its graph or matrix is built).
Result<Solved> solve_input(const args::Cli& cli, args::InputFormat format, output::Sink& sink);

}  // namespace kyven::cli::compute
