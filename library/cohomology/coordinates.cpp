/*
 * Converts between cocycles, coordinate vectors and subspaces of one space, refusing malformed
 * input before any algebra. A cocycle is reduced by the coboundaries and then solved against the
 * basis; the way back sums basis cocycles. Subspaces are kept as reduced rows written with class
 * ids, and are read back through the id lookup in the maps code. All of this relies on position k
 * meaning the same class in both `classes` and `basis`.
 */
#include "cohomology/maps.hpp"
#include "cohomology/model.hpp"
#include "zp/basis.hpp"

// The three ways of speaking about the cohomology of one space: cocycles as
// terms, coordinate vectors over the canonical basis, and subspaces. Every
// input is taken only in canonical form, so each has one accepted writing.
namespace kyven::cohomology::model {

// Cocycles that differ by a coboundary give the same coordinates, since the coboundary part is
// divided out first. A cochain outside the span of the basis after that step fails in
// target_coordinates.
Result<std::vector<CoordinatePair>> CohomologySpace::coordinates_of_cocycle(
    std::span<const CochainTerm> terms) const {
  // The strict comparison refuses repeated simplices as well as disorder.
  for (std::size_t k = 1; k < terms.size(); ++k) {
    if (!simplex_less(terms[k - 1].simplex, terms[k].simplex)) {
      return fail(Error::invalid_input("cohomology cocycle terms are not canonical"));
    }
  }
  // A d-simplex has d + 1 vertices, and coefficients run from 1 to the modulus less 1: modulo 5,
  // the values 1 to 4 pass while 0 and 5 are refused.
  for (const CochainTerm& term : terms) {
    if (term.simplex.size() != dimension + 1 || term.coefficient == 0 ||
        term.coefficient >= modulus) {
      return fail(Error::invalid_input("cohomology cocycle terms are not canonical"));
    }
  }
  SparseVector cochain;
  for (const CochainTerm& term : terms) {
    const auto position = simplices.find(term.simplex);
    if (!position) {
      return fail(Error::invalid_input("cohomology cocycle uses an inactive simplex"));
    }
    // Increasing terms of one width sit at increasing positions.
    cochain.push_back(*position, term.coefficient);
  }
  // This has to come before the solve, which knows only the class basis and would find a leftover
  // coboundary outside its span.
  zp::reduce_by_basis(cochain, coboundary_basis, modulus);
  auto coordinates = algebra::target_coordinates(cochain, basis, modulus);
  if (!coordinates) {
    return fail(coordinates.error());
  }
  return std::vector<CoordinatePair>(coordinates->begin(), coordinates->end());
}

Result<std::vector<CochainTerm>> CohomologySpace::cocycle_from_coordinates(
    std::span<const CoordinatePair> coordinates) const {
  auto combination = zp::canonical_vector(coordinates, classes.size(), modulus);
  if (!combination) {
    return fail(Error::invalid_input("cohomology class coordinates are not canonical"));
  }
  // Coefficients are summed modulo p: modulo 3, coordinates 1 and 2 over basis cocycles holding 1
  // and 2 at a shared simplex give 1 + 4 = 5, which is 2.
  SparseVector cochain;
  for (const Entry& entry : *combination) {
    cochain.add_scaled(basis[entry.index], entry.coefficient, modulus);
  }
  std::vector<CochainTerm> terms;
  terms.reserve(cochain.size());
  for (const Entry& entry : cochain) {
    const auto simplex = simplices[entry.index];
    terms.push_back(CochainTerm{{simplex.begin(), simplex.end()}, entry.coefficient});
  }
  return terms;
}

// Elimination makes the generators depend on the span alone, not on the vectors that were given.
// Modulo 3, the vectors 1 and 2 on the same class leave one generator with coefficient 1; an empty
// list gives the zero subspace.
Result<CohomologySubspace> CohomologySpace::subspace_from_coordinates(
    std::span<const std::vector<CoordinatePair>> vectors) const {
  std::vector<SparseVector> rows;
  rows.reserve(vectors.size());
  for (const auto& vector : vectors) {
    auto row = zp::canonical_vector(vector, classes.size(), modulus);
    if (!row) {
      return fail(Error::invalid_input("cohomology subspace coordinates are not canonical"));
    }
    rows.push_back(std::move(*row));
  }
  CohomologySubspace subspace;
  subspace.space_id = id;
  subspace.modulus = modulus;
  subspace.ambient_dimension = classes.size();
  for (const SparseVector& reduced : zp::rref(std::move(rows), modulus)) {
    CohomologySubspaceGenerator generator;
    for (const Entry& entry : reduced) {
      generator.terms.emplace_back(classes[entry.index].id, std::uint32_t{entry.coefficient});
    }
    subspace.generators.push_back(std::move(generator));
  }
  return subspace;
}

// The unit vectors are their own reduced basis.
CohomologySubspace CohomologySpace::full_subspace() const {
  CohomologySubspace subspace;
  subspace.space_id = id;
  subspace.modulus = modulus;
  subspace.ambient_dimension = classes.size();
  for (const CohomologyClass& cohomology_class : classes) {
    subspace.generators.push_back(CohomologySubspaceGenerator{{{cohomology_class.id, 1}}});
  }
  return subspace;
}

// Rows come back as the subspace lists them: generator_rows checks ids, ranges and order but
// eliminates nothing.
Result<std::vector<std::vector<CoordinatePair>>> CohomologySpace::subspace_coordinates(
    const CohomologySubspace& subspace) const {
  if (subspace.space_id != id || subspace.modulus != modulus ||
      subspace.ambient_dimension != classes.size()) {
    return fail(Error::invalid_input("cohomology subspace belongs to a different ambient space"));
  }
  auto rows = methods::generator_rows(*this, subspace);
  if (!rows) {
    return fail(rows.error());
  }
  std::vector<std::vector<CoordinatePair>> coordinates;
  coordinates.reserve(rows->size());
  for (const SparseVector& row : *rows) {
    coordinates.emplace_back(row.begin(), row.end());
  }
  return coordinates;
}

}  // namespace kyven::cohomology::model
