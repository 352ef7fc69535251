#include "zp/reduction.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <utility>

#include "core/budget.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "zp/field.hpp"

namespace kyven::zp {

namespace {

using Kind = ReductionFault::Kind;

// Additions into one column between two polls of the call's cancellation.
constexpr std::uint64_t poll_steps = 1024;

std::unexpected<ReductionFault> fault(Kind kind) { return std::unexpected(ReductionFault{kind}); }

// The first fault of a retained or candidate column at position j, checking
// each term's index before its coefficient: a canonical change column has
// strictly ascending indices up to j, coefficients in 1 .. p-1 and the last
// term (j, 1).
std::optional<Kind> term_fault(std::span<const Term> terms, std::uint64_t j, std::uint32_t p) {
  if (terms.empty()) {
    return Kind::PrefixNotUnitTriangular;
  }
  for (std::size_t g = 0; g < terms.size(); ++g) {
    const Term& term = terms[g];
    if (term.index > j || (g > 0 && term.index <= terms[g - 1].index)) {
      return Kind::PrefixNotUnitTriangular;
    }
    if (term.coefficient == 0 || term.coefficient >= p) {
      return Kind::PrefixCoefficient;
    }
  }
  if (terms.back() != Term{j, 1}) {
    return Kind::PrefixNotUnitTriangular;
  }
  return std::nullopt;
}

// Adds a change column's terms to a matrix's running total.
ReductionResult<void> charge_terms(std::uint64_t& total, std::uint64_t count,
                                   std::uint64_t max_terms) {
  auto grown = core::checked::add(total, count);
  if (!grown) {
    return fault(Kind::TermCountOverflow);
  }
  total = *grown;
  if (total > max_terms) {
    return std::unexpected(ReductionFault{Kind::TermLimit, total, max_terms});
  }
  return {};
}

// The working state of one matrix's reduction: R and V so far, the owner of
// every pivot row, the running term total and the additions made.
class ReductionState {
 public:
  ReductionState(const ColumnList& boundary, std::uint32_t p, std::uint64_t max_terms,
                 const ReductionBounds& bounds)
      : boundary_(boundary),
        field_(p),
        max_terms_(max_terms),
        bounds_(bounds),
        work_(bounds.max_work),
        owners_(row_bound(boundary)),
        combination_(boundary.size(), p),
        working_(owners_.size(), p) {
    reduced_.reserve(boundary.term_count());
    changes_.reserve(boundary.size(), boundary.size());
  }

  // Takes over prefix column i as it is, once it is found canonical and its
  // reduced column's pivot free.
  ReductionResult<void> retain(std::uint64_t i, std::span<const Term> terms) {
    if (const auto faulty = term_fault(terms, i, field_.modulus())) {
      return fault(*faulty);
    }
    if (!rows_) {
      rows_.emplace(owners_.size(), field_.modulus());
    }
    column_.clear();
    multiply(boundary_, terms, *rows_, column_);
    if (!column_.empty() && owners_[column_.back().index].owned()) {
      return fault(Kind::PrefixDuplicatePivot);
    }
    if (auto charged = add_terms(terms.size()); !charged) {
      return charged;
    }
    append(column_, terms);
    return {};
  }

  // Reduces column j of D against the pivots owned so far. V is kept as the
  // list of (owner, factor) additions while R is reduced and summed once at
  // the end: the same column as adding factor·V_owner at every step, since
  // the sum is taken mod p either way.
  ReductionResult<void> reduce(std::uint64_t j) {
    if (bounds_.poll) {
      core::cancel::poll();
    }
    working_.add_scaled(boundary_[j], 1);
    steps_.clear();
    auto eliminated = eliminate(
        working_, field_,
        [&](std::uint64_t row) {
          const Owner& owner = owners_[row];
          return std::span<const Term>(reduced_.data() + owner.reduced_begin,
                                       owner.reduced_end - owner.reduced_begin);
        },
        [&](std::uint64_t row, std::span<const Term> owned,
            std::uint32_t factor) -> ReductionResult<void> {
          const Owner& owner = owners_[row];
          if (!work_.charge(owned.size() + (owner.change_end - owner.change_begin))) {
            return fault(Kind::WorkLimit);
          }
          steps_.push_back({owner.change_begin, owner.change_end, factor});
          // A long column polls between its additions too.
          if (bounds_.poll && steps_.size() % poll_steps == 0) {
            core::cancel::poll();
          }
          if (additions_ == std::numeric_limits<std::uint64_t>::max()) {
            return fault(Kind::AdditionCountOverflow);
          }
          ++additions_;
          return {};
        });
    if (!eliminated) {
      return eliminated;
    }
    column_.clear();
    const auto stored = changes_.terms();
    constexpr std::size_t ahead = 4;
    for (std::size_t k = 0; k < steps_.size(); ++k) {
      if (k + ahead < steps_.size()) {
        __builtin_prefetch(stored.data() + steps_[k + ahead].change_begin);
      }
      const Step& step = steps_[k];
      combination_.add(stored.subspan(step.change_begin, step.change_end - step.change_begin),
                       step.factor);
    }
    combination_.take(column_);
    column_.push_back({j, 1});
    if (auto charged = add_terms(column_.size()); !charged) {
      return charged;
    }
    reduced_column_.clear();
    working_.take(reduced_column_);
    if (core::checked::saturating_add(reduced_.size(), reduced_column_.size()) >
        bounds_.max_reduced_entries) {
      return fault(Kind::ReducedEntryLimit);
    }
    append(reduced_column_, column_);
    return {};
  }

  // Charges a finished change column to the matrix's term total.
  ReductionResult<void> add_terms(std::uint64_t count) {
    return charge_terms(terms_, count, max_terms_);
  }

  Reduction finish() && { return Reduction{std::move(changes_), additions_, work_.spent()}; }

  // The bytes of the arrays the state makes at once for a matrix: per row,
  // per column, and the matrix's terms again.
  static std::uint64_t made_bytes(const ColumnList& boundary, std::uint64_t rows) {
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(rows) * (sizeof(Owner) + sizeof(std::uint16_t) + 1) +
        static_cast<unsigned __int128>(boundary.size()) * (2 * sizeof(std::uint64_t) + sizeof(Term)) +
        static_cast<unsigned __int128>(boundary.term_count()) * sizeof(Term);
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(bytes, UINT64_MAX));
  }

 private:

  // Where the column that owns a pivot row keeps its reduced and its change
  // column, so that a reduction step finds both without a further look-up.
  struct Owner {
    std::uint64_t reduced_begin = 0;
    std::uint64_t reduced_end = 0;
    std::uint64_t change_begin = 0;
    std::uint64_t change_end = 0;

    // An owner's reduced column is never empty.
    bool owned() const { return reduced_end != 0; }
  };

  struct Step {
    std::uint64_t change_begin;
    std::uint64_t change_end;
    std::uint32_t factor;
  };

  // Appends a finished column. Only a column with a pivot keeps its reduced
  // column: no reduction step ever reads an empty one.
  void append(std::span<const Term> reduced, std::span<const Term> change) {
    const std::uint64_t change_begin = changes_.term_count();
    changes_.make_room(1, change.size(), "reduction change columns");
    changes_.push_back(change);
    if (reduced.empty()) {
      return;
    }
    Owner& owner = owners_[reduced.back().index];
    owner.reduced_begin = reduced_.size();
    core::memory::make_room(reduced_, reduced.size(), "reduced columns");
    reduced_.insert(reduced_.end(), reduced.begin(), reduced.end());
    owner.reduced_end = reduced_.size();
    owner.change_begin = change_begin;
    owner.change_end = changes_.term_count();
  }

  const ColumnList& boundary_;
  Field field_;
  std::uint64_t max_terms_;
  ReductionBounds bounds_;
  core::budget::WorkBudget work_;
  std::vector<Term> reduced_;
  ColumnList changes_;
  std::vector<Owner> owners_;
  std::uint64_t terms_ = 0;
  std::uint64_t additions_ = 0;
  std::optional<Accumulator> rows_;
  Accumulator combination_;
  WorkingColumn working_;
  std::vector<Term> reduced_column_;
  std::vector<Term> column_;
  std::vector<Step> steps_;
};

// The solve of [D | b] that keeps only what its solution needs. A column of
// D that empties depends on the columns before it and leaves nothing behind.
// An independent column owns its pivot row: by its own position when no
// addition changed it (its reduced column is the column itself, as for most
// columns of a sparse boundary), or else as a record of its reduced column
// and of the additions that made it. b = D·x is then found without ever
// building a change column: b's additions give its coefficients on the owners'
// reduced columns, and the records, walked from the last back, carry each
// coefficient down to the columns whose additions it owes.
template <class Index>
class LastColumnSolve {
 public:
  LastColumnSolve(const ColumnList& system, std::uint64_t rows, std::uint32_t p)
      : system_(system),
        field_(p),
        owners_(rows, 0),
        working_(rows, p),
        coefficients_(rows, p) {}

  ReductionResult<std::optional<SparseVector>> solve() {
    const std::uint32_t p = field_.modulus();
    const std::uint64_t last = system_.size() - 1;
    for (std::uint64_t j = 0; j < last; ++j) {
      steps_.clear();
      reduce(j, [&](std::uint64_t row, std::uint32_t factor) {
        core::memory::make_room(steps_, 1, "column solve additions");
        steps_.push_back({row, factor});
      });
      if (!working_.empty()) {
        keep(j);
      }
    }
    // b + Σ factor·R_owner = 0: b's coefficient on an owner's reduced column
    // is the negated factor.
    reduce(last, [&](std::uint64_t row, std::uint32_t factor) {
      const Term coefficient{row, p - factor};
      coefficients_.add_scaled(std::span<const Term>(&coefficient, 1), 1);
    });
    if (!working_.empty()) {
      return std::optional<SparseVector>();
    }
    // V_k = e_k + Σ factor·V_owner over record k's additions, owners before
    // k: from the last record back, each coefficient is final when reached.
    for (std::uint64_t k = columns_.size(); k-- > 0;) {
      if (k % poll_steps == 0) {
        core::cancel::poll();
      }
      const auto reduced = reduced_[k];
      if (const std::uint32_t y = coefficients_.at(reduced.back().index); y != 0) {
        coefficients_.add_scaled(additions_[k], y);
      }
    }
    SparseVector solution;
    auto& terms = solution.raw_entries();
    coefficients_.take(terms);
    for (Term& term : terms) {
      term.index = column_of(term.index);
    }
    std::sort(terms.begin(), terms.end(),
              [](const Term& a, const Term& b) { return a.index < b.index; });
    return std::optional<SparseVector>(std::move(solution));
  }

 private:
  static constexpr Index recorded = Index{1} << (8 * sizeof(Index) - 1);

  // Loads column j and clears its pivots, telling added(row, factor) of each
  // addition.
  template <class Added>
  void reduce(std::uint64_t j, Added&& added) {
    core::cancel::poll();
    working_.add_scaled(system_[j], 1);
    std::uint64_t count = 0;
    // Nothing refuses an addition here, so the elimination cannot fail.
    (void)eliminate(
        working_, field_, [&](std::uint64_t row) { return owned(row); },
        [&](std::uint64_t row, std::span<const Term>, std::uint32_t factor) {
          // A long column polls between its additions too.
          if (++count % poll_steps == 0) {
            core::cancel::poll();
          }
          added(row, factor);
          return ReductionResult<void>();
        });
  }

  std::span<const Term> owned(std::uint64_t row) const {
    const Index owner = owners_[row];
    if (owner == 0) {
      return {};
    }
    return (owner & recorded) != 0 ? reduced_[owner & ~recorded] : system_[owner - 1];
  }

  std::uint64_t column_of(std::uint64_t row) const {
    const Index owner = owners_[row];
    return (owner & recorded) != 0 ? std::uint64_t{columns_[owner & ~recorded]}
                                   : std::uint64_t{owner} - 1;
  }

  // Makes the non-empty working column the owner of its pivot and empties
  // it.
  void keep(std::uint64_t j) {
    column_.clear();
    working_.take(column_);
    const std::uint64_t pivot = column_.back().index;
    const auto original = system_[j];
    if (steps_.empty() && std::ranges::equal(column_, original)) {
      owners_[pivot] = static_cast<Index>(j + 1);
      return;
    }
    owners_[pivot] = static_cast<Index>(columns_.size()) | recorded;
    core::memory::make_room(columns_, 1, "column solve records");
    reduced_.make_room(1, column_.size(), "column solve reduced columns");
    additions_.make_room(1, steps_.size(), "column solve additions");
    columns_.push_back(static_cast<Index>(j));
    reduced_.push_back(column_);
    additions_.push_back(steps_);
  }

  const ColumnList& system_;
  Field field_;
  // Per row: 0, the position + 1 of the column that owns it as it is, or a
  // record's number with the top bit set.
  std::vector<Index> owners_;
  WorkingColumn working_;
  // b's coefficients on the owners, by their pivot rows.
  WorkingColumn coefficients_;
  // Per record: its column, its reduced column and its additions as (pivot
  // row of the owner added, factor).
  std::vector<Index> columns_;
  ColumnList reduced_;
  ColumnList additions_;
  std::vector<Term> steps_;
  std::vector<Term> column_;
};

}  // namespace

WorkingColumn::WorkingColumn(std::uint64_t rows, std::uint32_t p) : p_(p) {
  if (p != 2) {
    coefficients_.assign(rows, 0);
  }
  std::uint64_t words = 0;
  std::uint64_t bits = rows;
  do {
    starts_[depth_++] = words;
    bits = std::max<std::uint64_t>(1, (bits + 63) / 64);
    words += bits;
  } while (bits > 1);
  words_.assign(words, 0);
}

Term WorkingColumn::pivot() const {
  const std::uint64_t* const words = words_.data();
  std::uint64_t position = 0;
  for (const std::uint64_t* start = starts_.data() + depth_ - 1; start != starts_.data();
       --start) {
    const std::uint64_t word = words[*start + position];
    position = position * 64 + static_cast<std::uint64_t>(63 - std::countl_zero(word));
  }
  // Level 0 begins the array.
  position = position * 64 + static_cast<std::uint64_t>(63 - std::countl_zero(words[position]));
  return {position, coefficient(position)};
}

void WorkingColumn::carry(std::uint64_t position) {
  for (std::uint32_t level = 1; level < depth_; ++level) {
    std::uint64_t& word = words_[starts_[level] + position / 64];
    const bool was_empty = word == 0;
    word ^= std::uint64_t{1} << (position % 64);
    if (was_empty == (word == 0)) {
      return;
    }
    position /= 64;
  }
}

void WorkingColumn::add_scaled(std::span<const Term> other, std::uint64_t factor) {
  if (factor % p_ == 0) {
    return;
  }
  if (p_ == 2) {
    for (const Term& entry : other) {
      toggle(entry.index);
    }
    return;
  }
  factor %= p_;
  for (const Term& entry : other) {
    std::uint16_t& value = coefficients_[entry.index];
    const std::uint64_t sum = (value + factor * entry.coefficient) % p_;
    if ((value == 0) != (sum == 0)) {
      toggle(entry.index);
    }
    value = static_cast<std::uint16_t>(sum);
  }
}

void WorkingColumn::take(std::vector<Term>& out) {
  const std::size_t start = out.size();
  while (!empty()) {
    const Term entry = pivot();
    out.push_back(entry);
    toggle(entry.index);
    if (p_ != 2) {
      coefficients_[entry.index] = 0;
    }
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

Accumulator::Accumulator(std::uint64_t slots, std::uint32_t p) : p_(p) {
  if (p == 2) {
    parities_.assign(slots, 0);
  } else {
    sums_.assign(slots, 0);
  }
}

void Accumulator::take(std::vector<Term>& out) {
  const std::size_t start = out.size();
  if (p_ == 2) {
    for (std::uint64_t slot : touched_) {
      std::uint8_t& parity = parities_[slot];
      if (parity & 1) {
        out.push_back({slot, 1});
      }
      parity = 0;
    }
  } else {
    for (std::uint64_t slot : touched_) {
      std::uint64_t& sum = sums_[slot];
      const std::uint64_t value = sum % p_;
      sum = 0;
      if (value != 0) {
        out.push_back({slot, static_cast<std::uint32_t>(value)});
      }
    }
  }
  touched_.clear();
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
            [](const Term& a, const Term& b) { return a.index < b.index; });
}

std::uint64_t row_bound(const ColumnList& matrix) {
  std::uint64_t bound = 0;
  for (auto column : matrix) {
    if (!column.empty()) {
      bound = std::max(bound, column.back().index + 1);
    }
  }
  return bound;
}

void multiply(const ColumnList& boundary, std::span<const Term> terms, Accumulator& rows,
              std::vector<Term>& out) {
  // The columns named by a change column lie far apart in a large matrix;
  // asking for them a few terms ahead hides most of the wait.
  constexpr std::size_t ahead = 8;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (k + ahead < terms.size()) {
      __builtin_prefetch(boundary.find(terms[k + ahead].index));
    }
    rows.add(boundary[terms[k].index], terms[k].coefficient);
  }
  rows.take(out);
}

ReductionResult<Reduction> recorded_reduction(const ColumnList& columns, const ColumnList& prefix,
                                              std::uint32_t p, std::uint64_t max_terms,
                                              const ReductionBounds& bounds) {
  if (prefix.size() > columns.size()) {
    return fault(Kind::PrefixTooLong);
  }
  core::memory::require(ReductionState::made_bytes(columns, row_bound(columns)), 1,
                        "column reduction arrays");
  ReductionState state(columns, p, max_terms, bounds);
  for (std::uint64_t i = 0; i < prefix.size(); ++i) {
    if (auto retained = state.retain(i, prefix[i]); !retained) {
      return std::unexpected(retained.error());
    }
  }
  for (std::uint64_t j = prefix.size(); j < columns.size(); ++j) {
    if (auto reduced = state.reduce(j); !reduced) {
      return std::unexpected(reduced.error());
    }
  }
  return std::move(state).finish();
}

ReductionResult<std::optional<SparseVector>> solve_last_column(const ColumnList& system,
                                                               std::uint32_t p) {
  if (system.empty()) {
    return std::optional<SparseVector>();
  }
  const std::uint64_t rows = row_bound(system);
  // Per row: an owner, and a coefficient and a tree bit in each of two
  // working columns. An owner names a column by its position with the top
  // bit free, in 32 bits wherever that suffices.
  const bool narrow = system.size() < (std::uint64_t{1} << 31);
  core::memory::require(rows,
                        (narrow ? sizeof(std::uint32_t) : sizeof(std::uint64_t)) +
                            2 * sizeof(std::uint16_t) + 1,
                        "column solve arrays");
  if (narrow) {
    return LastColumnSolve<std::uint32_t>(system, rows, p).solve();
  }
  return LastColumnSolve<std::uint64_t>(system, rows, p).solve();
}

ReductionResult<std::uint64_t> valid_prefix_length(const ColumnList& columns,
                                                   const ColumnList& candidates, std::uint32_t p,
                                                   std::uint64_t max_terms) {
  const std::uint64_t row_count = row_bound(columns);
  core::memory::require(row_count, sizeof(std::uint64_t) + 1, "reduction prefix rows");
  std::vector<bool> seen(row_count, false);
  std::optional<Accumulator> rows;
  std::vector<Term> reduced;
  std::uint64_t total = 0;
  for (std::uint64_t k = 0; k < candidates.size(); ++k) {
    // A prefix never outgrows the matrix it reduces.
    if (k == columns.size()) {
      return k;
    }
    core::cancel::poll();
    const auto terms = candidates[k];
    // A coefficient out of the field is an error; any other fault ends the
    // prefix.
    if (const auto faulty = term_fault(terms, k, p)) {
      if (*faulty == Kind::PrefixCoefficient) {
        return fault(*faulty);
      }
      return k;
    }
    if (!rows) {
      rows.emplace(seen.size(), p);
    }
    reduced.clear();
    multiply(columns, terms, *rows, reduced);
    if (!reduced.empty()) {
      const std::uint64_t pivot = reduced.back().index;
      if (seen[pivot]) {
        return k;
      }
      seen[pivot] = true;
    }
    if (auto charged = charge_terms(total, terms.size(), max_terms); !charged) {
      return std::unexpected(charged.error());
    }
  }
  return candidates.size();
}

}  // namespace kyven::zp
