#pragma once

#include <cstdint>
#include <span>
#include <string>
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

// The column being reduced: a coefficient per row and a tree of bit words
// over its non-zero rows, 64 children to a node. Adding a column costs its
// entries, however long the working column has grown, and the pivot (the
// largest non-zero row) is found with one word per level.
class WorkingColumn {
 public:
  WorkingColumn(std::uint64_t rows, std::uint32_t p);

  bool empty() const { return levels_.back().front() == 0; }
  // The largest non-zero row with its coefficient; the column is not empty.
  Entry pivot() const;

  // self := self + factor·other over Z/p; a row that sums to 0 is dropped.
  void add_scaled(std::span<const Entry> other, std::uint64_t factor);

  // Appends the non-zero rows in ascending order to out and empties the
  // column.
  void take(std::vector<Entry>& out);

 private:
  std::uint32_t coefficient(std::uint64_t row) const {
    return p_ == 2 ? 1 : coefficients_[row];
  }
  // Flips whether row is non-zero, up the tree as far as a word changes
  // between empty and not.
  void toggle(std::uint64_t row);

  std::uint32_t p_;
  std::vector<std::uint16_t> coefficients_;
  // levels_[0] holds one bit per row, each further level one bit per word of
  // the level below; the last level is one word.
  std::vector<std::vector<std::uint64_t>> levels_;
};

// Sums scaled sparse columns into one dense slot per row and reads the sum
// out as a sparse column, touching only the rows that were added to. Over
// Z/2 a slot is one byte (its parity and whether it was touched), so that the
// slots of a large matrix stay in cache. Over Z/p sums stay unreduced until
// read: every product is below 2^30, and a slot takes one per term of a
// column, which has at most as many terms as the matrix has columns, so no
// slot can reach 2^64.
class Accumulator {
 public:
  Accumulator(std::uint64_t slots, std::uint32_t p);

  void add(std::span<const Entry> column, std::uint64_t factor) {
    if (p_ == 2) {
      if (factor % 2 == 0) {
        return;
      }
      for (const Entry& entry : column) {
        std::uint8_t& slot = parities_[entry.index];
        if (slot == 0) {
          touched_.push_back(entry.index);
        }
        slot = static_cast<std::uint8_t>((slot ^ 1) | touched);
      }
      return;
    }
    factor %= p_;
    if (factor == 0) {
      return;
    }
    for (const Entry& entry : column) {
      std::uint64_t& sum = sums_[entry.index];
      if (sum == 0) {
        touched_.push_back(entry.index);
      }
      sum += factor * entry.coefficient;
    }
  }

  // Appends the non-zero rows mod p in ascending order and clears the slots.
  void take(std::vector<Entry>& out);

 private:
  static constexpr std::uint8_t touched = 2;

  std::uint32_t p_;
  std::vector<std::uint8_t> parities_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> touched_;
};

// One more than the largest row of the columns (0 without entries).
std::uint64_t row_bound(const SparseMatrix& matrix);

// Appends Σ coefficient·D[index] over the terms, mod p, ascending, to out.
// The indices are columns of D; the coefficients are non-zero; rows has a
// slot for every row of D.
void multiply(const SparseMatrix& boundary, std::span<const CertificateTerm> terms,
              Accumulator& rows, std::vector<Entry>& out);

// The change columns of a reduction of D with the number of column additions
// it made.
struct Reduction {
  ChangeColumns changes;
  std::uint64_t additions = 0;
};

// The message of a reduction whose change terms pass their limit, from the
// running total and the limit: each certificate family words its own.
using TermLimitText = std::string (*)(std::uint64_t total, std::uint64_t limit);

std::string change_term_limit_text(std::uint64_t total, std::uint64_t limit);

// Reduces D left to right after taking over prefix as its first change
// columns (checked, not trusted): one change column per column of D, in
// column order, with the additions of the new columns. Fails when the prefix
// is not a valid reduction prefix of D or the terms of all change columns
// pass max_terms.
CertificateResult<Reduction> reduce_with_prefix(const SparseMatrix& columns,
                                                const ChangeColumns& prefix, std::uint32_t p,
                                                std::uint64_t max_terms,
                                                TermLimitText term_limit_text =
                                                    change_term_limit_text);

// How many of the candidates, from the first, still form a valid reduction
// prefix of D; fails only on an invalid coefficient or the term limit.
CertificateResult<std::uint64_t> valid_reduction_prefix_len(const SparseMatrix& columns,
                                                            const ChangeColumns& candidates,
                                                            std::uint32_t p,
                                                            const CertificateLimits& limits);

}  // namespace kyven::certificate::columns
