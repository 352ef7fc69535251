#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/memory.hpp"
#include "engine/simplex.hpp"

namespace kyven::engine::heap {

using simplex::HeapEntry;

// A working column: a max-heap of HeapEntry values. It is four-ary: the
// four children of an entry are adjacent, so a sift through a column of
// millions of entries touches one cache line per level instead of two.
// Equal entries are identical values, so the order in which entries leave is
// that of any max-heap.
class Heap {
 public:
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  void reserve(std::size_t count) { entries_.reserve(count); }
  std::size_t capacity() const { return entries_.capacity(); }
  // Empties the heap and gives its storage back.
  void release() { std::vector<HeapEntry>().swap(entries_); }
  HeapEntry top() const { return entries_.front(); }

  void push(HeapEntry entry) {
    make_room();
    std::size_t hole = entries_.size();
    entries_.push_back(entry);
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 4;
      if (!(entries_[parent] < entry)) {
        break;
      }
      entries_[hole] = entries_[parent];
      hole = parent;
    }
    entries_[hole] = entry;
  }

  HeapEntry pop() {
    const HeapEntry top = entries_.front();
    const HeapEntry last = entries_.back();
    entries_.pop_back();
    if (!entries_.empty()) {
      sift_down(0, last);
    }
    return top;
  }

  // Adds entries in any order; heapify() then restores the heap.
  void append_unordered(HeapEntry entry) {
    make_room();
    entries_.push_back(entry);
  }
  void heapify() {
    if (entries_.size() < 2) {
      return;
    }
    for (std::size_t i = (entries_.size() - 2) / 4 + 1; i-- > 0;) {
      sift_down(i, entries_[i]);
    }
  }

 private:
  // A single column can outgrow the machine; its growth passes the memory
  // gate.
  void make_room() {
    if (entries_.size() == entries_.capacity()) [[unlikely]] {
      core::memory::make_room(entries_, 1, "working column");
    }
  }

  void sift_down(std::size_t hole, HeapEntry entry) {
    const std::size_t count = entries_.size();
    while (true) {
      const std::size_t first = 4 * hole + 1;
      if (first >= count) {
        break;
      }
      std::size_t largest = first;
      const std::size_t last = std::min(first + 4, count);
      for (std::size_t child = first + 1; child < last; ++child) {
        if (entries_[largest] < entries_[child]) {
          largest = child;
        }
      }
      if (!(entry < entries_[largest])) {
        break;
      }
      entries_[hole] = entries_[largest];
      hole = largest;
    }
    entries_[hole] = entry;
  }

  std::vector<HeapEntry> entries_;
};

}  // namespace kyven::engine::heap
