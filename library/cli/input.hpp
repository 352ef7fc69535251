#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/enums.hpp"
#include "collapse/verify/model.hpp"
#include "distances/sparse.hpp"
#include "files/whole_file.hpp"
#include "io/matrices.hpp"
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

// A graph input of any format as a sparse graph: a point cloud at the run's
// threshold (else within its enclosing radius), a lower-distance matrix at
// that threshold (else its enclosing radius), or sparse triplets with every
// listed edge. Without a format it is inferred from the name. Reading and
// thresholding run on the run's pool, which the computation after it shares.
// admit, when given, may refuse the vertex count before the graph is built.
Result<distances::SparseDistanceMatrix> read_proof_input(
    const std::string& path, std::optional<args::InputFormat> format, pipeline::Run& run,
    const io::matrices::VertexCheck& admit = {});
// The same as a call of its own.
Result<distances::SparseDistanceMatrix> read_proof_input(
    const std::string& path, std::optional<args::InputFormat> format, std::uint64_t threads,
    std::optional<double> threshold, const io::matrices::VertexCheck& admit = {});

// One line "u v intercept velocity": the weight of edge {u, v} at time t is
// intercept + velocity * t.
struct AffineEdgeRow {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double intercept = 0.0;
  double velocity = 0.0;

  friend bool operator==(const AffineEdgeRow&, const AffineEdgeRow&) = default;
};

// One line "u v coefficient", the coefficient reduced into 0 .. modulus - 1.
struct CocycleRow {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint32_t coefficient = 0;

  friend bool operator==(const CocycleRow&, const CocycleRow&) = default;
};

Result<std::vector<AffineEdgeRow>> read_kinetic_edges(const std::string& path,
                                                      std::uint64_t limit);

Result<std::vector<CocycleRow>> read_circular_cocycle_bounded(const std::string& path,
                                                              std::uint32_t modulus,
                                                              std::uint64_t limit);

// One line "{vertex} {phase}" per vertex ...
std::string phases_text(std::span<const double> phases);
// ... published atomically.
Result<void> write_phases(const std::string& path, std::span<const double> phases);

}  // namespace kyven::cli::input
