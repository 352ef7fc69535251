#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "circular/lift.hpp"
#include "circular/model.hpp"
#include "cohomology/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"

// Circular coordinates: a nonzero H1 class over Z/p, given as a cocycle on a
// graph at a scale, becomes a certified phase per vertex; a coordinate is
// carried to a second graph on the same labelled vertices
// (circular/circular.hpp lists the module's headers). Refusals are
// InvalidInput; the limits are the cohomology's.
namespace kyven::circular::api {

using cohomology::model::CohomologyClassId;
using cohomology::model::CohomologyRelationTerm;
using cohomology::model::CohomologySpace;
using cohomology::model::CohomologySpaceId;
using distances::SparseDistanceMatrix;
using model::CircularClassTerm;
using model::CircularCoordinate;
using model::CircularCoordinateContinuation;
using model::CircularCoordinateOptions;
using model::Cocycle;
using model::CocycleRow;

// Raw cocycle coefficients of any sign are reduced modulo a positive
// modulus; a modulus of 0 is refused ("circular modulus must be positive").
Result<void> check_row_modulus(std::uint32_t modulus);
// The residue of a coefficient modulo a positive modulus, in 0 .. modulus - 1.
std::uint32_t residue(std::int64_t coefficient, std::uint32_t modulus);

// The request of raw rows, each part refused as cocycle_from_ripser_terms
// refuses it: the modulus a supported prime ("circular cocycle modulus must
// be a supported prime"), the scale finite and non-negative ("circular
// cocycle scale must be finite and non-negative").
Result<void> check_cocycle_modulus(std::uint32_t modulus);
Result<void> check_cocycle_scale(double scale);

// The canonical cocycle of raw rows in either orientation: rows on edges not
// active at the scale dropped, each row oriented to u < v (the coefficient
// negated when reversed), repeated edges summed, and everything scaled so
// that the first coefficient is 1. Closure and the class are not examined.
Result<Cocycle> cocycle_from_ripser_terms(const SparseDistanceMatrix& graph,
                                          std::uint32_t modulus, std::span<const CocycleRow> rows,
                                          double scale);

// A cocycle's terms as the cochain a cohomology space reads, each on the
// simplex [u, v] with its coefficient.
std::vector<cohomology::model::CochainTerm> cochain_terms(const Cocycle& cocycle);

// The tolerance finite and positive, at least one iteration.
Result<void> check_options(const CircularCoordinateOptions& options);

// The options and the cocycle checked, then the coordinate.
// space, when given, receives the graph's space the coordinate was computed
// in (under the options' limits). The space is computed on the pool when one
// is given (the same coordinate).
Result<CircularCoordinate> circular_coordinate(const SparseDistanceMatrix& graph,
                                               const Cocycle& cocycle,
                                               const CircularCoordinateOptions& options,
                                               std::optional<CohomologySpace>* space = nullptr,
                                               core::pool::WorkerPool* pool = nullptr);

// The coordinate of a cocycle already known to be a nonzero H1 class of the
// graph at its scale: the smallest closed centred lift, the class in the
// canonical basis of the graph's H1 at that scale, then the solve.
Result<CircularCoordinate> circular_coordinate_from_checked_cocycle(
    const SparseDistanceMatrix& graph, const Cocycle& cocycle,
    const CircularCoordinateOptions& options, std::optional<CohomologySpace>* space = nullptr,
    core::pool::WorkerPool* pool = nullptr);

// The certified harmonic solve of a lift on the active graph at the
// cocycle's scale, with the phases and the integral period, assembled into
// the coordinate of the class given by its space and coordinates.
Result<CircularCoordinate> build_coordinate(const lift::ActiveGraph& active,
                                            const Cocycle& cocycle, lift::Lift lift,
                                            const CohomologySpaceId& space_id,
                                            std::vector<CircularClassTerm> class_terms,
                                            const CircularCoordinateOptions& options);

// Relates the H1 spaces of the two graphs at the coordinate's scale over its
// field, continues its class, and when the continuation is Unique computes
// the continued class's coordinate on the new graph. new_space, when given,
// receives the new graph's space it computed (under the options' limits);
// old_space, when given, is the old graph's space under those limits, which
// is then not computed again. Spaces are computed on the pool when one is
// given.
Result<CircularCoordinateContinuation> continue_circular_coordinate(
    const SparseDistanceMatrix& old_graph, const CircularCoordinate& coordinate,
    const SparseDistanceMatrix& new_graph, const CircularCoordinateOptions& options,
    std::optional<CohomologySpace>* new_space = nullptr,
    const CohomologySpace* old_space = nullptr, core::pool::WorkerPool* pool = nullptr);

// The coordinate of a Unique continuation's class on the new graph; nothing
// for any other kind.
Result<std::optional<CircularCoordinate>> coordinate_from_continuation(
    const SparseDistanceMatrix& new_graph, const CohomologySpace& new_space,
    const cohomology::model::CohomologyContinuation& continuation,
    const CircularCoordinateOptions& options);

// Classes named by identity as positions in a space's canonical basis, given
// the positions of its classes; the first unknown identity fails with
// "circular continuation names an unknown new class".
Result<std::vector<CircularClassTerm>> basis_terms(
    const std::map<CohomologyClassId, std::uint64_t>& positions,
    std::span<const CohomologyRelationTerm> terms);

}  // namespace kyven::circular::api
