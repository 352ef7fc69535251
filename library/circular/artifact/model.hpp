#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "circular/model.hpp"
#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The "KYVENCC" artifact: one graph state with its circular coordinate, or
// the old and the new state of a continuation with the continuation between
// them. Every coordinate in it is bound to the cohomology space recomputed
// from the state it sits in when the model is built, so a model that exists
// is a checked one; the bytes end in a tagged SHA-256 of everything before.
namespace kyven::circular::artifact {

using cohomology::model::CohomologyContinuationKind;
using cohomology::model::CohomologyLimits;
using distances::SparseDistanceMatrix;
using model::CircularClassTerm;
using model::CircularCoordinate;
using model::CircularCoordinateContinuation;

struct CircularArtifactFamily {
  static constexpr std::string_view prefix = "circular artifact: ";
};
using CircularArtifactError = core::model::FamilyError<CircularArtifactFamily>;

// One graph: its vertex count, its active edges at the artifact's scale in
// canonical order, and the coordinate it carries, if any.
struct ArtifactState {
  std::uint64_t vertex_count = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> active_edges;
  std::optional<CircularCoordinate> coordinate;

  friend bool operator==(const ArtifactState&, const ArtifactState&) = default;
};

// A continuation with its classes named by position in the new state's
// canonical basis.
struct ArtifactContinuation {
  CohomologyContinuationKind kind = CohomologyContinuationKind::NoExtension;
  std::vector<CircularClassTerm> new_terms;
  std::vector<std::vector<CircularClassTerm>> ambiguity;

  friend bool operator==(const ArtifactContinuation&, const ArtifactContinuation&) = default;
};

struct ArtifactSummary {
  std::uint64_t states = 0;
  std::uint64_t coordinates = 0;
  std::uint64_t active_edges = 0;
  bool has_continuation = false;

  friend bool operator==(const ArtifactSummary&, const ArtifactSummary&) = default;
};

// Made by from_coordinate or from_continuation; immutable afterwards, and
// encode always gives the same bytes.
struct CircularCoordinateArtifact {
  // One state, or the old and the new state.
  std::vector<ArtifactState> states;
  std::optional<ArtifactContinuation> continuation;
  // Those of the (old) coordinate.
  double scale = 0.0;
  double tolerance = 0.0;
  std::uint32_t modulus = 0;

  // The one-state artifact of a coordinate on its graph.
  static Result<CircularCoordinateArtifact> from_coordinate(const SparseDistanceMatrix& graph,
                                                            const CircularCoordinate& coordinate);

  // The two-state artifact of a continuation of the coordinate from the old
  // graph to the new one.
  static Result<CircularCoordinateArtifact> from_continuation(
      const SparseDistanceMatrix& old_graph, const CircularCoordinate& coordinate,
      const SparseDistanceMatrix& new_graph, const CircularCoordinateContinuation& continued,
      const CohomologyLimits& limits);

  ArtifactSummary summary() const;

  // The canonical bytes; refuses a model of neither one nor two states.
  std::expected<std::vector<std::uint8_t>, CircularArtifactError> encode() const;

  friend bool operator==(const CircularCoordinateArtifact&,
                         const CircularCoordinateArtifact&) = default;
};

}  // namespace kyven::circular::artifact
