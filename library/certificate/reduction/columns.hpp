#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"

// Sparse columns over Z/p and the left-to-right column reduction that records
// its change of basis: R = D·V with V unit upper triangular and the non-empty
// columns of R on pairwise distinct pivots.
namespace kyven::certificate::columns {

// (row, coefficient in 1 .. p-1).
using Entry = CertificateTerm;

// A list of boundary or reduced columns: D or R.
using SparseMatrix = ColumnList;

// Z/p for a prime p below 32768, validated by the caller.
class PrimeField {
 public:
  explicit PrimeField(std::uint32_t p);

  std::uint32_t modulus() const { return p_; }
  // c^(p-2) mod p (1 over Z/2), for c in 1 .. p-1.
  std::uint32_t inverse(std::uint32_t c) const { return inverses_[c]; }
  // The factor g with c + g·c_owner = 0: the one that removes a working pivot
  // of coefficient c by the column owning it, whose pivot has c_owner.
  std::uint32_t elimination_factor(std::uint32_t c, std::uint32_t c_owner) const {
    const std::uint64_t product = std::uint64_t{c} * inverse(c_owner) % p_;
    return static_cast<std::uint32_t>((p_ - product) % p_);
  }

 private:
  std::uint32_t p_;
  std::vector<std::uint32_t> inverses_;
};

// A working column: entries strictly ascending by row, so the pivot (largest
// row) is the last one.
struct SparseColumn {
  std::vector<Entry> entries;

  bool empty() const { return entries.empty(); }
  const Entry& pivot() const { return entries.back(); }

  // self := self + factor·other over Z/p; a row that sums to 0 is dropped.
  void add_scaled(std::span<const Entry> other, std::uint64_t factor, std::uint64_t p);
  // The same, merging through scratch so that repeated additions allocate
  // nothing.
  void add_scaled(std::span<const Entry> other, std::uint64_t factor, std::uint64_t p,
                  std::vector<Entry>& scratch);
};

// Sums scaled sparse columns into one dense slot per row and reads the sum
// out as a sparse column, touching only the rows that were added to. Sums
// stay unreduced until read: every product is below 2^30, and a slot takes
// one per term of a column, which has at most as many terms as the matrix
// has columns, so no slot can reach 2^64.
class Accumulator {
 public:
  explicit Accumulator(std::uint64_t slots) : sums_(slots, 0) {}

  void add(std::span<const Entry> column, std::uint64_t factor) {
    for (const Entry& entry : column) {
      std::uint64_t& sum = sums_[entry.index];
      if (sum == 0) {
        touched_.push_back(entry.index);
      }
      sum += factor * entry.coefficient;
    }
  }

  // Appends the non-zero rows mod p in ascending order and clears the slots.
  void take(std::uint32_t p, std::vector<Entry>& out);

 private:
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> touched_;
};

// One more than the largest row of the columns (0 without entries).
std::uint64_t row_bound(const SparseMatrix& matrix);

// Appends Σ coefficient·D[index] over the terms, mod p, ascending, to out.
// The indices are columns of D; the coefficients are non-zero.
void multiply(const SparseMatrix& boundary, std::span<const CertificateTerm> terms,
              std::uint32_t p, Accumulator& rows, std::vector<Entry>& out);

// The change columns of a reduction of D with the number of column additions
// it made.
struct Reduction {
  ChangeColumns changes;
  std::uint64_t additions = 0;
};

// Reduces D left to right after taking over prefix as its first change
// columns (checked, not trusted): one change column per column of D, in
// column order, with the additions of the new columns. Fails when the prefix
// is not a valid reduction prefix of D or the terms of all change columns
// pass max_terms.
CertificateResult<Reduction> reduce_with_prefix(const SparseMatrix& columns,
                                                const ChangeColumns& prefix, std::uint32_t p,
                                                std::uint64_t max_terms);

// How many of the candidates, from the first, still form a valid reduction
// prefix of D; fails only on an invalid coefficient or the term limit.
CertificateResult<std::uint64_t> valid_reduction_prefix_len(const SparseMatrix& columns,
                                                            const ChangeColumns& candidates,
                                                            std::uint32_t p,
                                                            const CertificateLimits& limits);

}  // namespace kyven::certificate::columns
