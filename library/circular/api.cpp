#include "circular/api.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "classes/validation.hpp"
#include "classes/zp.hpp"
#include "cohomology/api.hpp"

namespace kyven::circular::api {

using cohomology::model::CochainTerm;
using model::CocycleTerm;

Result<Cocycle> cocycle_from_ripser_terms(const SparseDistanceMatrix& graph,
                                          std::uint32_t modulus, std::span<const CocycleRow> rows,
                                          double scale) {
  if (!core::model::is_supported_modulus(modulus)) {
    return fail(Error::invalid_input("circular cocycle modulus must be a supported prime"));
  }
  if (!(std::isfinite(scale) && scale >= 0.0)) {
    return fail(Error::invalid_input("circular cocycle scale must be finite and non-negative"));
  }
  const std::uint32_t p = modulus;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> coefficients;
  for (const CocycleRow& row : rows) {
    if (row.coefficient >= p || row.u == row.v || row.u >= graph.n || row.v >= graph.n) {
      return fail(
          Error::invalid_input("Ripser cocycle term is not a valid oriented edge coefficient"));
    }
    if (graph.get(row.u, row.v) > scale) {
      continue;
    }
    const auto key = row.u < row.v ? std::pair(row.u, row.v) : std::pair(row.v, row.u);
    const std::uint32_t coefficient = row.u < row.v ? row.coefficient : (p - row.coefficient) % p;
    const auto found = coefficients.find(key);
    if (found == coefficients.end()) {
      if (coefficient != 0) {
        coefficients.emplace(key, coefficient);
      }
    } else if (const std::uint32_t sum = (found->second + coefficient) % p; sum != 0) {
      found->second = sum;
    } else {
      coefficients.erase(found);
    }
  }
  if (coefficients.empty()) {
    return fail(Error::invalid_input("Ripser cocycle is zero"));
  }
  const std::uint64_t inverse = classes::zp::inverse(coefficients.begin()->second, p);
  Cocycle cocycle{{}, scale, modulus};
  cocycle.terms.reserve(coefficients.size());
  for (const auto& [edge, coefficient] : coefficients) {
    cocycle.terms.push_back(CocycleTerm{edge.first, edge.second,
                                        static_cast<std::uint32_t>(coefficient * inverse % p)});
  }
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
                                               const CircularCoordinateOptions& options) {
  if (auto checked = check_options(options); !checked) {
    return fail(checked.error());
  }
  if (auto valid = classes::validation::validate_h1_cocycle(graph, cocycle); !valid) {
    return fail(valid.error());
  }
  return circular_coordinate_from_checked_cocycle(graph, cocycle, options);
}

Result<CircularCoordinate> circular_coordinate_from_checked_cocycle(
    const SparseDistanceMatrix& graph, const Cocycle& cocycle,
    const CircularCoordinateOptions& options) {
  const lift::ActiveGraph active(graph, cocycle.scale);
  auto lift = lift::automatic_lift(active, cocycle);
  if (!lift) {
    return fail(lift.error());
  }
  auto space = cohomology::api::cohomology_space(graph, 1, cocycle.scale, cocycle.modulus,
                                                 options.limits);
  if (!space) {
    return fail(space.error());
  }
  std::vector<CochainTerm> terms;
  terms.reserve(cocycle.terms.size());
  for (const CocycleTerm& term : cocycle.terms) {
    terms.push_back(CochainTerm{{term.u, term.v}, term.coefficient});
  }
  auto coordinates = space->coordinates_of_cocycle(terms);
  if (!coordinates) {
    return fail(coordinates.error());
  }
  if (coordinates->empty()) {
    return fail(Error::invalid_input("circular coordinate needs a nonzero cohomology class"));
  }
  return build_coordinate(active, cocycle, std::move(*lift), space->id, std::move(*coordinates),
                          options);
}

Result<CircularCoordinate> build_coordinate(const lift::ActiveGraph& active,
                                            const Cocycle& cocycle, lift::Lift lift,
                                            const CohomologySpaceId& space_id,
                                            std::vector<CircularClassTerm> class_terms,
                                            const CircularCoordinateOptions& options) {
  // The lift as a value per active edge, 0 off its terms.
  std::vector<std::int64_t> values(active.edges.size(), 0);
  for (const auto& term : lift.terms) {
    const auto position =
        term.u < term.v && term.v < active.vertex_count ? active.position(term.u, term.v)
                                                        : std::nullopt;
    if (!position) {
      return fail(Error::invalid_input("integral cocycle has an invalid active-edge term"));
    }
    values[*position] = term.value;
  }
  const auto grounded = harmonic::grounded_vertices(active.adjacency);
  auto solution = harmonic::solve(active.vertex_count, active.edges, values, grounded,
                                  options.tolerance, options.max_iterations);
  if (!solution) {
    return fail(solution.error());
  }
  auto period = harmonic::integral_period(active.adjacency, active.edges, values);
  if (!period) {
    return fail(period.error());
  }
  std::vector<double> phases;
  phases.reserve(solution->potential.size());
  for (const double x : solution->potential) {
    phases.push_back(harmonic::phase(x));
  }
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
