/*
 * Builds the linear map that takes classes of a larger active complex to a smaller one, and
 * answers questions about its image. Each source cocycle is carried onto the target's simplices
 * and solved for in the target basis, which gives one column per source class with the target
 * classes named by identity. The queries start from those stored columns: they number the
 * identities and eliminate over the field, so they need neither graph, and the membership test
 * needs no space either.
 */
#include <algorithm>

#include "bytes/model.hpp"
#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "cohomology/maps.hpp"
#include "core/stop.hpp"
#include "zp/basis.hpp"

namespace kyven::cohomology {

using model::CohomologyClassId;
using model::CohomologyMapColumn;
using model::CohomologySubspace;
using model::SparseVector;

namespace {

Result<model::CohomologyRestriction> restrict_space(
    const api::SparseDistanceMatrix& source_graph, const api::CohomologySpace& source,
    const api::SparseDistanceMatrix& target_graph, const api::CohomologySpace& target) {
  if (auto checked = methods::check_spaces(
          source_graph, source, target_graph, target,
          "cohomology restriction requires one vertex set, dimension, scale, and field");
      !checked) {
    return fail(checked.error());
  }
  // Every edge active in the target must be active in the source too, or a target simplex could be
  // missing there and a restricted cocycle need not be a cocycle. At scale 1.0, an edge of length
  // 0.8 in the target and 1.5 in the source is refused.
  bool subcomplex = true;
  graph::for_each_active_edge(target_graph, target.scale, [&](std::uint64_t i, std::uint64_t j) {
    subcomplex = subcomplex && source_graph.get(i, j) <= source.scale;
  });
  if (!subcomplex) {
    return fail(Error::invalid_input("cohomology restriction target is not an active subcomplex"));
  }

  const std::uint64_t p = source.modulus;
  std::vector<SparseVector> coordinates;
  coordinates.reserve(source.basis.size());
  for (const SparseVector& row : algebra::restricted_rows(source, target)) {
    auto found = algebra::target_coordinates(row, target.basis, p);
    if (!found) {
      return fail(found.error());
    }
    coordinates.push_back(std::move(*found));
  }

  model::CohomologyRestriction restriction;
  restriction.source_id = source.id;
  restriction.target_id = target.id;
  restriction.dimension = source.dimension;
  restriction.scale = source.scale;
  restriction.modulus = source.modulus;
  // The coordinate vectors are the images of the source classes, so their rank is the dimension of
  // the image: images (1, 0) and (2, 0) give rank 1.
  restriction.image_rank = zp::rref(coordinates, p).size();
  // A column is stored even when it has no terms, so that column i still belongs to source class
  // i.
  for (std::uint64_t i = 0; i < coordinates.size(); ++i) {
    CohomologyMapColumn column;
    column.source = source.classes[i].id;
    for (const zp::Term& term : coordinates[i]) {
      const auto [k, c] = bytes::fields_of(term);
      column.terms.emplace_back(target.classes[k].id, c);
    }
    restriction.columns.push_back(std::move(column));
  }
  return restriction;
}

}  // namespace

Result<model::CohomologyRestriction> api::cohomology_restriction(
    const SparseDistanceMatrix& source_graph, const CohomologySpace& source,
    const SparseDistanceMatrix& target_graph, const CohomologySpace& target) {
  // The eliminations poll the call's cancellation with no Result to give.
  return core::stop::guard(
      [&] { return restrict_space(source_graph, source, target_graph, target); });
}

namespace model {

bool CohomologyRestriction::image_contains(const CohomologyClassId& class_id) const {
  // The numbering covers just the asked class and the classes named in the columns, so the target
  // space is not needed. A class that no column names gets a position of its own, cannot be
  // reduced away, and so gives false.
  std::vector<CohomologyClassId> ids{class_id};
  for (const CohomologyMapColumn& column : columns) {
    for (const auto& term : column.terms) {
      ids.push_back(term.first);
    }
  }
  std::sort(ids.begin(), ids.end());
  // Only neighbours are compared, so the sort must come first; each identity then gets one
  // position, however many columns name it.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<CohomologyClassId, std::uint64_t> numbering;
  for (std::uint64_t k = 0; k < ids.size(); ++k) {
    numbering.emplace(ids[k], k);
  }
  // Every identity in the columns has been numbered, so there is always a value to dereference
  // here.
  const auto image = zp::rref(*methods::image_rows(columns, numbering), modulus);
  SparseVector wanted{{numbering.at(class_id), 1}};
  // The class lies in the image exactly when nothing is left of it. If the only column is A + B,
  // then A alone leaves a remainder; with a second column B it reduces to zero.
  zp::reduce_by_basis(wanted, image, modulus);
  return wanted.empty();
}

Result<std::uint64_t> CohomologyRestriction::image_intersection_rank(
    const CohomologySpace& target, const CohomologySubspace& subspace) const {
  // Positions and ranks can be compared only when the map, the space and the subspace share one
  // target, field and number of classes.
  if (target_id != target.id || subspace.space_id != target.id || modulus != target.modulus ||
      target.modulus != subspace.modulus ||
      subspace.ambient_dimension != target.classes.size()) {
    return fail(
        Error::invalid_input("cohomology subspace belongs to a different restriction target"));
  }
  auto image = methods::image_rows(columns, algebra::basis_positions(target.classes));
  if (!image) {
    return fail(
        Error::invalid_input("cohomology subspace belongs to a different restriction target"));
  }
  auto generators = methods::generator_rows(target, subspace);
  if (!generators) {
    return fail(generators.error());
  }
  // The generators' own rank, not their number: a subspace that reaches us
  // unreduced, with dependent generators, still gives the true dimension.
  const std::uint64_t g = zp::rref(*generators, modulus).size();
  const std::uint64_t e = zp::rref(*image, modulus).size();
  // The image and the generators are moved from here on, so both of their ranks have to be taken
  // before this step.
  std::vector<SparseVector> both = std::move(*image);
  both.insert(both.end(), std::make_move_iterator(generators->begin()),
              std::make_move_iterator(generators->end()));
  const std::uint64_t d = zp::rref(std::move(both), modulus).size();
  if (g + e < d) {
    return fail(Error::invalid_input("cohomology intersection rank is invalid"));
  }
  // The intersection has the rank of both parts less that of their sum: g = 2, e = 2 and d = 3
  // give 1. The test above keeps this unsigned subtraction from wrapping.
  return g + e - d;
}

}  // namespace model

}  // namespace kyven::cohomology
