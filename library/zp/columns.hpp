#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "core/checked.hpp"
#include "core/memory.hpp"
#include "zp/vector.hpp"

namespace kyven::zp {

// A list of sparse columns over Z/p stored end to end: one array of terms
// and, per column, where it ends. Certificates hold tens of millions of terms,
// so a term costs its 12 bytes and a column at most 8 more, with no
// allocation of its own. The leading columns of one width (every column of a
// boundary matrix) are found by arithmetic and store no end: only columns
// after the first of another width do. The same list holds boundary and
// reduced columns, whose terms name rows, and change columns, whose terms
// name columns.
class ColumnList {
 public:
  using Column = std::span<const Term>;

  class Iterator {
   public:
    using value_type = Column;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(const ColumnList* list, std::uint64_t position) : list_(list), position_(position) {}

    Column operator*() const { return (*list_)[position_]; }
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++position_;
      return before;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const ColumnList* list_ = nullptr;
    std::uint64_t position_ = 0;
  };

  ColumnList() = default;
  ColumnList(std::initializer_list<std::initializer_list<Term>> columns) {
    for (const auto& column : columns) {
      push_back(Column(column.begin(), column.size()));
    }
  }

  std::uint64_t size() const { return uniform_ + ends_.size(); }
  bool empty() const { return size() == 0; }
  // The terms of every column together, column after column.
  std::uint64_t term_count() const { return terms_.size(); }
  std::span<const Term> terms() const { return terms_; }

  Column operator[](std::uint64_t j) const {
    if (j < uniform_) {
      return Column(terms_.data() + j * width_, width_);
    }
    const std::uint64_t k = j - uniform_;
    const std::uint64_t begin = k == 0 ? uniform_ * width_ : ends_[k - 1];
    return Column(terms_.data() + begin, ends_[k] - begin);
  }

  // Where column j's terms begin, found without reading memory among the
  // leading columns of one width: for prefetching.
  const Term* find(std::uint64_t j) const {
    return j < uniform_ ? terms_.data() + j * width_ : (*this)[j].data();
  }

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // Room for `columns` columns of `terms` terms in all. While every
  // column has one width no end is stored: the room for ends is made when a
  // column of another width comes.
  void reserve(std::uint64_t columns, std::uint64_t terms) {
    if (ends_.empty()) {
      planned_ = std::max(planned_, columns);
    } else if (columns > uniform_) {
      ends_.reserve(columns - uniform_);
    }
    terms_.reserve(terms);
  }

  // Room for `columns` more columns of `terms` more terms in all, the list
  // grown through the memory gate (core::memory::make_room): for a list that
  // grows with a computation's work. Ends not yet stored are gated now and
  // made when needed.
  void make_room(std::uint64_t columns, std::uint64_t terms, std::string_view what) {
    if (ends_.empty()) {
      core::memory::require(columns, sizeof(std::uint64_t), what);
      planned_ = std::max(planned_, core::checked::saturating_add(size(), columns));
    } else {
      core::memory::make_room(ends_, columns, what);
    }
    core::memory::make_room(terms_, terms, what);
  }

  void push_back(Column column) {
    terms_.insert(terms_.end(), column.begin(), column.end());
    close_column();
  }

  // Appends one column whose terms fill(terms) appends to the term array.
  template <class Fill>
  void append_column(Fill&& fill) {
    fill(terms_);
    close_column();
  }

  // Keeps the first columns of the list (all of them when it has fewer), in
  // place: a prefix is had without copying it.
  void truncate(std::uint64_t columns) {
    if (columns >= size()) {
      return;
    }
    if (columns <= uniform_) {
      uniform_ = columns;
      ends_.clear();
      terms_.resize(columns * width_);
      if (uniform_ == 0) {
        width_ = 0;
      }
      return;
    }
    ends_.resize(columns - uniform_);
    terms_.resize(ends_.back());
  }

  // The layout follows from the columns alone, so equal lists hold equal
  // arrays.
  friend bool operator==(const ColumnList& a, const ColumnList& b) {
    return a.uniform_ == b.uniform_ && a.width_ == b.width_ && a.ends_ == b.ends_ &&
           a.terms_ == b.terms_;
  }

 private:
  void close_column() {
    const std::uint64_t end = terms_.size();
    const std::uint64_t width = end - (ends_.empty() ? uniform_ * width_ : ends_.back());
    if (ends_.empty() && (uniform_ == 0 || width == width_)) {
      width_ = width;
      ++uniform_;
      return;
    }
    if (ends_.empty() && planned_ > uniform_) {
      ends_.reserve(planned_ - uniform_);
    }
    ends_.push_back(end);
  }

  std::vector<Term> terms_;
  // The first uniform_ columns have width_ terms each (width_ is 0 without
  // them); ends_ holds where each later column ends.
  std::uint64_t uniform_ = 0;
  std::uint64_t width_ = 0;
  std::vector<std::uint64_t> ends_;
  // The columns reserve or make_room last readied the list for.
  std::uint64_t planned_ = 0;
};

static_assert(std::forward_iterator<ColumnList::Iterator>);

}  // namespace kyven::zp
