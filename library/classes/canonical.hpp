#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "classes/active_graph.hpp"
#include "classes/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"
#include "engine/index_map.hpp"
#include "engine/model.hpp"

// Canonical class spaces: one space per group of equal H1 bars, its basis in
// reduced row echelon form modulo vertex coboundaries, and the identities
// that name spaces and classes by that basis alone.
namespace kyven::classes::canonical {

// --- identities and orders ---

// SHA-256 over "kyven-h1-class-space-v1", the bar, p and the basis
// cocycles in basis order (scale, term count, terms).
IntervalGroupId group_id(const Bar& bar, std::uint32_t modulus, std::span<const Cocycle> basis);

// SHA-256 over "kyven-h1-basis-class-v1", the space's id, the class's
// position in the basis, the cocycle's scale and its terms.
BasisClassId basis_class_id(const IntervalGroupId& group, std::uint64_t index,
                            const Cocycle& cocycle);

// The same two identities, of classes' cocycles, with every cocycle read at
// the one scale given in place of its own: an atlas names its spaces at new weights without copying
// their terms.
IntervalGroupId group_id(const Bar& bar, std::uint32_t modulus,
                         std::span<const PersistentClass> basis, double scale);
BasisClassId basis_class_id(const IntervalGroupId& group, std::uint64_t index,
                            const Cocycle& cocycle, double scale);

// Birth vertex lists lexicographically (a prefix first); on a tie a pair
// with death vertices comes before one without, and two with death vertices
// compare those lexicographically. The values take no part.
std::strong_ordering critical_pair_order(const CriticalPair& a, const CriticalPair& b);

// Birth, then death (total order of floats), then the id's bytes; the
// dimension takes no part.
std::strong_ordering space_order(const PersistentClassSpace& a, const PersistentClassSpace& b);

// --- canonical cocycles and spaces ---

// Sums of coefficients per edge (u, v), u < v.
using EdgeSums = engine::EdgeMap<std::uint64_t>;

// The canonical terms of a map of edge sums over Z/p: the sums reduced mod p,
// zeros dropped, sorted by (u, v), scaled so that the first coefficient is 1.
// InvalidInput "H1 reduction produced an empty representative" when nothing
// is left.
Result<std::vector<CocycleTerm>> normalize_map(const EdgeSums& map, std::uint32_t modulus);

// The canonical basis of the span, modulo vertex coboundaries on the active
// graph, of cocycles sharing one scale and the modulus p: the reduced row
// echelon form of their values off a breadth-first spanning forest, one
// cocycle per row in pivot order. It depends only on the space the cocycles
// span. InvalidInput when they do not share the field and scale, or when
// they are dependent (a coboundary among them).
Result<std::vector<Cocycle>> canonical_space_basis(const distances::SparseDistanceMatrix& graph,
                                                   std::uint32_t modulus,
                                                   std::span<const Cocycle> cocycles);

// The same on an active graph at the cocycles' scale (the forest is the
// active graph's, built once for all its cocycles).
Result<std::vector<Cocycle>> canonical_space_basis(ActiveGraph& active, std::uint32_t modulus,
                                                   std::span<const Cocycle> cocycles);

// The class spaces of the raw H1 classes of one reduction (in any order) of
// the graph over Z/p: each representative made canonical and validated, the
// classes grouped by bar, each group given its canonical basis, identities
// and provenance; spaces in space order. The work of different scales runs
// on the pool when one is given; the result is the same without. Polls the
// call's cancellation by raising a stop (core/stop.hpp) for the caller's
// guard.
Result<std::vector<PersistentClassSpace>> canonical_spaces(
    const distances::SparseDistanceMatrix& graph, std::uint32_t modulus,
    std::vector<engine::RawH1Class> raw, core::pool::WorkerPool* pool = nullptr);

}  // namespace kyven::classes::canonical
