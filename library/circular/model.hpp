#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes/model.hpp"
#include "classes/model.hpp"
#include "cohomology/model.hpp"

// Circle-valued coordinates of H1 classes: the solver's options, integral
// lifts, the certified coordinate and its continuation to a second graph.
// Every value is owned.
namespace kyven::circular::model {

using classes::Cocycle;
using classes::CocycleTerm;
using cohomology::model::CohomologyContinuation;
using cohomology::model::CohomologyLimits;
using cohomology::model::CohomologySpaceId;

// The defaults of a circular run, which every front end shows and uses: the
// field of raw cocycle rows (a class brings its own), the relative residual
// bound of the certified solve and its iteration budget.
inline constexpr std::uint32_t default_modulus = 47;
inline constexpr double default_tolerance = 1e-10;
inline constexpr std::uint64_t default_max_iterations = 10000;

// What the harmonic solve may spend and must reach.
struct CircularCoordinateOptions {
  CohomologyLimits limits;
  // Relative residual bound of the certified solve.
  double tolerance = default_tolerance;
  std::uint64_t max_iterations = default_max_iterations;
};

// One raw cocycle row, as the published persistence program writes them:
// the coefficient, a residue modulo p, sits on the edge oriented from u to
// v, whichever of the two is smaller.
using CocycleRow = CocycleTerm;

// A basis class of a cohomology space by its position in the canonical
// basis, with a coefficient modulo p.
using CircularClassTerm = bytes::SparseTerm;

// One edge of an integer-valued cocycle: u < v, the value on the edge
// oriented from u to v. A lift is canonical when it is not empty and
// strictly increasing in (u, v).
struct IntegralCocycleTerm {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::int64_t value = 0;

  friend auto operator<=>(const IntegralCocycleTerm&, const IntegralCocycleTerm&) = default;
};

// A nonzero H1 class over Z/p made into a phase per vertex: the integral
// lift of `multiplier` times the class's cocycle, smoothed to its harmonic
// representative on the active graph at `scale`, whose potential's fractional
// part is the phase. The solve is certified: relative_residual <= tolerance.
struct CircularCoordinate {
  std::uint32_t modulus = 0;
  std::uint32_t multiplier = 0;
  double scale = 0.0;
  // The dimension-1 cohomology space of the graph at scale over Z/modulus.
  CohomologySpaceId space_id;
  // The class in that space's canonical basis; never empty.
  std::vector<CircularClassTerm> class_terms;
  std::vector<CocycleTerm> cocycle_terms;
  std::vector<IntegralCocycleTerm> lift_terms;
  // One per vertex.
  std::vector<double> potential;
  // One per vertex, in [0, 1).
  std::vector<double> phases;
  std::uint64_t period = 0;
  double energy = 0.0;
  double max_residual = 0.0;
  double relative_residual = 0.0;
  std::uint64_t iterations = 0;
  double tolerance = 0.0;

  friend bool operator==(const CircularCoordinate&, const CircularCoordinate&) = default;
};

// Where a coordinate's class goes on a second graph; the coordinate of the
// continued class exactly when the continuation is Unique.
struct CircularCoordinateContinuation {
  CohomologyContinuation continuation;
  std::optional<CircularCoordinate> coordinate;

  friend bool operator==(const CircularCoordinateContinuation&,
                         const CircularCoordinateContinuation&) = default;
};

}  // namespace kyven::circular::model
