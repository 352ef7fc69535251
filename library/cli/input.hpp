#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "circular/model.hpp"
#include "cli/args/enums.hpp"
#include "collapse/verify/model.hpp"
#include "distances/sparse.hpp"
#include "files/whole_file.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "kinetic/model.hpp"
#include "pipeline/pipeline.hpp"
#include "core/model.hpp"

// The command line's files: graph inputs of the three formats and the small
// line formats no library reader handles, read and published through the
// shared whole-file helpers.
namespace kyven::cli::input {

// The format a file name suggests: the extensions csv, pts and xyz in any
// letter case mean a point cloud, anything else a lower-distance matrix.
// Sparse triplets are never inferred.
args::InputFormat infer_format(std::string_view path);

// A library family's error as InvalidInput, with the family's prefix.
template <class Family>
Error invalid_input(core::model::FamilyError<Family> error) {
  return error.to_error();
}

// The collapse verifier's error as InvalidInput: "certificate: {}" or
// "certificate step {}: {}".
inline Error invalid_input(const collapse::verify::model::VerifyError& error) {
  return Error::invalid_input(error.display());
}

// Every command reads and writes whole files through the shared helpers.
using files::read_bounded_artifact;
using files::write_via_temporary;

// Reads the input file in the given format on the call's pool: points, a
// dense matrix or a graph, as the pipeline takes them; every command that
// takes a graph input reads it here. admit, when given, judges the input's
// vertex count before anything is built by it: a sparse file's graph rows
// (which the triplets' own refusals precede), the graph of points or of a
// matrix.
Result<pipeline::Input> read_input(const std::string& path, args::InputFormat format,
                                   core::pool::CallPool& pool,
                                   const io::matrices::VertexCheck& admit = {});

// A graph input of any format as a graph at the run's threshold through the
// pipeline's road (pipeline::graph_at_threshold): a point cloud within the
// threshold (else within its enclosing radius; at an infinite one every
// pair), a lower-distance matrix within that threshold (else its enclosing
// radius), or sparse triplets with every listed edge: also the graph an
// atlas is compiled from and checked against. Without a format it is
// inferred from the name. Reading and the graph run on the run's pool, which
// the computation after it shares. admit, when given, may refuse the vertex
// count before the graph is built.
Result<distances::SparseDistanceMatrix> read_proof_input(
    const std::string& path, std::optional<args::InputFormat> format, pipeline::Run& run,
    const io::matrices::VertexCheck& admit = {});
// The same as a call of its own.
Result<distances::SparseDistanceMatrix> read_proof_input(
    const std::string& path, std::optional<args::InputFormat> format, std::uint64_t threads,
    std::optional<double> threshold, const io::matrices::VertexCheck& admit = {});

// One row "u v coefficient" per line, the fields separated by commas or
// ASCII white space, the coefficient reduced into 0 .. modulus - 1.
Result<std::vector<circular::model::CocycleRow>> read_circular_cocycle_bounded(
    const std::string& path, std::uint32_t modulus, std::uint64_t limit);

// The affine edges of a trajectory file of at most limit bytes, in file
// order (io/affine.hpp).
Result<std::vector<kinetic::KineticEdge>> read_kinetic_edges(const std::string& path,
                                                             std::uint64_t limit);

// One line "{vertex} {phase}" per vertex ...
std::string phases_text(std::span<const double> phases);
// ... published atomically.
Result<void> write_phases(const std::string& path, std::span<const double> phases);

}  // namespace kyven::cli::input
