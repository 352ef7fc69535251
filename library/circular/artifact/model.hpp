#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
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

// A space some step of the caller already computed, by everything it is a
// function of: the H1 space of the active graph (vertex count and digest) at
// the scale over Z/p under the limits. A builder binds a coordinate on that
// active graph to its id instead of computing the space again.
struct KnownSpace {
  std::uint64_t vertex_count = 0;
  bytes::Digest active_graph_digest;
  double scale = 0.0;
  std::uint32_t modulus = 0;
  CohomologyLimits limits;
  cohomology::model::CohomologySpaceId id;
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
  // Checked when it is built; nested in a bipersistence artifact it falls
  // under that artifact's byte limit.
  using Limits = bytes::NoLimits;
  // "KYVENCC" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENCC"), 1};

  // One state, or the old and the new state.
  std::vector<ArtifactState> states;
  std::optional<ArtifactContinuation> continuation;
  // Those of the (old) coordinate.
  double scale = 0.0;
  double tolerance = 0.0;
  std::uint32_t modulus = 0;

  // The one-state artifact of a coordinate on its graph. known: spaces the
  // caller computed (see KnownSpace), the same artifact either way.
  static Result<CircularCoordinateArtifact> from_coordinate(
      const SparseDistanceMatrix& graph, const CircularCoordinate& coordinate,
      std::span<const KnownSpace> known = {});

  // The two-state artifact of a continuation of the coordinate from the old
  // graph to the new one. new_space: the new graph's space at the
  // coordinate's scale and field under these limits, when the caller has
  // it; the same artifact either way.
  static Result<CircularCoordinateArtifact> from_continuation(
      const SparseDistanceMatrix& old_graph, const CircularCoordinate& coordinate,
      const SparseDistanceMatrix& new_graph, const CircularCoordinateContinuation& continued,
      const CohomologyLimits& limits, std::span<const KnownSpace> known = {},
      const cohomology::model::CohomologySpace* new_space = nullptr);

  ArtifactSummary summary() const;

  // The canonical bytes; refuses a model of neither one nor two states.
  std::expected<std::vector<std::uint8_t>, CircularArtifactError> encode(
      const Limits& limits = {}) const;

  friend bool operator==(const CircularCoordinateArtifact&,
                         const CircularCoordinateArtifact&) = default;
};

// Written only; its decoder is the tests'.
static_assert(bytes::Encodes<CircularCoordinateArtifact>);

}  // namespace kyven::circular::artifact
