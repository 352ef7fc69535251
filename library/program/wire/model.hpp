#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "atlas/wire/artifact.hpp"
#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "certificate/limits.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"
#include "program/update/update.hpp"

namespace kyven::pipeline {
class Run;
}

// The program artifact: a compiled program as a file, bound to its whole
// input graph by a digest, with one nested atlas artifact per cyclic atom.
// The graph itself is not stored: whoever loads the artifact supplies it, and
// verify rebuilds the program from both without trusting a derived value.
//   program/wire/model.hpp         the model, its limits, check_structure,
//                                  capture, compile and encode (model.cpp)
//   program/wire/primitives.hpp    the family's reader wording and sections
//   program/wire/decode.hpp        the reader, every check in its order
//   program/wire/verification.hpp  the graph digest and verify
// Failures are ProgramArtifactError, shown behind "program artifact: ".
namespace kyven::program::wire {

struct ProgramArtifactTag {
  static constexpr std::string_view prefix = "program artifact: ";
};

using ProgramArtifactError = core::model::FamilyError<ProgramArtifactTag>;

template <class T>
using ProgramArtifactResult = std::expected<T, ProgramArtifactError>;

template <class... Args>
std::unexpected<ProgramArtifactError> program_failure(fmt::format_string<Args...> format,
                                                      Args&&... args) {
  return core::model::family_failure<ProgramArtifactTag>(format, std::forward<Args>(args)...);
}

// A library error or a nested family's error keeps its display text.
template <class Failure>
std::unexpected<ProgramArtifactError> program_failure(const Failure& error)
  requires requires { error.display(); }
{
  return std::unexpected(ProgramArtifactError{error.display()});
}

// The limits of the reader and of the structural check. Every caller fills
// the same values; a command sets every byte limit here and in the nested
// records to its byte limit.
struct ProgramLimits {
  atlas::wire::AtlasLimits atlas = atlas::wire::standard_atlas_limits;
  // Length of the whole input.
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_vertices = 1000000;
  std::uint64_t max_atoms = 50000000;
  // Summed over the atoms.
  std::uint64_t max_atom_vertices = 100000000;
  std::uint64_t max_atom_edges = 100000000;
  std::uint64_t max_bars = 100000000;
  // Summed over the nested atlases.
  std::uint64_t max_nested_atlas_bytes = bytes::default_max_bytes;

  friend bool operator==(const ProgramLimits&, const ProgramLimits&) = default;
};

inline constexpr ProgramLimits standard_program_limits{};

// The limits a command builds from its byte limit.
constexpr ProgramLimits program_limits_for(std::uint64_t max_bytes) {
  ProgramLimits limits;
  limits.atlas = atlas::wire::atlas_limits_for(max_bytes);
  limits.max_bytes = max_bytes;
  limits.max_nested_atlas_bytes = max_bytes;
  return limits;
}

// One cyclic atom: its place among the program's blocks, its graph vertices
// and edges, and its atlas on the atom's local graph.
struct ProgramAtomArtifact {
  // The atom's index among all blocks; strictly increasing along the atoms.
  std::uint64_t identifier = 0;
  // Strictly increasing graph vertex ids.
  std::vector<std::uint64_t> vertices;
  // (u, v), u < v, strictly increasing.
  std::vector<EdgeKey> edges;
  atlas::wire::AtlasArtifact atlas;

  friend bool operator==(const ProgramAtomArtifact&, const ProgramAtomArtifact&) = default;
};

struct ProgramArtifact {
  using Limits = ProgramLimits;
  // "KYVENPRG" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENPRG"), 1};

  std::uint32_t modulus = 2;
  std::uint64_t vertex_count = 0;
  // Absent means +infinity.
  std::optional<double> threshold;
  // Dimensions 0 and 1, canonical order.
  std::vector<Bar> bars;
  // program_graph_digest of the graph and threshold.
  bytes::Digest graph_digest;
  // In program order.
  std::vector<ProgramAtomArtifact> atoms;

  // The program of a graph on the caller's run, and its artifact.
  static ProgramArtifactResult<std::pair<ProgramArtifact, PersistenceProgram>> compile(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      const certificate::CertificateLimits& limits);
  // The same as a call of its own.
  static ProgramArtifactResult<std::pair<ProgramArtifact, PersistenceProgram>> compile(
      const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
      const certificate::CertificateLimits& limits);

  // The artifact of a live program on its graph, structurally checked.
  static ProgramArtifactResult<ProgramArtifact> capture(const distances::SparseDistanceMatrix& graph,
                                                        const PersistenceProgram& program);

  // Every check that needs neither the graph nor a reduction; the first
  // failing one is the error.
  ProgramArtifactResult<void> check_structure(const ProgramLimits& limits) const;

  // The canonical "KYVENPRG" bytes after the structural check; the output is
  // bounded by nothing but what holds it.
  ProgramArtifactResult<std::vector<std::uint8_t>> encode(
      const ProgramLimits& limits = standard_program_limits) const;

  // Reads "KYVENPRG" under the limits, the nested atlases under the atlas
  // limits and the certificate limits, ending with the structural check.
  static ProgramArtifactResult<ProgramArtifact> decode(
      std::span<const std::uint8_t> bytes, const ProgramLimits& limits,
      const certificate::CertificateLimits& certificate_limits);
  // With the certificate limits the atlas limits carry.
  static ProgramArtifactResult<ProgramArtifact> decode(std::span<const std::uint8_t> bytes,
                                                       const ProgramLimits& limits) {
    return decode(bytes, limits, limits.atlas.certificate);
  }

  // The live program rebuilt from the artifact and the graph it claims:
  // the graph decomposed again, every atom and nested atlas checked against
  // it, every region compiled again and the composed diagram compared bit
  // for bit with the recorded one.
  ProgramArtifactResult<PersistenceProgram> verify(
      const distances::SparseDistanceMatrix& graph,
      const certificate::CertificateLimits& limits) const;

  friend bool operator==(const ProgramArtifact&, const ProgramArtifact&) = default;
};

struct CapturedAdvance;

// Why an advance with its capture failed: the move (a library error) or the
// capture of the moved program (an artifact error).
using CapturedAdvanceError = std::variant<Error, ProgramArtifactError>;

// A copy of the program moved through the graphs in order, all or nothing,
// and the artifact of the state it reached, captured once at the end. The
// program given is never changed: a caller that holds a program beside its
// artifact installs both from the result, or keeps both as they were when
// anything fails, a stop of the call or a refused capture included.
std::expected<CapturedAdvance, CapturedAdvanceError> advance_captured(
    const PersistenceProgram& program, std::span<const distances::SparseDistanceMatrix> graphs,
    bool skip_correspondences);

struct CapturedAdvance {
  PersistenceProgram program;
  ProgramArtifact artifact;
  // One per graph, in order.
  std::vector<ProgramUpdate> updates;
};

static_assert(bytes::Encodes<ProgramArtifact> && bytes::Decodes<ProgramArtifact>);

}  // namespace kyven::program::wire
