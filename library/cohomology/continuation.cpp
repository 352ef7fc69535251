/*
 * Carries one nonzero class of an old cohomology space through a linear relation into a new space
 * and reports whether the answer is missing, zero, unique or ambiguous. The public call only wraps
 * the solver in a stop guard. The solver checks that the relation fits both spaces, turns class
 * ids into positions, looks for a combination of relation vectors whose old part is the input, and
 * reads the answer off that combination's new part. Combinations with a zero old part then measure
 * the freedom left in the answer.
 */
#include <tuple>

#include "cohomology/api.hpp"
#include "cohomology/maps.hpp"
#include "core/stop.hpp"
#include "zp/basis.hpp"

namespace kyven::cohomology::api {

using model::CohomologyContinuationKind;
using model::Entry;
using model::SparseVector;

namespace {

Result<CohomologyContinuation> continue_class(const CohomologySpace& old_space,
                                              const CohomologySpace& new_space,
                                              const CohomologyRelation& relation,
                                              std::span<const CoordinatePair> input) {
  // The ranks must match because the class counts serve below as row counts and as the offset
  // between old and new positions.
  if (relation.old_id != old_space.id || relation.new_id != new_space.id ||
      relation.old_rank != old_space.classes.size() ||
      relation.new_rank != new_space.classes.size() || relation.modulus != old_space.modulus ||
      old_space.modulus != new_space.modulus) {
    return fail(Error::invalid_input("cohomology continuation relation belongs to different spaces"));
  }
  const std::uint64_t a = old_space.classes.size();
  const std::uint64_t p = old_space.modulus;
  auto x = zp::canonical_vector(input, a, p);
  if (!x) {
    return fail(Error::invalid_input("cohomology continuation coordinates are not canonical"));
  }
  // Zero is refused because the empty combination already solves it, so the outcome would say
  // nothing about an old class.
  if (x->empty()) {
    return fail(Error::invalid_input("cohomology continuation needs a nonzero old class"));
  }

  // The relation vectors over the a old and then the new class positions.
  const auto old_positions = algebra::basis_positions(old_space.classes);
  const auto new_positions = algebra::basis_positions(new_space.classes);
  const std::uint64_t r = relation.vectors.size();
  std::vector<SparseVector> vectors;
  vectors.reserve(r);
  for (const auto& vector : relation.vectors) {
    // Old position k sits at index k and new position k at a + k, so with a = 3 the new position 1
    // is index 4. Terms are placed with set, so their order in the relation does not matter.
    SparseVector v;
    for (const auto& [terms, positions, offset] :
         {std::tuple{&vector.old_terms, &old_positions, std::uint64_t{0}},
          std::tuple{&vector.new_terms, &new_positions, a}}) {
      for (const auto& term : *terms) {
        const auto found = positions->find(term.class_id);
        if (found == positions->end()) {
          return fail(
              Error::invalid_input("cohomology continuation relation belongs to different spaces"));
        }
        v.set(offset + found->second, term.coefficient);
      }
    }
    vectors.push_back(std::move(v));
  }

  // Row i of M holds old class i's coefficient in each relation vector.
  std::vector<SparseVector> old_parts(a);
  // Going through k upwards appends to each row in increasing column order.
  for (std::uint64_t k = 0; k < r; ++k) {
    for (const Entry& entry : vectors[k]) {
      if (entry.index < a) {
        old_parts[entry.index].push_back(k, entry.coefficient);
      }
    }
  }

  // Solve M c = x: the augmented column is r.
  std::vector<SparseVector> augmented = old_parts;
  // The indices of x are below a, so each one names a row, and r lies beyond the columns 0 to r -
  // 1, so the append keeps the row sorted.
  for (const Entry& entry : *x) {
    augmented[entry.index].push_back(r, entry.coefficient);
  }
  const auto reduced = zp::rref(std::move(augmented), p);
  // A pivot in the augmented column reads 0 = 1: no combination of the relation vectors has x as
  // its old part.
  for (const SparseVector& row : reduced) {
    if (row.pivot() == r) {
      return algebra::continuation_result(old_space, new_space, std::move(*x),
                                          CohomologyContinuationKind::NoExtension, {}, {});
    }
  }
  // Free unknowns are left at 0, so each pivot unknown equals its row's augmented value. Modulo 3,
  // the single equation 2c = 1 reduces to c = 2, and a relation vector with new coefficient 1 then
  // gives y0 the coefficient 2.
  SparseVector particular;
  for (const SparseVector& row : reduced) {
    if (const std::uint32_t value = row.get(r); value != 0) {
      particular.push_back(row.pivot(), value);
    }
  }
  SparseVector y0 = algebra::combine_relation_new(particular, vectors, a, p);

  // The new classes related to the zero old class.
  std::vector<SparseVector> kernel;
  // Two solutions differ by a null vector of M, so the new parts of the null vectors span the
  // whole difference between possible answers.
  for (const SparseVector& n : zp::nullspace(std::move(old_parts), r, p)) {
    kernel.push_back(algebra::combine_relation_new(n, vectors, a, p));
  }
  auto ambiguity = zp::rref(std::move(kernel), p);

  // Ambiguity is tested before an empty y0, because a zero particular answer still has nonzero
  // alternatives when the span is not zero.
  CohomologyContinuationKind kind = CohomologyContinuationKind::Unique;
  if (!ambiguity.empty()) {
    kind = CohomologyContinuationKind::Ambiguous;
  } else if (y0.empty()) {
    kind = CohomologyContinuationKind::NoNonzeroContinuation;
  }
  return algebra::continuation_result(old_space, new_space, std::move(*x), kind, std::move(y0),
                                      std::move(ambiguity));
}

}  // namespace

Result<CohomologyContinuation> cohomology_continuation(const CohomologySpace& old_space,
                                                       const CohomologySpace& new_space,
                                                       const CohomologyRelation& relation,
                                                       std::span<const CoordinatePair> input) {
  // The eliminations poll the call's cancellation with no Result to give.
  return core::stop::guard(
      [&] { return continue_class(old_space, new_space, relation, input); });
}

}  // namespace kyven::cohomology::api
