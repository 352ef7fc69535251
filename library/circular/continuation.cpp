/*
 * Carries a circular coordinate from one graph to another by way of their degree-1 cohomology
 * spaces. continue_circular_coordinate computes both spaces, the relation between them and the
 * continuation of the coordinate's class, and hands the result to coordinate_from_continuation.
 * That builds a new coordinate only for a unique continuation, using basis_terms to turn class ids
 * into basis positions and the new space to turn those into a cocycle. The first step that fails
 * ends the run with its error.
 */
#include <utility>

#include "circular/api.hpp"
#include "cohomology/api.hpp"
#include "cohomology/maps.hpp"

namespace kyven::circular::api {

using cohomology::model::CohomologyContinuation;
using cohomology::model::CohomologyContinuationKind;
using model::CocycleTerm;

// Swaps class ids for positions and keeps coefficients and order: with ids A and B at positions 0
// and 1, the terms (B, 3), (A, 2) become (1, 3), (0, 2). One id missing from the map fails the
// whole translation.
Result<std::vector<CircularClassTerm>> basis_terms(
    const std::map<CohomologyClassId, std::uint64_t>& positions,
    std::span<const CohomologyRelationTerm> terms) {
  std::vector<CircularClassTerm> translated;
  translated.reserve(terms.size());
  for (const CohomologyRelationTerm& term : terms) {
    const auto found = positions.find(term.class_id);
    if (found == positions.end()) {
      return fail(Error::invalid_input("circular continuation names an unknown new class"));
    }
    translated.push_back(CircularClassTerm{found->second, term.coefficient});
  }
  return translated;
}

Result<CircularCoordinateContinuation> continue_circular_coordinate(
    const SparseDistanceMatrix& old_graph, const CircularCoordinate& coordinate,
    const SparseDistanceMatrix& new_graph, const CircularCoordinateOptions& options) {
  if (auto checked = check_options(options); !checked) {
    return fail(checked.error());
  }
  if (old_graph.n != new_graph.n) {
    return fail(Error::invalid_input("circular continuation requires one labeled vertex set"));
  }
  auto old_space = cohomology::api::cohomology_space(old_graph, 1, coordinate.scale,
                                                     coordinate.modulus, options.limits);
  if (!old_space) {
    return fail(old_space.error());
  }
  // The coordinate's class terms are positions in the basis of its own space, so they mean nothing
  // in another one. This must hold before cohomology_continuation reads them.
  if (old_space->id != coordinate.space_id) {
    return fail(Error::invalid_input("circular coordinate belongs to a different old graph"));
  }
  auto new_space = cohomology::api::cohomology_space(new_graph, 1, coordinate.scale,
                                                     coordinate.modulus, options.limits);
  if (!new_space) {
    return fail(new_space.error());
  }
  auto relation = cohomology::api::cohomology_relation(old_graph, *old_space, new_graph,
                                                       *new_space, options.limits);
  if (!relation) {
    return fail(relation.error());
  }
  auto continuation = cohomology::api::cohomology_continuation(*old_space, *new_space, *relation,
                                                               coordinate.class_terms);
  if (!continuation) {
    return fail(continuation.error());
  }
  auto continued = coordinate_from_continuation(new_graph, *new_space, *continuation, options);
  if (!continued) {
    return fail(continued.error());
  }
  // The continuation can be moved only now, since the step before reads it by reference.
  return CircularCoordinateContinuation{std::move(*continuation), std::move(*continued)};
}

Result<std::optional<CircularCoordinate>> coordinate_from_continuation(
    const SparseDistanceMatrix& new_graph, const CohomologySpace& new_space,
    const CohomologyContinuation& continuation, const CircularCoordinateOptions& options) {
  // A kind other than Unique is a normal outcome, returned as success without a coordinate; the
  // caller still has the kind in the continuation.
  if (continuation.kind != CohomologyContinuationKind::Unique) {
    return std::nullopt;
  }
  // Only a degree-1 space has the edge classes a coordinate is made of.
  if (new_space.dimension != 1) {
    return fail(Error::invalid_input("circular continuation names an unknown new class"));
  }
  auto coordinates =
      basis_terms(cohomology::algebra::basis_positions(new_space.classes), continuation.new_terms);
  if (!coordinates) {
    return fail(coordinates.error());
  }
  auto terms = new_space.cocycle_from_coordinates(*coordinates);
  if (!terms) {
    return fail(terms.error());
  }
  Cocycle cocycle{{}, new_space.scale, new_space.modulus};
  cocycle.terms.reserve(terms->size());
  for (const auto& term : *terms) {
    // A degree-1 simplex is an edge with two ends; the dimension check above is what allows
    // reading index 1.
    cocycle.terms.push_back(CocycleTerm{term.simplex[0], term.simplex[1], term.coefficient});
  }
  auto coordinate = circular_coordinate_from_checked_cocycle(new_graph, cocycle, options);
  if (!coordinate) {
    return fail(coordinate.error());
  }
  return std::optional(std::move(*coordinate));
}

}  // namespace kyven::circular::api
