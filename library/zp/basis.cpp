#include "zp/basis.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include "core/cancel.hpp"
#include "zp/field.hpp"

namespace kyven::zp {

void Workspace::merge(const std::vector<Term>& from, const SparseVector& vector,
                      std::uint64_t factor, std::vector<Term>& into) const {
  into.clear();
  auto mine = from.begin();
  for (const Term& theirs : vector) {
    while (mine != from.end() && mine->index < theirs.index) {
      into.push_back(*mine++);
    }
    std::uint64_t value = theirs.coefficient * factor;
    if (mine != from.end() && mine->index == theirs.index) {
      value += (mine++)->coefficient;
    }
    value %= p_;
    if (value != 0) {
      into.push_back(Term{theirs.index, static_cast<std::uint32_t>(value)});
    }
  }
  into.insert(into.end(), mine, from.end());
}

void Workspace::eliminate(std::vector<Term>& v, std::span<const Hit> hits) {
  std::uint64_t width = v.size();
  std::uint64_t top = v.empty() ? 0 : v.back().index;
  for (const Hit& hit : hits) {
    width += hit.vector->size();
    top = std::max(top, std::uint64_t{hit.vector->entries().back().index});
  }
  // Few or short vectors: merge them in one after the other.
  if (hits.size() <= 2 || width <= 64) {
    for (const Hit& hit : hits) {
      merge(v, *hit.vector, p_ - hit.coefficient, merged_);
      v.swap(merged_);
    }
    return;
  }
  if (top < columns_) {
    // A wide sum: add into a dense accumulator, then read back the touched
    // indices in order.
    if (sums_.empty()) {
      sums_.assign(columns_, 0);
      seen_.assign(columns_, 0);
    }
    touched_.clear();
    auto add = [&](std::uint64_t index, std::uint64_t value) {
      if (!seen_[index]) {
        seen_[index] = 1;
        touched_.push_back(index);
      }
      sums_[index] = static_cast<std::uint32_t>((sums_[index] + value) % p_);
    };
    for (const Term& entry : v) {
      add(entry.index, entry.coefficient);
    }
    for (const Hit& hit : hits) {
      const std::uint64_t factor = p_ - hit.coefficient;
      for (const Term& entry : *hit.vector) {
        add(entry.index, entry.coefficient * factor % p_);
      }
    }
    std::sort(touched_.begin(), touched_.end());
    v.clear();
    for (std::uint64_t index : touched_) {
      if (sums_[index] != 0) {
        v.push_back(Term{index, sums_[index]});
      }
      sums_[index] = 0;
      seen_[index] = 0;
    }
    return;
  }
  terms_.assign(v.begin(), v.end());
  for (const Hit& hit : hits) {
    const std::uint64_t factor = p_ - hit.coefficient;
    for (const Term& entry : *hit.vector) {
      terms_.push_back(Term{entry.index, static_cast<std::uint32_t>(entry.coefficient * factor % p_)});
    }
  }
  std::sort(terms_.begin(), terms_.end(),
            [](const Term& a, const Term& b) { return a.index < b.index; });
  v.clear();
  for (std::size_t k = 0; k < terms_.size();) {
    const std::uint64_t index = terms_[k].index;
    std::uint64_t sum = 0;
    for (; k < terms_.size() && terms_[k].index == index; ++k) {
      sum += terms_[k].coefficient;
    }
    if (sum % p_ != 0) {
      v.push_back(Term{index, static_cast<std::uint32_t>(sum % p_)});
    }
  }
}

ReducedBasisBuilder::ReducedBasisBuilder(std::uint64_t p, std::uint64_t columns)
    : p_(p), workspace_(p, columns), pivot_slot_(columns, none), holders_(columns, none) {}

void ReducedBasisBuilder::cover(std::uint64_t column) {
  if (column >= pivot_slot_.size()) {
    pivot_slot_.resize(column + 1, none);
    holders_.resize(column + 1, none);
  }
}

void ReducedBasisBuilder::hold(std::uint64_t column, std::uint32_t slot) {
  if (links_.size() >= none) {
    // The lists are full of stale slots: thread them again from what the
    // vectors hold now.
    links_.clear();
    std::fill(holders_.begin(), holders_.end(), none);
    for (std::uint32_t held = 0; held < vectors_.size(); ++held) {
      for (auto entry = vectors_[held].begin() + 1; entry != vectors_[held].end(); ++entry) {
        links_.push_back(Link{held, holders_[entry->index]});
        holders_[entry->index] = static_cast<std::uint32_t>(links_.size() - 1);
      }
    }
  }
  links_.push_back(Link{slot, holders_[column]});
  holders_[column] = static_cast<std::uint32_t>(links_.size() - 1);
}

bool ReducedBasisBuilder::add(std::span<const Term> row) {
  const std::uint64_t p = p_;
  // Forward elimination at the pivots the row holds.
  row_.assign(row.begin(), row.end());
  hits_.clear();
  for (const Term& entry : row_) {
    cover(entry.index);
    if (const std::uint32_t slot = pivot_slot_[entry.index]; slot != none) {
      hits_.push_back(Hit{&vectors_[slot], entry.coefficient});
    }
  }
  if (!hits_.empty()) {
    workspace_.eliminate(row_, hits_);
  }
  if (row_.empty()) {
    return false;
  }
  SparseVector v;
  v.raw_entries().assign(row_.begin(), row_.end());
  monic(v, p);
  const std::uint64_t q = v.pivot();
  const auto slot = static_cast<std::uint32_t>(vectors_.size());

  // Back elimination: q leaves every vector that holds it.
  holding_.clear();
  for (std::uint32_t link = holders_[q]; link != none; link = links_[link].next) {
    holding_.push_back(links_[link].slot);
  }
  for (std::uint32_t other : holding_) {
    SparseVector& b = vectors_[other];
    if (const std::uint32_t c = b.get(q); c != 0) {
      b.add_scaled(v, p - c, p, scratch_, [&](std::uint64_t column) { hold(column, other); });
    }
  }
  holders_[q] = none;
  for (auto entry = v.begin() + 1; entry != v.end(); ++entry) {
    hold(entry->index, slot);
  }
  pivot_slot_[q] = slot;
  vectors_.push_back(std::move(v));
  return true;
}

std::vector<SparseVector> ReducedBasisBuilder::finish() && {
  std::sort(vectors_.begin(), vectors_.end(),
            [](const SparseVector& a, const SparseVector& b) { return a.pivot() < b.pivot(); });
  return std::move(vectors_);
}

EchelonBasisBuilder::EchelonBasisBuilder(std::uint64_t p, std::uint64_t columns)
    : p_(p), workspace_(p, columns), pivot_slot_(columns, none) {}

bool EchelonBasisBuilder::add(std::span<const Term> row) {
  row_.assign(row.begin(), row.end());
  // Every pivot the row holds is eliminated at once; what that brings in
  // lies above those pivots, so the rounds end.
  for (;;) {
    hits_.clear();
    for (const Term& entry : row_) {
      if (entry.index >= pivot_slot_.size()) {
        pivot_slot_.resize(entry.index + 1, none);
      }
      if (const std::uint32_t slot = pivot_slot_[entry.index]; slot != none) {
        hits_.push_back(Hit{&vectors_[slot], entry.coefficient});
      }
    }
    if (hits_.empty()) {
      break;
    }
    workspace_.eliminate(row_, hits_);
  }
  if (row_.empty()) {
    return false;
  }
  SparseVector v;
  v.raw_entries().assign(row_.begin(), row_.end());
  monic(v, p_);
  pivot_slot_[v.pivot()] = static_cast<std::uint32_t>(vectors_.size());
  vectors_.push_back(std::move(v));
  return true;
}

std::vector<SparseVector> EchelonBasisBuilder::finish() && {
  // From the largest pivot down: the vectors a vector holds at other pivots
  // lie above its own and are reduced already, holding no pivot but their
  // own, so one sum leaves it reduced too.
  // Every index a vector holds was covered when it was added.
  for (std::uint64_t column = pivot_slot_.size(); column-- > 0;) {
    const std::uint32_t slot = pivot_slot_[column];
    if (slot == none) {
      continue;
    }
    SparseVector& v = vectors_[slot];
    hits_.clear();
    for (auto entry = v.begin() + 1; entry != v.end(); ++entry) {
      if (const std::uint32_t other = pivot_slot_[entry->index]; other != none) {
        hits_.push_back(Hit{&vectors_[other], entry->coefficient});
      }
    }
    if (!hits_.empty()) {
      workspace_.eliminate(v.raw_entries(), hits_);
    }
  }
  std::vector<SparseVector> reduced;
  reduced.reserve(vectors_.size());
  for (const std::uint32_t slot : pivot_slot_) {
    if (slot != none) {
      reduced.push_back(std::move(vectors_[slot]));
    }
  }
  return reduced;
}

std::vector<Term> reduce_by_basis(SparseVector& v, std::span<const SparseVector> basis,
                                            Workspace& workspace) {
  std::vector<Term> coordinates;
  std::vector<Hit> hits;
  auto from = basis.begin();
  for (const Term& entry : v) {
    from = std::lower_bound(from, basis.end(), std::uint64_t{entry.index},
                            [](const SparseVector& b, std::uint64_t key) { return b.pivot() < key; });
    if (from == basis.end()) {
      break;
    }
    if (from->pivot() == entry.index) {
      coordinates.push_back(
          Term{static_cast<std::uint64_t>(from - basis.begin()), entry.coefficient});
      hits.push_back(Hit{&*from, entry.coefficient});
      ++from;
    }
  }
  if (!hits.empty()) {
    workspace.eliminate(v.raw_entries(), hits);
  }
  return coordinates;
}

std::vector<Term> reduce_by_basis(SparseVector& v, std::span<const SparseVector> basis,
                                            std::uint64_t p) {
  Workspace workspace(p);
  return reduce_by_basis(v, basis, workspace);
}

std::vector<SparseVector> rref(std::vector<SparseVector> rows, std::uint64_t p) {
  // The reduced basis does not depend on the order of the rows, but the work
  // does: a row whose pivot lies below every pivot found so far is held by no
  // basis vector, so taking the rows by decreasing leading index leaves
  // little back elimination to do.
  std::vector<std::size_t> order;
  std::uint64_t entries = 0;
  std::uint64_t top = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!rows[k].empty()) {
      order.push_back(k);
      entries += rows[k].size();
      top = std::max(top, std::uint64_t{rows[k].entries().back().index});
    }
  }
  if (order.empty()) {
    return {};
  }
  if (order.size() == 1) {
    // One row is its own reduced basis once its pivot holds 1.
    std::vector<SparseVector> reduced(1, std::move(rows[order.front()]));
    monic(reduced.front(), p);
    return reduced;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows[a].pivot() > rows[b].pivot();
  });
  // Indices spread far apart are replaced by their ranks among the indices
  // present, which keeps every order and so the same pivots.
  std::vector<std::uint64_t> present;
  if (top / 2 > entries + 1024) {
    present.reserve(entries);
    for (std::size_t k : order) {
      for (const Term& entry : rows[k]) {
        present.push_back(std::uint64_t{entry.index});
      }
    }
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    for (std::size_t k : order) {
      for (Term& entry : rows[k].raw_entries()) {
        entry.index = static_cast<std::uint64_t>(
            std::lower_bound(present.begin(), present.end(), std::uint64_t{entry.index}) -
            present.begin());
      }
    }
  }
  ReducedBasisBuilder builder(p, present.empty() ? top + 1 : present.size());
  for (std::size_t k : order) {
    core::cancel::poll();
    builder.add(rows[k]);
    rows[k] = SparseVector();
  }
  std::vector<SparseVector> reduced = std::move(builder).finish();
  if (!present.empty()) {
    for (SparseVector& vector : reduced) {
      for (Term& entry : vector.raw_entries()) {
        entry.index = present[entry.index];
      }
    }
  }
  return reduced;
}

std::vector<SparseVector> nullspace_of_reduced(const std::vector<SparseVector>& reduced,
                                               std::uint64_t columns, std::uint64_t p) {
  std::vector<std::uint64_t> pivots;
  pivots.reserve(reduced.size());
  for (const SparseVector& r : reduced) {
    if (r.pivot() < columns) {
      pivots.push_back(r.pivot());
    }
  }
  // The free column c is solution number c minus the pivots below it.
  auto slot_of = [&](std::uint64_t c) {
    return c - static_cast<std::uint64_t>(std::lower_bound(pivots.begin(), pivots.end(), c) -
                                          pivots.begin());
  };
  std::vector<SparseVector> solutions(columns - pivots.size());
  // A reduced row holds a free column only above its own pivot, so walking
  // the rows by pivot appends each solution's entries in increasing order,
  // and its own free column comes last.
  for (const SparseVector& r : reduced) {
    for (auto entry = r.begin() + 1; entry != r.end(); ++entry) {
      if (entry->index < columns) {
        solutions[slot_of(entry->index)].push_back(r.pivot(),
                                                   static_cast<std::uint32_t>(p - entry->coefficient));
      }
    }
  }
  std::uint64_t next_pivot = 0;
  std::uint64_t slot = 0;
  for (std::uint64_t c = 0; c < columns; ++c) {
    if (next_pivot < pivots.size() && pivots[next_pivot] == c) {
      ++next_pivot;
      continue;
    }
    solutions[slot++].push_back(c, 1);
  }
  return solutions;
}

std::vector<SparseVector> nullspace(std::vector<SparseVector> rows, std::uint64_t columns,
                                    std::uint64_t p) {
  return nullspace_of_reduced(rref(std::move(rows), p), columns, p);
}

std::optional<SparseVector> coordinates_in_basis(const SparseVector& vector,
                                                 std::span<const SparseVector> basis,
                                                 std::uint64_t p) {
  SparseVector work = vector;
  std::vector<Term> coordinates = reduce_by_basis(work, basis, p);
  if (!work.empty()) {
    return std::nullopt;
  }
  SparseVector result;
  result.raw_entries() = std::move(coordinates);
  return result;
}

std::optional<SparseVector> canonical_vector(std::span<const Term> terms, std::uint64_t bound,
                                             std::uint64_t p) {
  for (std::size_t k = 1; k < terms.size(); ++k) {
    if (terms[k - 1].index >= terms[k].index) {
      return std::nullopt;
    }
  }
  SparseVector vector;
  for (const Term& term : terms) {
    if (term.coefficient >= p || term.index >= bound || term.coefficient == 0) {
      return std::nullopt;
    }
    vector.push_back(term.index, term.coefficient);
  }
  return vector;
}

std::vector<ImageVector> independent_image(std::span<const SparseVector> rows, std::uint64_t p) {
  std::vector<ImageVector> vectors;
  // (pivot, position in vectors), by pivot.
  std::vector<std::pair<std::uint64_t, std::size_t>> pivots;
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    SparseVector image = rows[i];
    SparseVector combination;
    combination.push_back(i, 1);
    // No vector has an entry below its pivot, so adding one leaves the
    // entries before k as they are and removes the one at k.
    std::size_t k = 0;
    while (k < image.size()) {
      const Term term = image.entries()[k];
      auto found = std::lower_bound(
          pivots.begin(), pivots.end(), std::uint64_t{term.index},
          [](const std::pair<std::uint64_t, std::size_t>& entry, std::uint64_t c) {
            return entry.first < c;
          });
      if (found == pivots.end() || found->first != term.index) {
        ++k;
        continue;
      }
      const ImageVector& vector = vectors[found->second];
      const std::uint64_t factor = p - term.coefficient;
      image.add_scaled(vector.image, factor, p);
      combination.add_scaled(vector.combination, factor, p);
    }
    // A dependent row adds nothing.
    if (image.empty()) {
      continue;
    }
    combination.scale(monic(image, p), p);
    const std::uint64_t pivot = image.pivot();
    const auto at =
        std::lower_bound(pivots.begin(), pivots.end(), std::make_pair(pivot, std::size_t{0}));
    pivots.insert(at, {pivot, vectors.size()});
    vectors.push_back(ImageVector{std::move(combination), std::move(image)});
  }
  std::vector<ImageVector> sorted;
  sorted.reserve(vectors.size());
  for (const auto& [pivot, position] : pivots) {
    sorted.push_back(std::move(vectors[position]));
  }
  return sorted;
}

std::vector<std::pair<SparseVector, SparseVector>> image_intersection(
    std::span<const SparseVector> old_rows, std::span<const SparseVector> new_rows,
    std::uint64_t p) {
  const std::uint64_t a = old_rows.size();
  const std::uint64_t b = new_rows.size();
  auto row = [&](std::uint64_t unknown) -> const SparseVector& {
    return unknown < a ? old_rows[unknown] : new_rows[unknown - a];
  };
  // One equation per column some row touches, over the a + b unknowns: the
  // rows merged column by column, so the work follows their entries however
  // far apart their columns lie.
  using Cursor = std::pair<std::uint64_t, std::uint64_t>;  // (column, unknown)
  std::priority_queue<Cursor, std::vector<Cursor>, std::greater<>> heads;
  std::vector<std::size_t> at(a + b, 0);
  for (std::uint64_t unknown = 0; unknown < a + b; ++unknown) {
    if (!row(unknown).empty()) {
      heads.emplace(row(unknown).pivot(), unknown);
    }
  }
  std::vector<SparseVector> touched;
  std::uint64_t current = 0;
  while (!heads.empty()) {
    const auto [column, unknown] = heads.top();
    heads.pop();
    const SparseVector& source = row(unknown);
    const std::uint32_t c = source.entries()[at[unknown]].coefficient;
    if (touched.empty() || column != current) {
      touched.emplace_back();
      current = column;
    }
    touched.back().push_back(unknown, unknown < a ? c : static_cast<std::uint32_t>(p - c));
    if (++at[unknown] < source.size()) {
      heads.emplace(std::uint64_t{source.entries()[at[unknown]].index}, unknown);
    }
  }
  std::vector<std::pair<SparseVector, SparseVector>> pairs;
  for (const SparseVector& solution : nullspace(std::move(touched), a + b, p)) {
    SparseVector old_part;
    SparseVector new_part;
    for (const Term& term : solution) {
      if (term.index < a) {
        old_part.push_back(term.index, term.coefficient);
      } else {
        new_part.push_back(term.index - a, term.coefficient);
      }
    }
    pairs.emplace_back(std::move(old_part), std::move(new_part));
  }
  return pairs;
}

}  // namespace kyven::zp
