#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/memory.hpp"
#include "engine/simplex.hpp"

namespace kyven::engine::heap {

using simplex::HeapEntry;

// Entries in the library's working storage: a long column's storage goes
// back to the system as soon as it is freed.
using Entries = std::vector<HeapEntry, core::memory::StorageAllocator<HeapEntry>>;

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
        size_(std::exchange(other.size_, 0)) {}
  Heap& operator=(Heap&& other) noexcept {
    storage_ = std::move(other.storage_);
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void clear() {
    if (!storage_.empty()) {
      storage_.resize(lead);
    }
    size_ = 0;
  }
  void reserve(std::size_t count) {
    if (count > capacity()) {
      grow_to(count);
    }
  }
  std::size_t capacity() const { return storage_.empty() ? 0 : storage_.capacity() - lead; }
  // Empties the heap and gives its storage back.
  void release() {
    Entries().swap(storage_);
    entries_ = nullptr;
    size_ = 0;
  }
  HeapEntry top() const { return entries_[0]; }
  // The entries in heap order.
  const HeapEntry* data() const { return entries_; }

  void push(HeapEntry entry) {
    make_room();
    storage_.push_back(entry);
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
    storage_.pop_back();
    if (size_ != 0) {
      sift_down(0, last, size_);
    }
    return top;
  }

  // Adds entries in any order; heapify() then restores the heap.
  void append_unordered(HeapEntry entry) {
    make_room();
    storage_.push_back(entry);
    ++size_;
  }
  void heapify() {
    if (size_ < 2) {
      return;
    }
    for (std::size_t i = (size_ - 2) / 4 + 1; i-- > 0;) {
      sift_down(i, entries_[i], size_);
    }
  }

  // Sorts the entries, lets merge(first, last) combine the occurrences of
  // each simplex (it returns the new end), and keeps what is left in its
  // own storage. Descending order is a heap: every parent lies before its
  // children.
  template <class Merge>
  void compact(Merge&& merge) {
    std::sort(entries_, entries_ + size_);
    HeapEntry* end = merge(entries_, entries_ + size_);
    std::reverse(entries_, end);
    size_ = static_cast<std::size_t>(end - entries_);
    storage_.resize(lead + size_);
  }

  // The count-th largest entry (1 <= count <= size). It leaves the entries
  // out of heap order, to be restored by retain().
  HeapEntry nth_largest(std::size_t count) {
    std::nth_element(entries_, entries_ + (count - 1), entries_ + size_, std::greater<>{});
    return entries_[count - 1];
  }

  // Keeps the entries for which keep(entry) holds, in heap order again.
  template <class Keep>
  void retain(Keep&& keep) {
    HeapEntry* end = std::partition(entries_, entries_ + size_, keep);
    size_ = static_cast<std::size_t>(end - entries_);
    storage_.resize(lead + size_);
    heapify();
  }

  // Empties the heap into its own storage and hands that over, the entries
  // ascending from its start: sorted where they lie, so no second buffer is
  // ever held (the heap order is no help to a sort).
  Entries take_sorted() {
    std::sort(entries_, entries_ + size_);
    Entries sorted;
    if (!storage_.empty()) {
      storage_.erase(storage_.begin(), storage_.begin() + lead);
      sorted.swap(storage_);
    }
    release();
    return sorted;
  }

 private:
  // Entry i lives at slot i + lead of storage aligned to 64 bytes (the
  // library's working storage, core::memory::allocate_storage): the
  // children 4i + 1 .. 4i + 4 of entry i then lie at slots 4(i + 1) ..
  // 4(i + 1) + 3, one whole line. The storage holds the lead slots and the
  // entries, nothing beyond.
  static constexpr std::size_t lead = 3;
  static_assert(core::memory::storage_alignment % 64 == 0);

  // A single column can outgrow the machine; its growth passes the memory
  // gate.
  void make_room() {
    if (size_ == capacity()) [[unlikely]] {
      grow_to(std::max<std::size_t>(16, 2 * capacity()));
    }
  }

  void grow_to(std::size_t count) {
    core::memory::require(count + lead, sizeof(HeapEntry), "working column");
    storage_.reserve(count + lead);
    if (storage_.empty()) {
      storage_.resize(lead);
    }
    entries_ = storage_.data() + lead;
  }

  void sift_down(std::size_t hole, HeapEntry entry, std::size_t count) {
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

  Entries storage_;
  HeapEntry* entries_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kyven::engine::heap
