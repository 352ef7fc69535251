#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "zp/basis.hpp"

// How the H1 classes of two versions of a graph relate: for each old and new
// class space whose intervals share a scale, the combinations of their
// classes that agree, modulo vertex coboundaries, on the edges both graphs
// hold at that scale.
namespace kyven::classes {

// One class of a combination with its coefficient in 1..p - 1.
struct CorrespondenceTerm {
  BasisClassId class_id;
  std::uint32_t coefficient = 0;

  friend auto operator<=>(const CorrespondenceTerm&, const CorrespondenceTerm&) = default;
};

// One relation: a nonzero combination of old classes and one of new classes
// whose restrictions to the common edges are the same class. Each side is
// ordered by class id bytes, then coefficient, a class at most once.
struct CorrespondenceVector {
  std::vector<CorrespondenceTerm> old_terms;
  std::vector<CorrespondenceTerm> new_terms;

  friend bool operator==(const CorrespondenceVector&, const CorrespondenceVector&) = default;
};

// One related pair of spaces compared at their common scale.
struct ClassCorrespondence {
  IntervalGroupId old_space;
  IntervalGroupId new_space;
  double scale = 0.0;
  std::uint64_t old_basis_size = 0;
  std::uint64_t new_basis_size = 0;
  // The ranks of each side's classes restricted to the common edges.
  std::uint64_t old_image_vectors = 0;
  std::uint64_t new_image_vectors = 0;
  std::uint64_t correspondence_vectors = 0;
  // At least one.
  std::vector<CorrespondenceVector> vectors;

  friend bool operator==(const ClassCorrespondence&, const ClassCorrespondence&) = default;
};

}  // namespace kyven::classes

namespace kyven::classes::correspondence {

// Rows over the common edges and combinations over a space's classes alike
// are sparse vectors over Z/p: a space of large multiplicity costs what its
// nonzero entries cost, never classes squared or edges times classes.
using zp::SparseVector;
// One independent restricted class: the combination of the space's classes
// (by basis position) that gives it, and the image it gives, reduced so that
// its pivot (its smallest coordinate) holds 1.
using zp::ImageVector;

// An edge u < v that both graphs hold at the common scale; its coordinate is
// its position in the common edge list.
struct Edge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;

  friend bool operator==(const Edge&, const Edge&) = default;
};

// The relations between the classes of the old and the new spaces, one
// correspondence per related pair, ordered by old space id, new space id,
// then scale. Graphs of different vertex counts have none. InvalidInput when
// a class's field is not Z/modulus or the modulus is not one that classes are
// computed over (a prime below 32768).
Result<std::vector<ClassCorrespondence>> class_correspondences(
    const distances::SparseDistanceMatrix& old_graph,
    std::span<const PersistentClassSpace> old_spaces,
    const distances::SparseDistanceMatrix& new_graph,
    std::span<const PersistentClassSpace> new_spaces, std::uint32_t modulus);

// The old graph's edges, in its edge order, whose distance is at most the
// scale in both graphs.
std::vector<Edge> common_edges(const distances::SparseDistanceMatrix& old_graph,
                               const distances::SparseDistanceMatrix& new_graph, double scale);

// Each class's cocycle restricted to the common edges, less the coboundary of
// its potentials along the breadth-first forest of the common graph: zero on
// the forest, the same for cocycles that differ by a vertex coboundary, and
// empty exactly when the restriction is one.
Result<std::vector<SparseVector>> restricted_rows(std::uint64_t vertex_count,
                                                  std::span<const Edge> common,
                                                  std::span<const PersistentClass> classes,
                                                  std::uint32_t modulus);

// The rows reduced to an independent set, in increasing pivot order, each
// with the combination of the rows that gives it; as many as the rows' rank.
Result<std::vector<ImageVector>> independent_image(std::span<const SparseVector> rows,
                                                   std::uint32_t modulus);

// A basis of the common part of the two images: one (old combination, new
// combination) pair per free column of [old images | -new images], in
// increasing column order, each side a combination of its space's classes;
// a pair with an empty side is left out.
Result<std::vector<std::pair<SparseVector, SparseVector>>> image_intersection(
    std::span<const ImageVector> old_images, std::span<const ImageVector> new_images,
    std::uint32_t modulus);

// Σ coefficient(j) · combination of vector j over the first
// min(vectors, coefficients) of each.
SparseVector combine_image(std::span<const ImageVector> images, const SparseVector& coefficients,
                           std::uint32_t modulus);

// The combination as terms of the space's classes, ordered by class id, then
// coefficient.
std::vector<CorrespondenceTerm> terms(std::span<const PersistentClass> classes,
                                      const SparseVector& combination);

}  // namespace kyven::classes::correspondence
