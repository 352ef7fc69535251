#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bytes/model.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "zp/vector.hpp"

// The values of fixed-scale cohomology over Z/p: limits, simplices, spaces
// with their canonical bases and identities, subspaces, and the maps between
// the spaces of two graphs. Every value owns its data and refers back to no
// graph or space except through identities.
namespace kyven::cohomology::model {

// One stored coefficient, and equally one (position, coefficient) pair of a
// coordinate vector over a canonical basis.
using Entry = zp::Term;
using CoordinatePair = zp::Term;
using zp::SparseVector;

// The size limits of one cohomology computation; every caller passes these
// values, none of which is a user option.
struct CohomologyLimits {
  std::uint64_t max_vertices = 1000000;
  std::uint64_t max_simplices = 20000000;
  // (d + 1) × |d-simplices| + (d + 2) × |(d + 1)-simplices|.
  std::uint64_t max_incidences = 200000000;
  std::uint64_t max_dimension = 8;

  friend bool operator==(const CohomologyLimits&, const CohomologyLimits&) = default;
};

// A vertex as a simplex list stores it. A computation's vertex count is far
// below 2^32 (ActiveComplex::build refuses more), and the lists of the top
// dimension are the bulk of its memory, so 32 bits halve them.
using Vertex = std::uint32_t;

// Lexicographic order of vertex lists; on an equal common prefix the
// shorter list comes first. Inline: sorts and searches call it per step.
template <class A, class B>
bool simplex_less(std::span<const A> a, std::span<const B> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}
inline bool simplex_less(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  return simplex_less<std::uint64_t, std::uint64_t>(a, b);
}

// The simplices of one dimension, each a strictly increasing vertex list of
// width (dimension + 1), kept in canonical order: lexicographic by vertex
// list. A simplex's position in the list is its index. The lists sit end to
// end in one array of Id.
template <class Id>
class BasicSimplexList {
 public:
  BasicSimplexList() = default;
  explicit BasicSimplexList(std::uint64_t width) : width_(width) {}

  std::uint64_t width() const { return width_; }
  std::uint64_t size() const { return vertices_.size() / width_; }
  bool empty() const { return vertices_.empty(); }
  std::span<const Id> operator[](std::uint64_t index) const {
    return {vertices_.data() + index * width_, width_};
  }
  // Appends a simplex of the list's width; every vertex must fit in Id.
  template <class Other>
  void push_back(std::span<const Other> simplex) {
    if constexpr (std::is_same_v<Other, Id>) {
      vertices_.insert(vertices_.end(), simplex.begin(), simplex.end());
    } else {
      for (const Other vertex : simplex) {
        vertices_.push_back(static_cast<Id>(vertex));
      }
    }
  }
  // Appends the simplex of a listed simplex's vertices followed by one more.
  void push_back(std::span<const Id> prefix, Id last) {
    vertices_.insert(vertices_.end(), prefix.begin(), prefix.end());
    vertices_.push_back(last);
  }
  void push_back(std::span<const std::uint32_t> simplex) { push_back<std::uint32_t>(simplex); }
  void push_back(std::span<const std::uint64_t> simplex) { push_back<std::uint64_t>(simplex); }
  const std::vector<Id>& vertices() const { return vertices_; }
  // Room for count simplices in all.
  void reserve(std::uint64_t count) { vertices_.reserve(count * width_); }
  // Room for count more simplices, the list grown through the memory gate
  // (core::memory::make_room): for a list that grows with a computation.
  void make_room(std::uint64_t count, std::string_view what) {
    core::memory::make_room(vertices_, count * width_, what);
  }
  // Appends the simplices of a list of the same width.
  void append(const BasicSimplexList& other) {
    vertices_.insert(vertices_.end(), other.vertices_.begin(), other.vertices_.end());
  }

  // The index of the simplex, found by binary search in the canonical order;
  // nothing for a list of another width or a simplex that is not listed.
  template <class Other>
  std::optional<std::uint64_t> find(std::span<const Other> simplex) const {
    if (simplex.size() != width_) {
      return std::nullopt;
    }
    std::uint64_t low = 0;
    std::uint64_t high = size();
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (simplex_less((*this)[middle], simplex)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < size() && std::ranges::equal((*this)[low], simplex)) {
      return low;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> find(std::span<const std::uint32_t> simplex) const {
    return find<std::uint32_t>(simplex);
  }
  std::optional<std::uint64_t> find(std::span<const std::uint64_t> simplex) const {
    return find<std::uint64_t>(simplex);
  }

  friend bool operator==(const BasicSimplexList&, const BasicSimplexList&) = default;

 private:
  std::uint64_t width_ = 1;
  std::vector<Id> vertices_;
};

// A computation's simplex lists, of 32-bit vertices.
using SimplexList = BasicSimplexList<Vertex>;
// Lists of vertex labels a caller chooses, which may take every 64-bit value.
using LabelSimplexList = BasicSimplexList<std::uint64_t>;

// One term of a cochain: a simplex and its coefficient in 1..p-1.
struct CochainTerm {
  std::vector<std::uint64_t> simplex;
  std::uint32_t coefficient = 0;

  friend bool operator==(const CochainTerm&, const CochainTerm&) = default;
};

// SHA-256 identities, compared bytewise, shown as 64 lowercase hex digits.
using CohomologySpaceId = bytes::Digest;
using CohomologyClassId = bytes::Digest;

// One class of a canonical basis.
struct CohomologyClass {
  CohomologyClassId id;
  std::uint64_t index = 0;
  // The canonical representative cocycle, in canonical simplex order.
  std::vector<CochainTerm> terms;

  friend bool operator==(const CohomologyClass&, const CohomologyClass&) = default;
};

struct CohomologySubspace;

// Classes named by identity with their coefficients, by increasing class
// position.
using ClassTerms = std::vector<std::pair<CohomologyClassId, std::uint32_t>>;

// H^d over Z/p of the clique complex of a graph's active edges at one scale,
// with its canonical basis: the reduced basis of the cocycles that vanish at
// every pivot of the coboundary basis. Immutable once built.
struct CohomologySpace {
  std::uint64_t vertex_count = 0;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
  bytes::Digest active_graph_digest;
  CohomologySpaceId id;
  // Simplices of each dimension 0 to d + 1.
  std::vector<std::uint64_t> simplex_counts;
  // The d-simplices; cochains are indexed by position here.
  SimplexList simplices;
  // Reduced basis of the d-coboundaries (empty for d = 0).
  std::vector<SparseVector> coboundary_basis;
  std::vector<SparseVector> basis;
  std::vector<CohomologyClass> classes;

  // The coordinates in the canonical basis of the class of a cocycle given
  // in canonical form.
  Result<std::vector<CoordinatePair>> coordinates_of_cocycle(
      std::span<const CochainTerm> terms) const;
  // The canonical representative of a combination of classes.
  Result<std::vector<CochainTerm>> cocycle_from_coordinates(
      std::span<const CoordinatePair> coordinates) const;
  // The subspace spanned by coordinate vectors.
  Result<CohomologySubspace> subspace_from_coordinates(
      std::span<const std::vector<CoordinatePair>> vectors) const;
  // The subspace spanned by every class.
  CohomologySubspace full_subspace() const;
  // One coordinate vector per generator of a subspace of this space.
  Result<std::vector<std::vector<CoordinatePair>>> subspace_coordinates(
      const CohomologySubspace& subspace) const;

  friend bool operator==(const CohomologySpace&, const CohomologySpace&) = default;
};

struct CohomologySubspaceGenerator {
  ClassTerms terms;

  friend bool operator==(const CohomologySubspaceGenerator&,
                         const CohomologySubspaceGenerator&) = default;
};

// A subspace of one space's cohomology; its generators are the reduced basis
// of the subspace in the coordinates of the canonical basis, naming classes
// by identity so that it can be kept and checked against its space.
struct CohomologySubspace {
  CohomologySpaceId space_id;
  std::uint32_t modulus = 2;
  std::uint64_t ambient_dimension = 0;
  std::vector<CohomologySubspaceGenerator> generators;

  friend bool operator==(const CohomologySubspace&, const CohomologySubspace&) = default;
};

// The image of one source class as a combination of target classes.
struct CohomologyMapColumn {
  CohomologyClassId source;
  ClassTerms terms;

  friend bool operator==(const CohomologyMapColumn&, const CohomologyMapColumn&) = default;
};

// The restriction from the cohomology of a graph to that of a graph whose
// active edges it contains, at one scale.
struct CohomologyRestriction {
  CohomologySpaceId source_id;
  CohomologySpaceId target_id;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
  std::uint64_t image_rank = 0;
  // Column i belongs to source class i.
  std::vector<CohomologyMapColumn> columns;

  // Whether the target class lies in the image; never fails.
  bool image_contains(const CohomologyClassId& class_id) const;
  // The rank of the intersection of the image with a subspace of the target.
  Result<std::uint64_t> image_intersection_rank(const CohomologySpace& target,
                                                const CohomologySubspace& subspace) const;

  friend bool operator==(const CohomologyRestriction&, const CohomologyRestriction&) = default;
};

struct CohomologyRelationTerm {
  CohomologyClassId class_id;
  std::uint32_t coefficient = 0;

  friend bool operator==(const CohomologyRelationTerm&, const CohomologyRelationTerm&) = default;
};

// A related pair: the old class and the new class, either possibly zero.
struct CohomologyRelationVector {
  std::vector<CohomologyRelationTerm> old_terms;
  std::vector<CohomologyRelationTerm> new_terms;

  friend bool operator==(const CohomologyRelationVector&,
                         const CohomologyRelationVector&) = default;
};

// The pairs of an old and a new class that restrict to one class of the
// complex of the edges active in both graphs, with the ranks that sum it up.
struct CohomologyRelation {
  CohomologySpaceId old_id;
  CohomologySpaceId new_id;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
  std::uint64_t old_rank = 0;
  std::uint64_t new_rank = 0;
  std::uint64_t old_image_rank = 0;
  std::uint64_t new_image_rank = 0;
  std::uint64_t old_kernel_rank = 0;
  std::uint64_t new_kernel_rank = 0;
  std::uint64_t relation_rank = 0;
  std::vector<CohomologyRelationVector> vectors;

  // Both restrictions injective with one image: the relation is a bijection.
  bool is_isomorphism() const {
    return relation_rank == old_rank && relation_rank == new_rank &&
           relation_rank == old_image_rank && relation_rank == new_image_rank;
  }

  friend bool operator==(const CohomologyRelation&, const CohomologyRelation&) = default;
};

// What becomes of one nonzero old class across a relation.
enum class CohomologyContinuationKind : std::uint8_t {
  Unique = 0,
  Ambiguous = 1,
  NoExtension = 2,
  NoNonzeroContinuation = 3,
};

// "Unique", "Ambiguous", "NoExtension", "NoNonzeroContinuation".
std::string_view debug_name(CohomologyContinuationKind kind);

struct CohomologyContinuation {
  CohomologySpaceId old_id;
  CohomologySpaceId new_id;
  CohomologyContinuationKind kind = CohomologyContinuationKind::NoExtension;
  std::vector<CohomologyRelationTerm> old_terms;
  // The new class found (the one with every free coefficient zero when the
  // kind is Ambiguous).
  std::vector<CohomologyRelationTerm> new_terms;
  // Reduced basis of the new classes related to zero, when Ambiguous.
  std::vector<std::vector<CohomologyRelationTerm>> ambiguity;

  friend bool operator==(const CohomologyContinuation&, const CohomologyContinuation&) = default;
};

}  // namespace kyven::cohomology::model
