#pragma once

#include <cstdint>

#include "cli/args/main.hpp"
#include "cli/output.hpp"
#include "core/model.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "pipeline/pipeline.hpp"

// The main command's run between its options and its diagram: the
// combination rules, the reading of the input with its progress line, and
// the hand-over to the pipeline on the dense or the sparse path.
namespace kyven::cli::compute {

using core::model::Diagram;

// The explain profile (class records, atlases, programs) is not part of this
// build; a run that asks for it fails with this message once its options pass
// the combination rules.
inline constexpr std::string_view explain_unavailable =
    "H1 class records, atlases and programs are not available in this build";

// The combination rules of the options, in their fixed order, checked before
// any file is read; the first broken rule is the error.
Result<void> check_combinations(const args::Cli& cli);

// A diagram with the vertex count of the matrix or graph it was computed on.
struct Solved {
  Diagram bars;
  std::uint64_t vertex_count = 0;
};

// Reads the input in the given format on the run's pool, prints the progress
// line on standard error and computes the bars.
Result<Solved> solve_input(const args::Cli& cli, pipeline::Run& run, args::InputFormat format,
                           output::Sink& sink);

// The dense path and the sparse path: the collapse first when the command
// asks for it, else the pipeline's own road.
Result<Diagram> compute_dense_matrix(const distances::DistanceMatrix& matrix, pipeline::Run& run,
                                     const args::Cli& cli);
Result<Diagram> compute_sparse_matrix(const distances::SparseDistanceMatrix& graph,
                                      pipeline::Run& run, const args::Cli& cli);

}  // namespace kyven::cli::compute
