#include "certificate/reduction/columns.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/checked.hpp"

namespace kyven::certificate::columns {

namespace {

constexpr std::uint64_t no_owner = std::numeric_limits<std::uint64_t>::max();

std::uint64_t power(std::uint64_t base, std::uint64_t exponent, std::uint64_t p) {
  std::uint64_t result = 1;
  base %= p;
  while (exponent != 0) {
    if (exponent & 1) {
      result = result * base % p;
    }
    base = base * base % p;
    exponent >>= 1;
  }
  return result;
}

// A canonical change column's terms: strictly ascending indices up to its own
// position j, coefficients in 1 .. p-1, the last term (j, 1).
enum class TermFault { None, Order, Coefficient, NotUnit };

// The first fault of a retained or candidate column at position j, checking
// each term's index before its coefficient.
TermFault term_fault(std::span<const CertificateTerm> terms, std::uint64_t j, std::uint32_t p) {
  if (terms.empty()) {
    return TermFault::NotUnit;
  }
  for (std::size_t g = 0; g < terms.size(); ++g) {
    const CertificateTerm& term = terms[g];
    if (term.index > j || (g > 0 && term.index <= terms[g - 1].index)) {
      return TermFault::Order;
    }
    if (term.coefficient == 0 || term.coefficient >= p) {
      return TermFault::Coefficient;
    }
  }
  if (terms.back() != CertificateTerm{j, 1}) {
    return TermFault::NotUnit;
  }
  return TermFault::None;
}

// The working state of one matrix's reduction: R and V so far, the owner of
// every pivot row, the running term total and the additions made.
class ReductionState {
 public:
  ReductionState(const SparseMatrix& boundary, std::uint32_t p, std::uint64_t max_terms)
      : boundary_(boundary),
        field_(p),
        max_terms_(max_terms),
        owner_(row_bound(boundary), no_owner),
        combination_(boundary.size()) {
    reduced_.reserve(boundary.size(), boundary.term_count());
    changes_.reserve(boundary.size(), boundary.size());
  }

  // Takes over prefix column i as it is, once it is found canonical and its
  // reduced column's pivot free.
  CertificateResult<void> retain(std::uint64_t i, std::span<const CertificateTerm> terms) {
    switch (term_fault(terms, i, field_.modulus())) {
      case TermFault::None:
        break;
      case TermFault::Coefficient:
        return certificate_failure("retained reduction prefix has an invalid coefficient");
      case TermFault::Order:
      case TermFault::NotUnit:
        return certificate_failure("retained reduction prefix is not unit triangular");
    }
    if (!rows_) {
      rows_.emplace(owner_.size());
    }
    column_.clear();
    multiply(boundary_, terms, field_.modulus(), *rows_, column_);
    if (!column_.empty()) {
      std::uint64_t& owner = owner_[column_.back().index];
      if (owner != no_owner) {
        return certificate_failure("retained reduction prefix has duplicate pivots");
      }
      owner = i;
    }
    if (auto charged = add_terms(terms.size()); !charged) {
      return charged;
    }
    reduced_.push_back(column_);
    changes_.push_back(terms);
    return {};
  }

  // Reduces column j of D against the pivots owned so far. V is kept as the
  // list of (owner, factor) additions while R is reduced and summed once at
  // the end: the same column as adding factor·V_owner at every step, since
  // the sum is taken mod p either way.
  CertificateResult<void> reduce(std::uint64_t j) {
    const std::uint32_t p = field_.modulus();
    const auto column = boundary_[j];
    working_.entries.assign(column.begin(), column.end());
    steps_.clear();
    while (!working_.empty()) {
      const Entry pivot = working_.pivot();
      std::uint64_t& owner = owner_[pivot.index];
      if (owner == no_owner) {
        owner = j;
        break;
      }
      const auto owned = reduced_[owner];
      const std::uint32_t factor =
          field_.elimination_factor(pivot.coefficient, owned.back().coefficient);
      steps_.emplace_back(owner, factor);
      working_.add_scaled(owned, factor, p, scratch_);
      if (additions_ == std::numeric_limits<std::uint64_t>::max()) {
        return certificate_failure("column addition count overflows usize");
      }
      ++additions_;
    }
    column_.clear();
    for (const auto& [owner, factor] : steps_) {
      combination_.add(changes_[owner], factor);
    }
    combination_.take(p, column_);
    column_.push_back({j, 1});
    if (auto charged = add_terms(column_.size()); !charged) {
      return charged;
    }
    reduced_.push_back(working_.entries);
    changes_.push_back(column_);
    return {};
  }

  // Charges a finished change column to the matrix's term total.
  CertificateResult<void> add_terms(std::uint64_t count) {
    auto total = core::checked::add(terms_, count);
    if (!total) {
      return certificate_failure("change-of-basis term count overflows usize");
    }
    terms_ = *total;
    if (terms_ > max_terms_) {
      return certificate_failure("{} change-of-basis terms exceed the limit {}", terms_,
                                 max_terms_);
    }
    return {};
  }

  Reduction finish() && { return Reduction{std::move(changes_), additions_}; }

 private:
  const SparseMatrix& boundary_;
  PrimeField field_;
  std::uint64_t max_terms_;
  SparseMatrix reduced_;
  ChangeColumns changes_;
  std::vector<std::uint64_t> owner_;
  std::uint64_t terms_ = 0;
  std::uint64_t additions_ = 0;
  std::optional<Accumulator> rows_;
  Accumulator combination_;
  SparseColumn working_;
  std::vector<Entry> scratch_;
  std::vector<Entry> column_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> steps_;
};

}  // namespace

PrimeField::PrimeField(std::uint32_t p) : p_(p), inverses_(p, 0) {
  for (std::uint32_t c = 1; c < p; ++c) {
    inverses_[c] = p == 2 ? 1 : static_cast<std::uint32_t>(power(c, p - 2, p));
  }
}

void SparseColumn::add_scaled(std::span<const Entry> other, std::uint64_t factor,
                              std::uint64_t p) {
  std::vector<Entry> scratch;
  add_scaled(other, factor, p, scratch);
}

void SparseColumn::add_scaled(std::span<const Entry> other, std::uint64_t factor, std::uint64_t p,
                              std::vector<Entry>& scratch) {
  if (factor % p == 0) {
    return;
  }
  factor %= p;
  scratch.clear();
  scratch.reserve(entries.size() + other.size());
  auto mine = entries.begin();
  auto theirs = other.begin();
  while (mine != entries.end() || theirs != other.end()) {
    if (theirs == other.end() || (mine != entries.end() && mine->index < theirs->index)) {
      scratch.push_back(*mine++);
      continue;
    }
    std::uint64_t value = factor * theirs->coefficient;
    if (mine != entries.end() && mine->index == theirs->index) {
      value += mine->coefficient;
      ++mine;
    }
    value %= p;
    if (value != 0) {
      scratch.push_back({theirs->index, static_cast<std::uint32_t>(value)});
    }
    ++theirs;
  }
  entries.swap(scratch);
}

void Accumulator::take(std::uint32_t p, std::vector<Entry>& out) {
  const std::size_t start = out.size();
  for (std::uint64_t slot : touched_) {
    std::uint64_t& sum = sums_[slot];
    const std::uint64_t value = p == 2 ? sum & 1 : sum % p;
    sum = 0;
    if (value != 0) {
      out.push_back({slot, static_cast<std::uint32_t>(value)});
    }
  }
  touched_.clear();
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
            [](const Entry& a, const Entry& b) { return a.index < b.index; });
}

std::uint64_t row_bound(const SparseMatrix& matrix) {
  std::uint64_t bound = 0;
  for (auto column : matrix) {
    if (!column.empty()) {
      bound = std::max(bound, column.back().index + 1);
    }
  }
  return bound;
}

void multiply(const SparseMatrix& boundary, std::span<const CertificateTerm> terms,
              std::uint32_t p, Accumulator& rows, std::vector<Entry>& out) {
  for (const CertificateTerm& term : terms) {
    rows.add(boundary[term.index], term.coefficient);
  }
  rows.take(p, out);
}

CertificateResult<Reduction> reduce_with_prefix(const SparseMatrix& columns,
                                                const ChangeColumns& prefix, std::uint32_t p,
                                                std::uint64_t max_terms) {
  if (prefix.size() > columns.size()) {
    return certificate_failure("reduction prefix is longer than the boundary matrix");
  }
  ReductionState state(columns, p, max_terms);
  for (std::uint64_t i = 0; i < prefix.size(); ++i) {
    if (auto retained = state.retain(i, prefix[i]); !retained) {
      return std::unexpected(std::move(retained.error()));
    }
  }
  for (std::uint64_t j = prefix.size(); j < columns.size(); ++j) {
    if (auto reduced = state.reduce(j); !reduced) {
      return std::unexpected(std::move(reduced.error()));
    }
  }
  return std::move(state).finish();
}

CertificateResult<std::uint64_t> valid_reduction_prefix_len(const SparseMatrix& columns,
                                                            const ChangeColumns& candidates,
                                                            std::uint32_t p,
                                                            const CertificateLimits& limits) {
  std::vector<bool> seen(row_bound(columns), false);
  std::optional<Accumulator> rows;
  std::vector<Entry> reduced;
  std::uint64_t total = 0;
  for (std::uint64_t k = 0; k < candidates.size(); ++k) {
    // A prefix never outgrows the matrix it reduces.
    if (k == columns.size()) {
      return k;
    }
    const auto terms = candidates[k];
    switch (term_fault(terms, k, p)) {
      case TermFault::None:
        break;
      case TermFault::Coefficient:
        return certificate_failure("reduction repair found an invalid coefficient");
      case TermFault::Order:
      case TermFault::NotUnit:
        return k;
    }
    if (!rows) {
      rows.emplace(seen.size());
    }
    reduced.clear();
    multiply(columns, terms, p, *rows, reduced);
    if (!reduced.empty()) {
      const std::uint64_t pivot = reduced.back().index;
      if (seen[pivot]) {
        return k;
      }
      seen[pivot] = true;
    }
    auto grown = core::checked::add(total, terms.size());
    if (!grown) {
      return certificate_failure("change-of-basis term count overflows usize");
    }
    total = *grown;
    if (total > limits.max_terms) {
      return certificate_failure("{} change-of-basis terms exceed the limit {}", total,
                                 limits.max_terms);
    }
  }
  return candidates.size();
}

}  // namespace kyven::certificate::columns
