#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <span>
#include <vector>

#include "bytes/model.hpp"
#include "zp/field.hpp"

namespace kyven::zp {

// One stored coefficient of a sparse vector or column: an index and a
// coefficient in 1..p-1. The same term the artifact families store and carry
// on the wire.
using Term = bytes::SparseTerm;

// A vector over Z/p: its nonzero coefficients by strictly increasing index.
// A zero is never stored; the empty vector is zero and the smallest index of a
// nonzero vector is its pivot. What counts is the ordered iteration, so the
// entries sit in one sorted array: additions are merges, lookups binary
// searches.
class SparseVector {
 public:
  SparseVector() = default;
  // Entries in any order; a zero coefficient is dropped, a later entry for
  // the same index replaces the earlier one.
  SparseVector(std::initializer_list<Term> entries) {
    for (const Term& entry : entries) {
      set(entry.index, entry.coefficient);
    }
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // The smallest index; the vector is not empty.
  std::uint64_t pivot() const { return entries_.front().index; }
  std::span<const Term> entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // 0 where nothing is stored.
  std::uint32_t get(std::uint64_t index) const {
    auto at = find(index);
    return at != entries_.end() && at->index == index ? at->coefficient : 0;
  }

  // Stores the coefficient at index, or removes the index for 0.
  void set(std::uint64_t index, std::uint32_t coefficient) {
    auto at = entries_.begin() + (find(index) - entries_.cbegin());
    if (at != entries_.end() && at->index == index) {
      if (coefficient == 0) {
        entries_.erase(at);
      } else {
        at->coefficient = coefficient;
      }
    } else if (coefficient != 0) {
      entries_.insert(at, Term{index, coefficient});
    }
  }

  // Appends a nonzero coefficient above every stored index.
  void push_back(std::uint64_t index, std::uint32_t coefficient) {
    entries_.push_back(Term{index, coefficient});
  }

  // self + factor × other modulo p; an entry that becomes 0 is removed.
  void add_scaled(const SparseVector& other, std::uint64_t factor, std::uint64_t p) {
    std::vector<Term> scratch;
    add_scaled(other, factor, p, scratch, [](std::uint64_t) {});
  }

  // The same through a caller's scratch array (left holding the old entries),
  // calling inserted(index) for every index that other brings in.
  template <class Inserted>
  void add_scaled(const SparseVector& other, std::uint64_t factor, std::uint64_t p,
                  std::vector<Term>& scratch, Inserted&& inserted) {
    if (factor == 0 || other.empty()) {
      return;
    }
    scratch.clear();
    scratch.reserve(entries_.size() + other.entries_.size());
    auto mine = entries_.begin();
    const auto mine_end = entries_.end();
    for (const Term& theirs : other.entries_) {
      while (mine != mine_end && mine->index < theirs.index) {
        scratch.push_back(*mine++);
      }
      const std::uint64_t scaled = theirs.coefficient * factor;
      if (mine != mine_end && mine->index == theirs.index) {
        const auto sum = static_cast<std::uint32_t>((mine->coefficient + scaled) % p);
        if (sum != 0) {
          scratch.push_back(Term{theirs.index, sum});
        }
        ++mine;
      } else {
        const auto value = static_cast<std::uint32_t>(scaled % p);
        if (value != 0) {
          scratch.push_back(Term{theirs.index, value});
          inserted(std::uint64_t{theirs.index});
        }
      }
    }
    scratch.insert(scratch.end(), mine, mine_end);
    entries_.swap(scratch);
  }

  // Every coefficient times factor modulo p; a factor of 0 mod p leaves the
  // zero vector (a unit changes no entry to 0).
  void scale(std::uint64_t factor, std::uint64_t p) {
    if (factor % p == 0) {
      entries_.clear();
      return;
    }
    for (Term& entry : entries_) {
      entry.coefficient = static_cast<std::uint32_t>(entry.coefficient * (factor % p) % p);
    }
  }

  // The entries as they stand; the caller keeps them strictly increasing and
  // nonzero.
  std::vector<Term>& raw_entries() { return entries_; }

  friend bool operator==(const SparseVector&, const SparseVector&) = default;

 private:
  std::vector<Term>::const_iterator find(std::uint64_t index) const {
    return std::lower_bound(entries_.begin(), entries_.end(), index,
                            [](const Term& entry, std::uint64_t key) { return entry.index < key; });
  }

  std::vector<Term> entries_;
};

// Scales terms (any with a coefficient in 1..p-1, first term first) so that
// the first coefficient is 1, the form in which a basis row, an image vector
// and a cocycle are canonical. Gives the factor it scaled by (the inverse of
// the old first coefficient; 1 when that was 1 already), for a companion
// that must follow the same scaling. The terms are not empty.
template <class Terms>
std::uint64_t monic(Terms& terms, std::uint64_t p) {
  const std::uint32_t lead = std::ranges::begin(terms)->coefficient;
  if (lead == 1) {
    return 1;
  }
  const std::uint64_t factor = inverse(lead, p);
  for (auto& term : terms) {
    term.coefficient = static_cast<std::uint32_t>(term.coefficient * factor % p);
  }
  return factor;
}

// The same for a nonzero vector.
inline std::uint64_t monic(SparseVector& vector, std::uint64_t p) {
  return monic(vector.raw_entries(), p);
}

}  // namespace kyven::zp
