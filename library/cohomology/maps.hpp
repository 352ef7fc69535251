#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cohomology/model.hpp"
#include "distances/sparse.hpp"

// The steps that the restriction, the relation and the continuation share.
namespace kyven::cohomology {

namespace algebra {

using model::CohomologyClass;
using model::CohomologyClassId;
using model::CohomologyContinuation;
using model::CohomologyContinuationKind;
using model::CohomologyRelationTerm;
using model::CohomologySpace;
using model::SparseVector;

// Each canonical cocycle of `from`, in basis order, carried onto the
// simplices of `onto` (entries on simplices that `onto` lacks are dropped)
// and reduced modulo the coboundaries of `onto`.
std::vector<SparseVector> restricted_rows(const CohomologySpace& from, const CohomologySpace& onto);

// The coordinates of a restricted cocycle in a target space's reduced basis,
// or InvalidInput "restricted cocycle is outside the target cohomology
// basis".
Result<SparseVector> target_coordinates(const SparseVector& vector,
                                        std::span<const SparseVector> basis, std::uint64_t p);

// (id of class k, coefficient) for each entry (k, coefficient).
std::vector<CohomologyRelationTerm> relation_terms(std::span<const CohomologyClass> classes,
                                                   const SparseVector& coordinates);

// Each class identity with its position in the list.
std::map<CohomologyClassId, std::uint64_t> basis_positions(std::span<const CohomologyClass> classes);

// The sum over (k, c) of c times the new part of relation vector k: its
// entries from index a on, lowered by a.
SparseVector combine_relation_new(const SparseVector& coefficients,
                                  std::span<const SparseVector> relation_vectors, std::uint64_t a,
                                  std::uint64_t p);

CohomologyContinuation continuation_result(const CohomologySpace& old_space,
                                           const CohomologySpace& new_space, SparseVector x,
                                           CohomologyContinuationKind kind, SparseVector y,
                                           std::vector<SparseVector> ambiguity);

}  // namespace algebra

namespace methods {

using model::CohomologyClassId;
using model::CohomologyMapColumn;
using model::CohomologySpace;
using model::CohomologySubspace;
using model::SparseVector;

// One vector per column with coefficient c at positions[id] for each term
// (id, c); nothing when a term names an id the map lacks.
std::optional<std::vector<SparseVector>> image_rows(
    std::span<const CohomologyMapColumn> columns,
    const std::map<CohomologyClassId, std::uint64_t>& positions);

// The generators of a subspace as coordinate vectors over the space's
// classes. Only canonical terms are taken: every class known ("cohomology
// subspace names an unknown class"), positions strictly increasing and every
// coefficient in 1..p-1 ("cohomology subspace coordinates are not
// canonical").
Result<std::vector<SparseVector>> generator_rows(const CohomologySpace& space,
                                                 const CohomologySubspace& subspace);

// The checks of every map between two spaces, in order: each space was
// computed from the graph given with it (the same vertex count and active
// graph digest at its scale; else "cohomology space is bound to a different
// active graph"), then the two share one vertex set, dimension, scale bit
// pattern and field (else InvalidInput `incompatible`).
Result<void> check_spaces(const distances::SparseDistanceMatrix& first_graph,
                          const CohomologySpace& first,
                          const distances::SparseDistanceMatrix& second_graph,
                          const CohomologySpace& second, std::string_view incompatible);

}  // namespace methods

}  // namespace kyven::cohomology
