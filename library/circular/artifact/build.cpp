/*
 * Packs a circular coordinate, alone or with its continuation on a second graph, into an artifact,
 * and refuses parts that do not belong together. Each state holds a vertex count, the active edges
 * and perhaps a coordinate. A coordinate is tied to its state by rebuilding a graph from that
 * state alone and comparing the id of its H1 space with the id the coordinate carries. Known
 * spaces let that id be looked up instead of computed. A single coordinate gives one state; a
 * continuation gives two, the old one first.
 */
#include <utility>

#include "circular/api.hpp"
#include "circular/artifact/api.hpp"
#include "circular/artifact/model.hpp"
#include "circular/lift.hpp"
#include "cohomology/api.hpp"
#include "cohomology/digest.hpp"
#include "cohomology/maps.hpp"
#include "core/order.hpp"

namespace kyven::circular::artifact {

using cohomology::model::CohomologyContinuation;
using cohomology::model::CohomologyContinuationKind;
using cohomology::model::CohomologySpace;

namespace {

using core::order::same_bits;

}  // namespace

// The coordinate may be absent, as for the new state of a continuation that is not Unique. Its own
// scale is not compared with the scale argument, so callers pass matching ones.
ArtifactState api::artifact_state(const SparseDistanceMatrix& graph,
                                  std::optional<CircularCoordinate> coordinate, double scale) {
  return ArtifactState{graph.n, lift::active_edges(graph, scale), std::move(coordinate)};
}

KnownSpace api::known_space(const SparseDistanceMatrix& graph, double scale,
                            std::uint32_t modulus, const CohomologyLimits& limits,
                            const cohomology::model::CohomologySpaceId& id) {
  // The id is stored as given and not derived from the graph, so the caller must supply the one
  // that belongs to these parameters.
  return KnownSpace{graph.n, cohomology::digest::active_graph_digest(graph, scale), scale, modulus,
                    limits, id};
}

Result<void> api::validate_coordinate_binding(const ArtifactState& state,
                                              const CircularCoordinate& coordinate,
                                              const CohomologyLimits& limits,
                                              std::span<const KnownSpace> known) {
  // The state keeps only its active edges; a graph of just those, each at
  // the scale itself, has the same active graph there.
  std::vector<distances::Triplet> triplets;
  triplets.reserve(state.active_edges.size());
  for (const auto& [u, v] : state.active_edges) {
    triplets.push_back({u, v, coordinate.scale});
  }
  auto graph = SparseDistanceMatrix::from_triplets(state.vertex_count, triplets);
  if (!graph) {
    return fail(graph.error());
  }
  std::optional<cohomology::model::CohomologySpaceId> id;
  if (!known.empty()) {
    // Built only to be compared, so its id stays empty and is not looked at below. With no known
    // spaces the digest is not computed at all.
    const KnownSpace key = known_space(*graph, coordinate.scale, coordinate.modulus, limits, {});
    for (const KnownSpace& space : known) {
      // Every parameter that selects a space has to agree, the limits included, and the scale is
      // compared by its bits. The first match supplies the id.
      if (space.vertex_count == key.vertex_count &&
          space.active_graph_digest == key.active_graph_digest &&
          same_bits(space.scale, key.scale) && space.modulus == key.modulus &&
          space.limits == key.limits) {
        id = space.id;
        break;
      }
    }
  }
  // A miss among the known spaces is not an error; it only costs the computation.
  if (!id) {
    auto space = cohomology::api::cohomology_space(*graph, 1, coordinate.scale,
                                                   coordinate.modulus, limits);
    if (!space) {
      return fail(space.error());
    }
    id = space->id;
  }
  if (*id != coordinate.space_id || coordinate.potential.size() != state.vertex_count) {
    return fail(Error::invalid_input("circular coordinate is bound to a different active graph"));
  }
  return {};
}

Result<std::pair<std::vector<CircularClassTerm>, std::vector<std::vector<CircularClassTerm>>>>
api::continuation_terms(const CohomologyContinuation& continuation,
                        const CohomologySpace& new_space) {
  // One position map serves the new class and the ambiguity lists, so all of them refer to the
  // same basis order.
  const auto positions = cohomology::algebra::basis_positions(new_space.classes);
  auto new_terms = circular::api::basis_terms(positions, continuation.new_terms);
  if (!new_terms) {
    return fail(new_terms.error());
  }
  std::vector<std::vector<CircularClassTerm>> ambiguity;
  ambiguity.reserve(continuation.ambiguity.size());
  // Each list is translated on its own, keeping the number and order of the lists. One unknown
  // class fails the whole call.
  for (const auto& terms : continuation.ambiguity) {
    auto translated = circular::api::basis_terms(positions, terms);
    if (!translated) {
      return fail(translated.error());
    }
    ambiguity.push_back(std::move(*translated));
  }
  return std::pair(std::move(*new_terms), std::move(ambiguity));
}

Result<CircularCoordinateArtifact> CircularCoordinateArtifact::from_coordinate(
    const SparseDistanceMatrix& graph, const CircularCoordinate& coordinate,
    std::span<const KnownSpace> known) {
  auto state = api::artifact_state(graph, coordinate, coordinate.scale);
  // Binding uses default limits, so a known space recorded under other limits does not match and
  // the space is computed instead.
  if (auto bound = api::validate_coordinate_binding(state, coordinate, CohomologyLimits{}, known);
      !bound) {
    return fail(bound.error());
  }
  CircularCoordinateArtifact artifact;
  artifact.states.push_back(std::move(state));
  artifact.scale = coordinate.scale;
  artifact.tolerance = coordinate.tolerance;
  artifact.modulus = coordinate.modulus;
  return artifact;
}

Result<CircularCoordinateArtifact> CircularCoordinateArtifact::from_continuation(
    const SparseDistanceMatrix& old_graph, const CircularCoordinate& coordinate,
    const SparseDistanceMatrix& new_graph, const CircularCoordinateContinuation& continued,
    const CohomologyLimits& limits, std::span<const KnownSpace> known,
    const CohomologySpace* known_new_space) {
  const CohomologyContinuation& continuation = continued.continuation;
  // The old id ties the continuation to this coordinate; the new id is compared below, once the
  // new space is at hand.
  if (old_graph.n != new_graph.n || continuation.old_id != coordinate.space_id) {
    return fail(Error::invalid_input("circular artifact continuation belongs to different inputs"));
  }
  Result<CohomologySpace> computed;
  if (known_new_space == nullptr) {
    computed = cohomology::api::cohomology_space(new_graph, 1, coordinate.scale,
                                                 coordinate.modulus, limits);
    if (!computed) {
      return fail(computed.error());
    }
  }
  const CohomologySpace* new_space = known_new_space != nullptr ? known_new_space : &*computed;
  if (continuation.new_id != new_space->id) {
    return fail(
        Error::invalid_input("circular artifact continuation belongs to a different new graph"));
  }
  // Compares two truth values, so both mismatches are refused: a Unique continuation without a
  // coordinate, and any other kind with one.
  if ((continuation.kind == CohomologyContinuationKind::Unique) !=
      continued.coordinate.has_value()) {
    return fail(Error::invalid_input(
        "circular artifact continuation coordinate does not match its status"));
  }
  auto terms = api::continuation_terms(continuation, *new_space);
  if (!terms) {
    return fail(terms.error());
  }
  // The new space was just computed under these limits: the new state's
  // binding reads it.
  std::vector<KnownSpace> spaces(known.begin(), known.end());
  // The digest is the space's own, not one taken from new_graph. If the two disagree, the lookup
  // for the new state misses this entry, and the id is found by computing from the state's edges.
  spaces.push_back(KnownSpace{new_graph.n, new_space->active_graph_digest, coordinate.scale,
                              coordinate.modulus, limits, new_space->id});
  auto old_state = api::artifact_state(old_graph, coordinate, coordinate.scale);
  if (auto bound = api::validate_coordinate_binding(old_state, coordinate, limits, spaces);
      !bound) {
    return fail(bound.error());
  }
  auto new_state = api::artifact_state(new_graph, continued.coordinate, coordinate.scale);
  if (const auto& next = continued.coordinate) {
    // The artifact has one scale, one tolerance and one modulus for both states, so the continued
    // coordinate must share them, the two doubles bit for bit.
    if (next->modulus != coordinate.modulus || !same_bits(next->scale, coordinate.scale) ||
        !same_bits(next->tolerance, coordinate.tolerance)) {
      return fail(Error::invalid_input("continued circular coordinate uses different parameters"));
    }
    if (auto bound = api::validate_coordinate_binding(new_state, *next, limits, spaces); !bound) {
      return fail(bound.error());
    }
    // Binding shows only that the coordinate lives in the right space. This comparison shows that
    // it is the class the continuation names, with the same positions, coefficients and order.
    if (next->class_terms != terms->first) {
      return fail(Error::invalid_input("continued coordinate is not the unique target class"));
    }
  }
  CircularCoordinateArtifact artifact;
  artifact.states.push_back(std::move(old_state));
  artifact.states.push_back(std::move(new_state));
  // The terms are moved only here, after the comparison above has read them.
  artifact.continuation =
      ArtifactContinuation{continuation.kind, std::move(terms->first), std::move(terms->second)};
  artifact.scale = coordinate.scale;
  artifact.tolerance = coordinate.tolerance;
  artifact.modulus = coordinate.modulus;
  return artifact;
}

ArtifactSummary CircularCoordinateArtifact::summary() const {
  ArtifactSummary summary;
  summary.states = states.size();
  // Edges are summed per state, so one active in both graphs counts twice. A continuation that is
  // not Unique gives two states but one coordinate.
  for (const ArtifactState& state : states) {
    summary.coordinates += state.coordinate.has_value() ? 1 : 0;
    summary.active_edges += state.active_edges.size();
  }
  summary.has_continuation = continuation.has_value();
  return summary;
}

}  // namespace kyven::circular::artifact
