#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "core/memory.hpp"
#include "zp/vector.hpp"

namespace kyven::zp {

// A list of sparse columns over Z/p stored end to end: one array of terms
// and, per column, where it ends. Certificates hold tens of millions of terms,
// so a term costs its 12 bytes and a column 8 more, with no allocation of its
// own. The same list holds boundary and reduced columns, whose terms name
// rows, and change columns, whose terms name columns.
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

  std::uint64_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The terms of every column together, column after column.
  std::uint64_t term_count() const { return terms_.size(); }
  std::span<const Term> terms() const { return terms_; }

  Column operator[](std::uint64_t j) const {
    if (width_ != 0) {
      return Column(terms_.data() + j * width_, width_);
    }
    const std::uint64_t begin = j == 0 ? 0 : ends_[j - 1];
    return Column(terms_.data() + begin, ends_[j] - begin);
  }

  // Where column j's terms begin, found without reading memory when every
  // column has one width (as in every boundary matrix): for prefetching.
  const Term* find(std::uint64_t j) const {
    return width_ != 0 ? terms_.data() + j * width_ : (*this)[j].data();
  }

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  void reserve(std::uint64_t columns, std::uint64_t terms) {
    ends_.reserve(columns);
    terms_.reserve(terms);
  }

  // Room for `columns` more columns of `terms` more terms in all, the list
  // grown through the memory gate (core::memory::make_room): for a list that
  // grows with a computation's work.
  void make_room(std::uint64_t columns, std::uint64_t terms, std::string_view what) {
    core::memory::make_room(ends_, columns, what);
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
    if (columns >= ends_.size()) {
      return;
    }
    ends_.resize(columns);
    terms_.resize(ends_.empty() ? 0 : ends_.back());
    width_ = 0;
    for (std::uint64_t j = 0; j < ends_.size(); ++j) {
      const std::uint64_t width = ends_[j] - (j == 0 ? 0 : ends_[j - 1]);
      if (j != 0 && width != width_) {
        width_ = 0;
        break;
      }
      width_ = width;
    }
  }

  friend bool operator==(const ColumnList& a, const ColumnList& b) {
    return a.ends_ == b.ends_ && a.terms_ == b.terms_;
  }

 private:
  void close_column() {
    const std::uint64_t width = terms_.size() - (ends_.empty() ? 0 : ends_.back());
    width_ = ends_.empty() || width == width_ ? width : 0;
    ends_.push_back(terms_.size());
  }

  std::vector<Term> terms_;
  std::vector<std::uint64_t> ends_;
  // The width every column has, 0 when the widths differ or are all 0.
  std::uint64_t width_ = 0;
};

static_assert(std::forward_iterator<ColumnList::Iterator>);

}  // namespace kyven::zp
