/*
 * Turns a cocycle over Z/p into a real potential and a phase per vertex, and carries such a
 * coordinate to another graph. Raw rows are folded into a sorted, scaled cocycle. From a cocycle,
 * an integer lift is found, the class is written in the basis of an H1 space, and the lift goes to
 * a harmonic solve. Continuation relates an old and a new H1 space and, for a Unique result,
 * builds a cocycle in the new space and sends it down the same path. A space the caller already
 * holds is passed by pointer and replaces the computation, and the first failure ends the work.
 */
#include "circular/api.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "classes/validation.hpp"
#include "cohomology/api.hpp"
#include "cohomology/maps.hpp"
#include "zp/field.hpp"
#include "zp/vector.hpp"

namespace kyven::circular::api {

using cohomology::model::CochainTerm;
using cohomology::model::CohomologyContinuation;
using cohomology::model::CohomologyContinuationKind;
using model::CocycleTerm;

std::vector<CochainTerm> cochain_terms(const Cocycle& cocycle) {
  std::vector<CochainTerm> terms;
  terms.reserve(cocycle.terms.size());
  for (const CocycleTerm& term : cocycle.terms) {
    terms.push_back(CochainTerm{{term.u, term.v}, term.coefficient});
  }
  return terms;
}

// Only zero is refused, so a composite modulus passes here. This is the precondition of residue,
// which divides by the modulus.
Result<void> check_row_modulus(std::uint32_t modulus) {
  if (modulus == 0) {
    return fail(Error::invalid_input("circular modulus must be positive"));
  }
  return {};
}

std::uint32_t residue(std::int64_t coefficient, std::uint32_t modulus) {
  const auto m = static_cast<std::int64_t>(modulus);
  // The remainder takes the sign of the dividend, so a negative coefficient can leave a negative
  // r. With modulus 5, -7 gives -2, and adding 5 once yields 3, since r is already above -m.
  std::int64_t r = coefficient % m;
  if (r < 0) {
    r += m;
  }
  return static_cast<std::uint32_t>(r);
}

// Stricter than check_row_modulus: scaling a cocycle to a leading 1 needs an inverse for any
// nonzero coefficient, which a prime modulus guarantees.
Result<void> check_cocycle_modulus(std::uint32_t modulus) {
  if (!zp::is_supported_modulus(modulus)) {
    return fail(Error::invalid_input("circular cocycle modulus must be a supported prime"));
  }
  return {};
}

Result<void> check_cocycle_scale(double scale) {
  // Infinity and NaN both fail isfinite. A scale of zero is accepted.
  if (!(std::isfinite(scale) && scale >= 0.0)) {
    return fail(Error::invalid_input("circular cocycle scale must be finite and non-negative"));
  }
  return {};
}

Result<Cocycle> cocycle_from_ripser_terms(const SparseDistanceMatrix& graph,
                                          std::uint32_t modulus, std::span<const CocycleRow> rows,
                                          double scale) {
  if (auto checked = check_cocycle_modulus(modulus); !checked) {
    return fail(std::move(checked.error()));
  }
  if (auto checked = check_cocycle_scale(scale); !checked) {
    return fail(std::move(checked.error()));
  }
  const std::uint32_t p = modulus;
  // Keyed by (smaller vertex, larger vertex) and holding only nonzero sums. The ordered map makes
  // the result independent of row order and fixes which term comes first for the scaling at the
  // end.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> coefficients;
  for (const CocycleRow& row : rows) {
    // Checked before the scale filter, so a bad row fails the call even if its edge would be
    // dropped. The bounds also protect the graph lookup below, and coefficient < p keeps p -
    // coefficient from wrapping.
    if (row.coefficient >= p || row.u == row.v || row.u >= graph.n || row.v >= graph.n) {
      return fail(
          Error::invalid_input("Ripser cocycle term is not a valid oriented edge coefficient"));
    }
    // An edge exactly at the scale is kept; only longer ones are skipped.
    if (graph.get(row.u, row.v) > scale) {
      continue;
    }
    const auto key = row.u < row.v ? std::pair(row.u, row.v) : std::pair(row.v, row.u);
    // Reversing an edge negates its coefficient: over 5, the row (3, 1) with 2 becomes (1, 3) with
    // 3. The outer remainder matters for coefficient 0, where p - 0 would otherwise give p instead
    // of 0.
    const std::uint32_t coefficient = row.u < row.v ? row.coefficient : (p - row.coefficient) % p;
    const auto found = coefficients.find(key);
    if (found == coefficients.end()) {
      if (coefficient != 0) {
        coefficients.emplace(key, coefficient);
      }
    } else if (const std::uint32_t sum = (found->second + coefficient) % p; sum != 0) {
      found->second = sum;
    } else {
      // Rows that cancel, such as 2 and 3 over 5, remove the edge, so no zero term reaches the
      // cocycle. A later row on the same edge can insert it again.
      coefficients.erase(found);
    }
  }
  // Reached when there were no rows, when each was inactive or zero, or when they cancelled. It
  // also ensures that a first term exists for the scaling below.
  if (coefficients.empty()) {
    return fail(Error::invalid_input("Ripser cocycle is zero"));
  }
  Cocycle cocycle{{}, scale, modulus};
  cocycle.terms.reserve(coefficients.size());
  for (const auto& [edge, coefficient] : coefficients) {
    cocycle.terms.push_back(CocycleTerm{edge.first, edge.second, coefficient});
  }
  // Multiplies by the inverse of the first coefficient. Over 5, the coefficients 2, 4 are
  // multiplied by 3 and become 1, 2, so cocycles that differ by a nonzero factor end up with the
  // same terms.
  zp::monic(cocycle.terms, p);
  return cocycle;
}

Result<void> check_options(const CircularCoordinateOptions& options) {
  if (!(std::isfinite(options.tolerance) && options.tolerance > 0.0)) {
    return fail(Error::invalid_input("circular residual tolerance must be finite and positive"));
  }
  if (options.max_iterations == 0) {
    return fail(Error::invalid_input("circular maximum iteration count must be positive"));
  }
  return {};
}

Result<CircularCoordinate> circular_coordinate(const SparseDistanceMatrix& graph,
                                               const Cocycle& cocycle,
                                               const CircularCoordinateOptions& options,
                                               std::optional<CohomologySpace>* space,
                                               core::pool::WorkerPool* pool) {
  if (auto checked = check_options(options); !checked) {
    return fail(checked.error());
  }
  // The call below repeats neither this check nor the one on the options, so both must succeed
  // first.
  if (auto valid = classes::validation::validate_h1_cocycle(graph, cocycle); !valid) {
    return fail(valid.error());
  }
  return circular_coordinate_from_checked_cocycle(graph, cocycle, options, space, pool);
}

namespace {

// The coordinate of a checked cocycle, given the graph's H1 space at its
// scale over its field under the options' limits, or nothing to compute it
// after the lift was found.
Result<CircularCoordinate> coordinate_in_space(const SparseDistanceMatrix& graph,
                                               const Cocycle& cocycle,
                                               const CircularCoordinateOptions& options,
                                               const CohomologySpace* known_space,
                                               std::optional<CohomologySpace>* space_out,
                                               core::pool::WorkerPool* pool) {
  const lift::ActiveGraph active(graph, cocycle.scale);
  // The lift comes before the space, so a cocycle without a lift fails before any cohomology is
  // computed.
  auto lift = lift::automatic_lift(active, cocycle);
  if (!lift) {
    return fail(lift.error());
  }
  Result<CohomologySpace> computed;
  if (known_space == nullptr) {
    computed = cohomology::api::cohomology_space(graph, 1, cocycle.scale, cocycle.modulus,
                                                 options.limits, pool);
    if (!computed) {
      return fail(computed.error());
    }
  }
  // May point into computed, which therefore has to stay in place until the last read through this
  // pointer, the space id passed to build_coordinate.
  const CohomologySpace* space = known_space != nullptr ? known_space : &*computed;
  auto coordinates = space->coordinates_of_cocycle(cochain_terms(cocycle));
  if (!coordinates) {
    return fail(coordinates.error());
  }
  // An empty coordinate list means the cocycle represents the zero class, which has no circular
  // coordinate.
  if (coordinates->empty()) {
    return fail(Error::invalid_input("circular coordinate needs a nonzero cohomology class"));
  }
  auto coordinate = build_coordinate(active, cocycle, std::move(*lift), space->id,
                                     std::move(*coordinates), options);
  // The caller's space is written only after the coordinate was built, and only if it was computed
  // here. On failure, or with a known space, *space_out is left as it was.
  if (coordinate && space_out != nullptr && known_space == nullptr) {
    *space_out = std::move(*computed);
  }
  return coordinate;
}

// The coordinate of a Unique continuation's class, in the new space.
Result<std::optional<CircularCoordinate>> continued_coordinate(
    const SparseDistanceMatrix& new_graph, const CohomologySpace& new_space,
    const CohomologyContinuation& continuation, const CircularCoordinateOptions& options,
    const CohomologySpace* known_space, core::pool::WorkerPool* pool) {
  // Any other kind is a success without a coordinate, not an error, so callers must look inside
  // the optional.
  if (continuation.kind != CohomologyContinuationKind::Unique) {
    return std::nullopt;
  }
  // Only a degree-1 space has the edge classes a coordinate is made of.
  if (new_space.dimension != 1) {
    return fail(Error::invalid_input("circular continuation names an unknown new class"));
  }
  // The continuation names classes by identity, while cocycle_from_coordinates works with basis
  // positions, so the names are translated first.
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
    cocycle.terms.push_back(CocycleTerm{term.simplex[0], term.simplex[1], term.coefficient});
  }
  // The class is expressed in basis coordinates again from the rebuilt cocycle, so this path
  // passes the same zero-class check as a cocycle supplied directly. No space is handed back,
  // because the caller already holds one.
  auto coordinate = coordinate_in_space(new_graph, cocycle, options, known_space, nullptr, pool);
  if (!coordinate) {
    return fail(coordinate.error());
  }
  return std::optional(std::move(*coordinate));
}

}  // namespace

Result<CircularCoordinate> circular_coordinate_from_checked_cocycle(
    const SparseDistanceMatrix& graph, const Cocycle& cocycle,
    const CircularCoordinateOptions& options, std::optional<CohomologySpace>* space,
    core::pool::WorkerPool* pool) {
  return coordinate_in_space(graph, cocycle, options, nullptr, space, pool);
}

Result<std::vector<CircularClassTerm>> basis_terms(
    const std::map<CohomologyClassId, std::uint64_t>& positions,
    std::span<const CohomologyRelationTerm> terms) {
  std::vector<CircularClassTerm> translated;
  // The output keeps the order and the coefficients of the input; only the class names change.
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
    const SparseDistanceMatrix& new_graph, const CircularCoordinateOptions& options,
    std::optional<CohomologySpace>* new_space_out, const CohomologySpace* known_old_space,
    core::pool::WorkerPool* pool) {
  if (auto checked = check_options(options); !checked) {
    return fail(checked.error());
  }
  // Vertices are matched by index, so vertex i of the old graph is vertex i of the new one. Equal
  // counts are the only part of that which can be checked here.
  if (old_graph.n != new_graph.n) {
    return fail(Error::invalid_input("circular continuation requires one labeled vertex set"));
  }
  Result<CohomologySpace> computed_old;
  if (known_old_space == nullptr) {
    computed_old = cohomology::api::cohomology_space(old_graph, 1, coordinate.scale,
                                                     coordinate.modulus, options.limits, pool);
    if (!computed_old) {
      return fail(computed_old.error());
    }
  }
  const CohomologySpace* old_space = known_old_space != nullptr ? known_old_space : &*computed_old;
  // The class terms are positions in one particular basis and mean nothing in another. This check
  // must precede their use in the continuation, and it covers a space passed in as well as a
  // computed one.
  if (old_space->id != coordinate.space_id) {
    return fail(Error::invalid_input("circular coordinate belongs to a different old graph"));
  }
  // Scale and modulus come from the coordinate, not the options, so both spaces are taken at one
  // scale and over one field.
  auto new_space = cohomology::api::cohomology_space(new_graph, 1, coordinate.scale,
                                                     coordinate.modulus, options.limits, pool);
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
  // The new space is the new graph's, under these limits: the continued
  // coordinate is bound to it without computing it again.
  auto continued =
      continued_coordinate(new_graph, *new_space, *continuation, options, &*new_space, pool);
  if (!continued) {
    return fail(continued.error());
  }
  // Moved out only now, because the relation, the continuation and the continued coordinate all
  // read the space. A failure on the way leaves the caller's value untouched.
  if (new_space_out != nullptr) {
    *new_space_out = std::move(*new_space);
  }
  return CircularCoordinateContinuation{std::move(*continuation), std::move(*continued)};
}

Result<std::optional<CircularCoordinate>> coordinate_from_continuation(
    const SparseDistanceMatrix& new_graph, const CohomologySpace& new_space,
    const CohomologyContinuation& continuation, const CircularCoordinateOptions& options) {
  // With no known space given, the H1 space of new_graph is computed again; new_space serves only
  // to turn the continuation into a cocycle.
  return continued_coordinate(new_graph, new_space, continuation, options, nullptr, nullptr);
}

Result<CircularCoordinate> build_coordinate(const lift::ActiveGraph& active,
                                            const Cocycle& cocycle, lift::Lift lift,
                                            const CohomologySpaceId& space_id,
                                            std::vector<CircularClassTerm> class_terms,
                                            const CircularCoordinateOptions& options) {
  // The lift as a value per active edge, 0 off its terms.
  std::vector<std::int64_t> values(active.edges.size(), 0);
  // Spreads the sparse lift over the full edge list, in the order of active.edges, which the solve
  // and the period both index. The ordering and range tests run before the position lookup, so it
  // is asked only about pairs with u < v < vertex_count.
  for (const auto& term : lift.terms) {
    const auto position =
        term.u < term.v && term.v < active.vertex_count ? active.position(term.u, term.v)
                                                        : std::nullopt;
    if (!position) {
      return fail(Error::invalid_input("integral cocycle has an invalid active-edge term"));
    }
    values[*position] = term.value;
  }
  // A potential is determined only up to a constant on each connected component, so the solve
  // needs grounded vertices to have a single solution.
  const auto grounded = harmonic::grounded_vertices(active.adjacency);
  auto solution = harmonic::solve(active.vertex_count, active.edges, values, grounded,
                                  options.tolerance, options.max_iterations);
  if (!solution) {
    return fail(solution.error());
  }
  // Taken from the integer edge values, not from the potential, so the period does not depend on
  // the solver's tolerance.
  auto period = harmonic::integral_period(active.adjacency, active.edges, values);
  if (!period) {
    return fail(period.error());
  }
  std::vector<double> phases;
  phases.reserve(solution->potential.size());
  for (const double x : solution->potential) {
    phases.push_back(harmonic::phase(x));
  }
  // The tolerance stored is the one requested, while the residuals and the iteration count are
  // those the solve reported. The cocycle is kept beside its lift.
  return CircularCoordinate{
      .modulus = cocycle.modulus,
      .multiplier = lift.multiplier,
      .scale = cocycle.scale,
      .space_id = space_id,
      .class_terms = std::move(class_terms),
      .cocycle_terms = cocycle.terms,
      .lift_terms = std::move(lift.terms),
      .potential = std::move(solution->potential),
      .phases = std::move(phases),
      .period = *period,
      .energy = solution->energy,
      .max_residual = solution->max_residual,
      .relative_residual = solution->relative_residual,
      .iterations = solution->iterations,
      .tolerance = options.tolerance,
  };
}

}  // namespace kyven::circular::api
