#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/memory.hpp"
#include "engine/simplex.hpp"

namespace kyven::engine::heap {

using simplex::HeapEntry;

// A working column: a max-heap of HeapEntry values. It is four-ary: the
// four children of an entry are adjacent, and the storage is laid out so
// that they fill one 64-byte cache line, so a sift through a column of
// millions of entries touches one line per level. Equal entries are
// identical values, so the order in which entries leave is that of any
// max-heap.
class Heap {
 public:
  Heap() = default;
  Heap(Heap&& other) noexcept
      : storage_(std::move(other.storage_)),
        entries_(std::exchange(other.entries_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Heap& operator=(Heap&& other) noexcept {
    storage_ = std::move(other.storage_);
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void reserve(std::size_t count) {
    if (count > capacity_) {
      grow_to(count);
    }
  }
  std::size_t capacity() const { return capacity_; }
  // Empties the heap and gives its storage back.
  void release() {
    storage_.reset();
    entries_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }
  HeapEntry top() const { return entries_[0]; }

  void push(HeapEntry entry) {
    make_room();
    std::size_t hole = size_++;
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
    const HeapEntry top = entries_[0];
    const HeapEntry last = entries_[--size_];
    if (size_ != 0) {
      sift_down(0, last);
    }
    return top;
  }

  // Adds entries in any order; heapify() then restores the heap.
  void append_unordered(HeapEntry entry) {
    make_room();
    entries_[size_++] = entry;
  }
  void heapify() {
    if (size_ < 2) {
      return;
    }
    for (std::size_t i = (size_ - 2) / 4 + 1; i-- > 0;) {
      sift_down(i, entries_[i]);
    }
  }

 private:
  // Entry i lives at slot i + lead of storage aligned to 64 bytes (the
  // library's working storage, core::memory::allocate_storage): the
  // children 4i + 1 .. 4i + 4 of entry i then lie at slots 4(i + 1) ..
  // 4(i + 1) + 3, one whole line.
  static constexpr std::size_t lead = 3;
  static_assert(core::memory::storage_alignment % 64 == 0);

  // A single column can outgrow the machine; its growth passes the memory
  // gate.
  void make_room() {
    if (size_ == capacity_) [[unlikely]] {
      grow_to(std::max<std::size_t>(16, 2 * capacity_));
    }
  }

  void grow_to(std::size_t count) {
    core::memory::require(count + lead, sizeof(HeapEntry), "working column");
    core::memory::Storage<HeapEntry> grown = core::memory::make_storage<HeapEntry>(count + lead);
    HeapEntry* entries = grown.get() + lead;
    std::copy(entries_, entries_ + size_, entries);
    storage_ = std::move(grown);
    entries_ = entries;
    capacity_ = count;
  }

  void sift_down(std::size_t hole, HeapEntry entry) {
    const std::size_t count = size_;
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

  core::memory::Storage<HeapEntry> storage_;
  HeapEntry* entries_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kyven::engine::heap
