#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace kyven::engine {

// Mixes the bits of a simplex index, for hashing (the finaliser of
// MurmurHash3).
inline std::uint64_t mix_index(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A map from simplex indices to values that only ever grows: open
// addressing with linear probing, at most half full. Every allocation is
// made before anything in the map changes, so an allocation that fails
// leaves the map as it was and safe to use or drop: a general hash map that
// updates its bookkeeping before it allocates is left inconsistent by a
// failed allocation and crashes when it is dropped, and the engine's maps
// grow until memory runs out.
//
// Slots are placed by the high bits of the mixed index, so maps that split
// their indices between them by the low bits (the sharded owner map of the
// parallel reduction) still spread them evenly.
template <class Value>
class IndexMap {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // The bytes of a map with room for count entries.
  static std::uint64_t bytes_for(std::size_t count) { return capacity_for(count) * sizeof(Slot); }

  // Room for count entries without growing.
  void reserve(std::size_t count) {
    if (const std::size_t capacity = capacity_for(count); capacity > slots_.size()) {
      rehash(capacity);
    }
  }

  const Value* find(std::uint64_t key) const {
    if (slots_.empty()) {
      return nullptr;
    }
    const std::uint64_t stored = key + 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.stored == stored) {
        return &slot.value;
      }
      if (slot.stored == 0) {
        return nullptr;
      }
    }
  }
  Value* find(std::uint64_t key) {
    return const_cast<Value*>(static_cast<const IndexMap&>(*this).find(key));
  }
  bool contains(std::uint64_t key) const { return find(key) != nullptr; }

  // Inserts (key, value) unless key is present; the key's value and whether
  // it was inserted. Key 2^64 - 1 is not a simplex index and is not allowed.
  std::pair<Value*, bool> try_emplace(std::uint64_t key, Value value) {
    if (Value* present = find(key)) {
      return {present, false};
    }
    if (2 * (size_ + 1) > slots_.size()) {
      rehash(capacity_for(size_ + 1));
    }
    std::size_t i = home(key);
    while (slots_[i].stored != 0) {
      i = (i + 1) & mask();
    }
    slots_[i].stored = key + 1;
    slots_[i].value = std::move(value);
    ++size_;
    return {&slots_[i].value, true};
  }

  // Calls visit(key, value) for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.stored != 0) {
        visit(slot.stored - 1, slot.value);
      }
    }
  }

  friend bool operator==(const IndexMap& a, const IndexMap& b) {
    if (a.size_ != b.size_) {
      return false;
    }
    bool same = true;
    a.for_each([&](std::uint64_t key, const Value& value) {
      const Value* other = b.find(key);
      same = same && other != nullptr && *other == value;
    });
    return same;
  }

 private:
  // Key + 1 (0 marks an empty slot) and the value.
  struct Slot {
    std::uint64_t stored = 0;
    Value value{};
  };

  static std::size_t capacity_for(std::size_t count) {
    return std::bit_ceil(std::max<std::size_t>(16, 2 * count));
  }
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>(mix_index(key) >> (64 - std::countr_zero(slots_.size())));
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> grown(capacity);
    const int shift = 64 - std::countr_zero(capacity);
    for (Slot& slot : slots_) {
      if (slot.stored == 0) {
        continue;
      }
      std::size_t i = static_cast<std::size_t>(mix_index(slot.stored - 1) >> shift);
      while (grown[i].stored != 0) {
        i = (i + 1) & (capacity - 1);
      }
      grown[i].stored = slot.stored;
      grown[i].value = std::move(slot.value);
    }
    slots_.swap(grown);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace kyven::engine
