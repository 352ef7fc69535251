#include "cohomology/algebra.hpp"
#include "cohomology/maps.hpp"
#include "cohomology/model.hpp"

// The three ways of speaking about the cohomology of one space: cocycles as
// terms, coordinate vectors over the canonical basis, and subspaces. Every
// input is taken only in canonical form, so each has one accepted writing.
namespace kyven::cohomology::model {

Result<std::vector<CoordinatePair>> CohomologySpace::coordinates_of_cocycle(
    std::span<const CochainTerm> terms) const {
  for (std::size_t k = 1; k < terms.size(); ++k) {
    if (!simplex_less(terms[k - 1].simplex, terms[k].simplex)) {
      return fail(Error::invalid_input("cohomology cocycle terms are not canonical"));
    }
  }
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
  algebra::reduce_by_basis(cochain, coboundary_basis, modulus);
  auto coordinates = algebra::coordinates_in_basis(cochain, basis, modulus);
  if (!coordinates) {
    return fail(coordinates.error());
  }
  return algebra::pairs_of(*coordinates);
}

Result<std::vector<CochainTerm>> CohomologySpace::cocycle_from_coordinates(
    std::span<const CoordinatePair> coordinates) const {
  auto combination = algebra::checked_coordinate_vector(
      coordinates, classes.size(), modulus, "cohomology class coordinates are not canonical");
  if (!combination) {
    return fail(combination.error());
  }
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

Result<CohomologySubspace> CohomologySpace::subspace_from_coordinates(
    std::span<const std::vector<CoordinatePair>> vectors) const {
  std::vector<SparseVector> rows;
  rows.reserve(vectors.size());
  for (const auto& vector : vectors) {
    auto row = algebra::checked_coordinate_vector(vector, classes.size(), modulus,
                                                  "cohomology subspace coordinates are not canonical");
    if (!row) {
      return fail(row.error());
    }
    rows.push_back(std::move(*row));
  }
  CohomologySubspace subspace;
  subspace.space_id = id;
  subspace.modulus = modulus;
  subspace.ambient_dimension = classes.size();
  for (const SparseVector& reduced : algebra::rref(std::move(rows), modulus)) {
    CohomologySubspaceGenerator generator;
    for (const Entry& entry : reduced) {
      generator.terms.emplace_back(classes[entry.index].id, entry.coefficient);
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
    coordinates.push_back(algebra::pairs_of(row));
  }
  return coordinates;
}

}  // namespace kyven::cohomology::model
