#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zp/vector.hpp"

// Exact linear algebra over Z/p on sparse vectors. Every space is held as its
// reduced basis: nonzero vectors with distinct pivots, sorted by pivot, 1 at
// each pivot and no entry at the pivot of another vector. Every subspace has
// exactly one, which makes every basis, and every identity hashed from one,
// canonical.
namespace kyven::zp {

// A basis vector taking part in an elimination, with the coefficient of the
// eliminated vector at its pivot.
struct Hit {
  const SparseVector* vector;
  std::uint32_t coefficient;
};

// The scratch space of repeated eliminations over Z/p. A sum of a few short
// vectors is merged; a wide one is summed in a dense accumulator over the
// indices below `columns` (when they are known), else gathered and sorted.
class Workspace {
 public:
  explicit Workspace(std::uint64_t p, std::uint64_t columns = 0) : p_(p), columns_(columns) {}

  std::uint64_t modulus() const { return p_; }

  // v minus coefficient times vector for every hit; v holds each hit's pivot
  // with that coefficient, so the pivots cancel.
  void eliminate(std::vector<Term>& v, std::span<const Hit> hits);

 private:
  void merge(const std::vector<Term>& from, const SparseVector& vector, std::uint64_t factor,
             std::vector<Term>& into) const;

  std::uint64_t p_;
  std::uint64_t columns_;
  std::vector<Term> merged_;
  std::vector<Term> terms_;
  std::vector<std::uint32_t> sums_;
  std::vector<std::uint8_t> seen_;
  std::vector<std::uint64_t> touched_;
};

// The reduced basis of a growing span. Each row is eliminated at the pivots
// it holds (found through a pivot index, never by scanning the basis), and a
// new pivot is cleared from exactly the basis vectors that hold its column (a
// column index): since a reduced vector has no entry at another pivot, this
// is the same as visiting every basis vector, and the cost follows the
// fill-in instead of rows × rank. Both indices are dense over the columns;
// an index at or above `columns` grows them.
class ReducedBasisBuilder {
 public:
  ReducedBasisBuilder(std::uint64_t p, std::uint64_t columns);

  // Reduces the row (strictly increasing indices, coefficients in 1..p-1)
  // against the basis and, when something is left, makes it a basis vector.
  // Returns whether the rank grew.
  bool add(std::span<const Term> row);
  bool add(const SparseVector& row) { return add(row.entries()); }

  std::uint64_t rank() const { return vectors_.size(); }

  // The reduced basis, sorted by pivot.
  std::vector<SparseVector> finish() &&;

 private:
  static constexpr std::uint32_t none = UINT32_MAX;

  void cover(std::uint64_t column);
  void hold(std::uint64_t column, std::uint32_t slot);

  std::uint64_t p_;
  Workspace workspace_;
  // Basis vectors in the order they were found.
  std::vector<SparseVector> vectors_;
  // The slot whose pivot a column is, or none.
  std::vector<std::uint32_t> pivot_slot_;
  // For each column that is not a pivot, a list threaded through `links_` of
  // the slots that hold it or once held it (a stale slot reads 0 there and is
  // passed over).
  std::vector<std::uint32_t> holders_;
  struct Link {
    std::uint32_t slot;
    std::uint32_t next;
  };
  std::vector<Link> links_;
  std::vector<std::uint32_t> holding_;
  std::vector<Term> row_;
  std::vector<Hit> hits_;
  std::vector<Term> scratch_;
};

// The same reduced basis, reached another way: a row is reduced at the
// pivots it holds when it comes (round after round, since what a vector
// brings in lies above its own pivot), but the vectors found before are
// never touched again, so they form an echelon form reduced only against
// what preceded them. The basis is reduced once at the end, from the largest
// pivot down, each vector against vectors already reduced. Suited to many
// short rows whose span has a small complement, where clearing each new
// pivot from every vector that holds it costs more than the rows.
class EchelonBasisBuilder {
 public:
  EchelonBasisBuilder(std::uint64_t p, std::uint64_t columns);

  // As ReducedBasisBuilder::add.
  bool add(std::span<const Term> row);

  // The reduced basis, sorted by pivot.
  std::vector<SparseVector> finish() &&;

 private:
  static constexpr std::uint32_t none = UINT32_MAX;

  std::uint64_t p_;
  Workspace workspace_;
  std::vector<SparseVector> vectors_;
  std::vector<std::uint32_t> pivot_slot_;
  std::vector<Term> row_;
  std::vector<Hit> hits_;
};

// Subtracts from v, for every vector of the reduced basis whose pivot v
// holds, v's coefficient there times that vector, which leaves v without an
// entry at any pivot. Returns those coefficients keyed by basis position,
// increasing. Because the basis is reduced this is the same as eliminating
// with each basis vector in turn, and each entry of v is found by binary
// search over the pivots.
std::vector<Term> reduce_by_basis(SparseVector& v, std::span<const SparseVector> basis,
                                  Workspace& workspace);
std::vector<Term> reduce_by_basis(SparseVector& v, std::span<const SparseVector> basis,
                                  std::uint64_t p);

// The reduced basis of the span of the rows, which it consumes. Polls the
// call's cancellation (core/cancel.hpp) row by row.
std::vector<SparseVector> rref(std::vector<SparseVector> rows, std::uint64_t p);

// A basis of the solutions x over the indices 0..columns-1 of row · x = 0 for
// every row: one vector per free column of the reduced rows, in increasing
// free column, with 1 there and p minus the reduced row's entry at each pivot.
std::vector<SparseVector> nullspace(std::vector<SparseVector> rows, std::uint64_t columns,
                                    std::uint64_t p);

// The same from a reduced basis already at hand.
std::vector<SparseVector> nullspace_of_reduced(const std::vector<SparseVector>& reduced,
                                               std::uint64_t columns, std::uint64_t p);

// The coordinates of vector in the reduced basis, keyed by basis position;
// nothing when the vector is outside the span.
std::optional<SparseVector> coordinates_in_basis(const SparseVector& vector,
                                                 std::span<const SparseVector> basis,
                                                 std::uint64_t p);

// The vector of the terms when they are canonical (indices strictly
// increasing and below bound, coefficients in 1..p-1); nothing otherwise.
std::optional<SparseVector> canonical_vector(std::span<const Term> terms, std::uint64_t bound,
                                             std::uint64_t p);

// One vector of an echelon form of some rows: its image, 1 at its pivot (its
// smallest index) and no entry below it, and the combination of the rows (by
// position) that gives it.
struct ImageVector {
  SparseVector combination;
  SparseVector image;

  std::uint64_t pivot() const { return image.pivot(); }
};

// The rows reduced to an independent set, in increasing pivot order, each
// with its combination; as many as the rows' rank. Forward elimination only:
// each row is reduced at the pivots of the vectors kept before it, in
// increasing index, and no kept vector changes afterwards, so the images are
// in echelon form but not reduced, and a dependent row is dropped.
std::vector<ImageVector> independent_image(std::span<const SparseVector> rows, std::uint64_t p);

// A basis of the pairs (x, y) with x · old rows = y · new rows: the null space
// of [old rows | -new rows], one solution per free unknown (old unknowns
// first, then new ones) in increasing order, each 1 there and 0 at every
// other free unknown, split into its old and new coordinates. What x gives
// through the old rows is the common part of the two images.
std::vector<std::pair<SparseVector, SparseVector>> image_intersection(
    std::span<const SparseVector> old_rows, std::span<const SparseVector> new_rows,
    std::uint64_t p);

}  // namespace kyven::zp
