/*
 * Finds which classes of two spaces agree on the complex of the edges active in both graphs. Once
 * the spaces are checked against their graphs, the common complex is built, the cocycles of both
 * spaces are restricted to it modulo its coboundaries, and the two row lists feed the eliminations
 * that give the ranks and the related pairs. Rows stay in class order throughout, which lets a
 * coordinate be turned back into a class identity.
 */
#include "cohomology/api.hpp"
#include "cohomology/complex.hpp"
#include "cohomology/digest.hpp"
#include "cohomology/graph.hpp"
#include "cohomology/maps.hpp"
#include "core/stop.hpp"
#include "zp/basis.hpp"

namespace kyven::cohomology::api {

using model::CohomologyRelationVector;
using model::SparseVector;

namespace {

Result<CohomologyRelation> relate(const SparseDistanceMatrix& old_graph,
                                  const CohomologySpace& old_space,
                                  const SparseDistanceMatrix& new_graph,
                                  const CohomologySpace& new_space,
                                  const CohomologyLimits& limits) {
  // This check comes first because n, d, scale and p below are read from the old side alone and
  // stand for both sides.
  if (auto checked = methods::check_spaces(
          old_graph, old_space, new_graph, new_space,
          "cohomology relation requires one vertex set, dimension, scale, and field");
      !checked) {
    return fail(checked.error());
  }
  const std::uint64_t n = old_graph.n;
  const std::uint64_t d = old_space.dimension;
  const double scale = old_space.scale;
  const std::uint64_t p = old_space.modulus;

  // Classes are compared on the complex of the edges active in both graphs;
  // of its space only the simplices and the coboundaries are used.
  std::vector<SparseVector> old_rows;
  std::vector<SparseVector> new_rows;
  {
    // The common space lives only in this block, so its simplices and coboundaries are freed
    // before the eliminations start.
    auto complex = complex::ActiveComplex::build(
        n, d, graph::common_active_edges(old_graph, new_graph, scale), limits);
    if (!complex) {
      return fail(complex.error());
    }
    auto common = complex::space_from_complex(std::move(*complex), n, d, old_space.modulus,
                                              digest::common_graph_digest(old_graph, new_graph, scale),
                                              scale, limits);
    if (!common) {
      return fail(common.error());
    }
    old_rows = algebra::restricted_rows(old_space, *common);
    new_rows = algebra::restricted_rows(new_space, *common);
  }

  CohomologyRelation relation;
  relation.old_id = old_space.id;
  relation.new_id = new_space.id;
  relation.dimension = d;
  relation.scale = scale;
  relation.modulus = old_space.modulus;
  relation.old_rank = old_space.classes.size();
  relation.new_rank = new_space.classes.size();
  relation.old_image_rank = zp::rref(old_rows, p).size();
  relation.new_image_rank = zp::rref(new_rows, p).size();
  // The kernel is what the image leaves over: 3 old classes whose rows have rank 2 give a kernel
  // of rank 1. There is one row per class, so the difference cannot wrap.
  relation.old_kernel_rank = relation.old_rank - relation.old_image_rank;
  relation.new_kernel_rank = relation.new_rank - relation.new_image_rank;
  // The two parts of a pair are coefficients over the old and the new rows that give the same
  // restricted class. With old rows r0 and r1 and a new row r0 + r1, old (1, 1) is related to new
  // (1).
  for (auto& [old_part, new_part] : zp::image_intersection(old_rows, new_rows, p)) {
    relation.vectors.push_back(
        CohomologyRelationVector{algebra::relation_terms(old_space.classes, old_part),
                                 algebra::relation_terms(new_space.classes, new_part)});
  }
  relation.relation_rank = relation.vectors.size();
  return relation;
}

}  // namespace

// The limits bound the common complex built here; the two given spaces are not measured against
// them.
Result<CohomologyRelation> cohomology_relation(const SparseDistanceMatrix& old_graph,
                                               const CohomologySpace& old_space,
                                               const SparseDistanceMatrix& new_graph,
                                               const CohomologySpace& new_space,
                                               const CohomologyLimits& limits) {
  // The eliminations poll the call's cancellation with no Result to give.
  return core::stop::guard(
      [&] { return relate(old_graph, old_space, new_graph, new_space, limits); });
}

}  // namespace kyven::cohomology::api
