#pragma once

#include <cstdint>

#include "cli/args/main.hpp"
#include "cli/output.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "core/model.hpp"

// The main command's run between its options and its diagram: the
// combination rules, the reading and routing of the input, and the
// computation on the dense or the sparse path.
namespace kyven::cli::compute {

using core::model::Diagram;
using core::model::RipsParameters;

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

// Reads the input in the given format, prints the progress line on standard
// error and computes the bars.
Result<Solved> solve_input(const args::Cli& cli, const RipsParameters& parameters,
                           args::InputFormat format, output::Sink& sink);

Result<Diagram> compute_dense_matrix(const distances::DistanceMatrix& matrix,
                                     const RipsParameters& parameters, const args::Cli& cli,
                                     bool explain, output::Sink& sink);

Result<Diagram> compute_sparse_matrix(distances::SparseDistanceMatrix graph,
                                      const RipsParameters& parameters, const args::Cli& cli,
                                      bool explain, output::Sink& sink);

// The diagram with its H1 classes, writing the requested class records,
// atlas or program. Not available in this build: fails with
// explain_unavailable.
Result<Diagram> explain_sparse(const distances::SparseDistanceMatrix& graph,
                               const RipsParameters& parameters, const args::Cli& cli);

}  // namespace kyven::cli::compute
