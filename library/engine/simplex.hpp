#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory.hpp"

// A simplex travels as its diameter beside its index in the combinatorial
// number system; the dimension always travels separately.
namespace kyven::engine::simplex {

using u128 = unsigned __int128;

struct Simplex {
  double diameter;
  std::uint64_t index;

  friend bool operator==(const Simplex&, const Simplex&) = default;
};

// The library's working storage (released to the system when freed,
// core::memory::allocate_storage), in which a simplex made without a value
// is left unwritten: an array sized up front for several threads to fill is
// then first touched by the threads that fill it, where zeroing it would
// fault every page in on one thread.
template <class T>
struct SimplexAllocator : core::memory::StorageAllocator<T> {
  SimplexAllocator() = default;
  template <class U>
  SimplexAllocator(const SimplexAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

// Simplices in one array of that storage.
using Simplices = std::vector<Simplex, SimplexAllocator<Simplex>>;

// A diameter with a packed value: index << b | coefficient (b = 0 over Z/2).
struct Entry {
  double diameter;
  std::uint64_t packed;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The element of working columns: complement of the diameter's bits above
// the packed value. As a max-heap the top is the smallest diameter and, among
// equal diameters, the largest packed value. Diameters are never negative.
using HeapEntry = u128;

inline HeapEntry heap_entry(double diameter, std::uint64_t packed) {
  return (static_cast<u128>(~std::bit_cast<std::uint64_t>(diameter)) << 64) | packed;
}
inline double heap_diameter(HeapEntry entry) {
  return std::bit_cast<double>(~static_cast<std::uint64_t>(entry >> 64));
}
inline std::uint64_t heap_packed(HeapEntry entry) { return static_cast<std::uint64_t>(entry); }

// Column order: diameter descending, then index ascending. For non-negative
// diameters this is the ascending order of the key below.
inline u128 column_key(const Simplex& simplex) { return heap_entry(simplex.diameter, simplex.index); }

struct ColumnOrder {
  bool operator()(const Simplex& a, const Simplex& b) const { return column_key(a) < column_key(b); }
};

// A list of simplices in fixed-size blocks: it grows without ever copying
// what it holds, so a list of many millions of simplices never needs twice
// its size while it is being built.
class SimplexList {
 public:
  static constexpr std::size_t block_bits = 16;
  static constexpr std::size_t block_size = std::size_t{1} << block_bits;

  void push_back(const Simplex& simplex) {
    if ((size_ & (block_size - 1)) == 0) {
      blocks_.push_back(std::make_unique_for_overwrite<Simplex[]>(block_size));
    }
    blocks_.back()[size_ & (block_size - 1)] = simplex;
    ++size_;
  }

  template <class Range>
  void append(const Range& simplices) {
    for (const Simplex& simplex : simplices) {
      push_back(simplex);
    }
  }

  // Grows an empty list to count simplices left unwritten, to be written
  // block by block through block(), each block apart from the others.
  void resize_for_overwrite(std::size_t count) {
    if (size_ != 0) {
      throw std::logic_error("simplex list resized when not empty");
    }
    blocks_.reserve((count + block_size - 1) >> block_bits);
    for (std::size_t placed = 0; placed < count; placed += block_size) {
      blocks_.push_back(std::make_unique_for_overwrite<Simplex[]>(block_size));
    }
    size_ = count;
  }
  std::size_t block_count() const { return blocks_.size(); }
  Simplex* block(std::size_t b) { return blocks_[b].get(); }

  const Simplex& operator[](std::size_t i) const {
    return blocks_[i >> block_bits][i & (block_size - 1)];
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // From the allocator: a small run's list has one block, mostly untouched,
  // which mapping it from the system would cost more than it holds.
  std::vector<std::unique_ptr<Simplex[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace kyven::engine::simplex
