#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "zp/columns.hpp"
#include "zp/field.hpp"
#include "zp/vector.hpp"

// The left-to-right column reduction of a boundary matrix D over Z/p that
// records its change of basis: R = D·V with V unit upper triangular and the
// non-empty columns of R on pairwise distinct pivots (the largest row of a
// column). The working column, the one elimination, the sum of scaled
// columns, the reduction itself, resumed after a recorded prefix and bounded
// by a term limit, and the solve of a system by the same elimination.
namespace kyven::zp {

// Why a reduction stopped; each caller words its own message. total and
// limit are set for TermLimit.
struct ReductionFault {
  enum class Kind {
    // The prefix has more columns than D.
    PrefixTooLong,
    // A prefix term's coefficient is 0 or at least p.
    PrefixCoefficient,
    // A prefix column is not canonical: empty, indices not strictly
    // increasing up to its own position, or not ending in (j, 1).
    PrefixNotUnitTriangular,
    // A prefix column's reduced column has the pivot of an earlier one.
    PrefixDuplicatePivot,
    // The running count of change terms overflows 64 bits.
    TermCountOverflow,
    // The change terms pass the limit.
    TermLimit,
    // The count of column additions overflows 64 bits.
    AdditionCountOverflow,
    // The entries of the reduced columns kept pass ReductionBounds.
    ReducedEntryLimit,
    // The entries the additions read pass ReductionBounds.
    WorkLimit,
  };

  Kind kind;
  std::uint64_t total = 0;
  std::uint64_t limit = 0;

  friend bool operator==(const ReductionFault&, const ReductionFault&) = default;
};

template <class T>
using ReductionResult = std::expected<T, ReductionFault>;

// The column being reduced: a coefficient per row and a tree of bit words
// over its non-zero rows, 64 children to a node, every level in one array.
// Adding a column costs its entries, however long the working column has
// grown, and the pivot (the largest non-zero row) is found with one word per
// level.
class WorkingColumn {
 public:
  WorkingColumn(std::uint64_t rows, std::uint32_t p);

  bool empty() const { return words_[starts_[depth_ - 1]] == 0; }
  // The largest non-zero row with its coefficient; the column is not empty.
  Term pivot() const;
  // The coefficient at row, 0 where the row is zero.
  std::uint32_t at(std::uint64_t row) const {
    const bool set = (words_[row / 64] >> (row % 64)) & 1;
    return !set ? 0 : coefficient(row);
  }

  // self := self + factor·other over Z/p; a row that sums to 0 is dropped.
  void add_scaled(std::span<const Term> other, std::uint64_t factor);

  // Appends the non-zero rows in ascending order to out and empties the
  // column.
  void take(std::vector<Term>& out);

 private:
  // 64^11 passes 2^64: no row count needs more levels.
  static constexpr std::size_t max_depth = 11;

  std::uint32_t coefficient(std::uint64_t row) const {
    return p_ == 2 ? 1 : coefficients_[row];
  }
  // Flips whether row is non-zero. The levels above change only where its
  // word turns empty or non-empty, which most flips leave alone.
  void toggle(std::uint64_t row) {
    std::uint64_t& word = words_[row / 64];
    const bool was_empty = word == 0;
    word ^= std::uint64_t{1} << (row % 64);
    if (was_empty != (word == 0)) {
      carry(row / 64);
    }
  }
  // Flips the bit of level 0's word at position in the level above, and so
  // on up as far as a word changes between empty and not.
  void carry(std::uint64_t position);

  std::uint32_t p_;
  std::uint32_t depth_ = 0;
  // Level k's words begin at starts_[k]: level 0 holds one bit per row, each
  // further level one bit per word of the level below; the last level is one
  // word.
  std::array<std::uint64_t, max_depth> starts_{};
  std::vector<std::uint64_t> words_;
  std::vector<std::uint16_t> coefficients_;
};

// The one elimination of the library: clears the working column's pivot by
// the reduced column that owns its row, as long as one does. owned(row) gives
// that column, empty where no column owns the row; added(row, column, factor)
// hears of each addition before it is made, and a fault it returns ends the
// elimination. The pivot falls with every addition (the owner's other rows
// lie below its pivot), so an owner is added at most once.
template <class Owned, class Added>
ReductionResult<void> eliminate(WorkingColumn& working, const Field& field, Owned&& owned,
                                Added&& added) {
  const std::uint32_t p = field.modulus();
  while (!working.empty()) {
    const Term pivot = working.pivot();
    const std::span<const Term> column = owned(pivot.index);
    if (column.empty()) {
      break;
    }
    const std::uint32_t factor =
        p == 2 ? 1 : field.elimination_factor(pivot.coefficient, column.back().coefficient);
    if (auto heard = added(pivot.index, column, factor); !heard) {
      return heard;
    }
    working.add_scaled(column, factor);
  }
  return {};
}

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

  void add(std::span<const Term> column, std::uint64_t factor) {
    if (p_ == 2) {
      if (factor % 2 == 0) {
        return;
      }
      for (const Term& entry : column) {
        std::uint8_t& slot = parities_[entry.index];
        if (slot == 0) {
          touched_.push_back(std::uint64_t{entry.index});
        }
        slot = static_cast<std::uint8_t>((slot ^ 1) | touched);
      }
      return;
    }
    factor %= p_;
    if (factor == 0) {
      return;
    }
    for (const Term& entry : column) {
      std::uint64_t& sum = sums_[entry.index];
      if (sum == 0) {
        touched_.push_back(std::uint64_t{entry.index});
      }
      sum += factor * entry.coefficient;
    }
  }

  // Appends the non-zero rows mod p in ascending order and clears the slots.
  void take(std::vector<Term>& out);

 private:
  static constexpr std::uint8_t touched = 2;

  std::uint32_t p_;
  std::vector<std::uint8_t> parities_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> touched_;
};

// One more than the largest row of the columns (0 without entries).
std::uint64_t row_bound(const ColumnList& matrix);

// Appends Σ coefficient·D[index] over the terms, mod p, ascending, to out.
// The indices are columns of D; the coefficients are non-zero; rows has a
// slot for every row of D.
void multiply(const ColumnList& boundary, std::span<const Term> terms, Accumulator& rows,
              std::vector<Term>& out);

// The change columns of a reduction of D with the number of column additions
// it made.
struct Reduction {
  ColumnList changes;
  std::uint64_t additions = 0;
  // The entries the additions read (ReductionBounds::max_work counts them).
  std::uint64_t work = 0;
};

// What a reduction of columns nobody has checked may keep and do beyond its
// change terms: the entries of the reduced columns it keeps, the entries its
// additions read (a reduced and a change column's per addition), and whether
// it polls the call's cancellation (core::cancel::poll) per column and within
// long columns.
struct ReductionBounds {
  std::uint64_t max_reduced_entries = UINT64_MAX;
  std::uint64_t max_work = UINT64_MAX;
  bool poll = false;
};

// Reduces D left to right after taking over prefix as its first change
// columns (checked, not trusted: a column's terms, index before coefficient,
// then its reduced column's pivot, then the term limit): one change column
// per column of D, in column order, with the additions of the new columns.
// Fails when the prefix is not a valid reduction prefix of D or the terms of
// all change columns pass max_terms. Its arrays, and the columns as they
// grow, pass the memory gate (core/memory.hpp), which ends the call with a
// stop (core/stop.hpp) that the caller guards.
ReductionResult<Reduction> recorded_reduction(const ColumnList& columns, const ColumnList& prefix,
                                              std::uint32_t p, std::uint64_t max_terms,
                                              const ReductionBounds& bounds = {});

// The solution of D·x = b that the reduced row echelon form of [D | b]
// gives, for the system whose last column is b and whose other columns are D:
// zero at every column of D that depends on the columns before it, and the
// unique coefficients on the independent ones. The same elimination as the
// reduction's, left to right, keeps the independent columns as owners, and b
// reduces to zero exactly when it lies in their span; no change column is
// built, only the additions that made an owner differ from its column.
// Empty when b is not in the column space. Polls the call's cancellation per
// column and passes the memory gate, both by raising a stop that the caller
// guards.
ReductionResult<std::optional<SparseVector>> solve_last_column(const ColumnList& system,
                                                               std::uint32_t p);

// How many of the candidates, from the first, still form a valid reduction
// prefix of D: a candidate that is not unit triangular or whose pivot repeats
// ends it, and none beyond D's width counts. Fails only on a coefficient
// (PrefixCoefficient) or on the terms of the valid ones passing max_terms.
// Polls the call's cancellation per candidate and passes the memory gate,
// both by raising a stop that the caller guards.
ReductionResult<std::uint64_t> valid_prefix_length(const ColumnList& columns,
                                                   const ColumnList& candidates, std::uint32_t p,
                                                   std::uint64_t max_terms);

}  // namespace kyven::zp
