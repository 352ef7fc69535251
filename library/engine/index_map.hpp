#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

#include <absl/container/flat_hash_map.h>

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

// A hash map for maps that grow with a computation's work until memory may
// run out. The hash map underneath updates its bookkeeping before it
// allocates, so an allocation that fails while it grows leaves it
// inconsistent, and dropping it then crashes. Every operation that may grow it
// is therefore guarded: when one throws, the broken map is abandoned without
// being dropped (its memory is lost, which only happens when memory has run
// out anyway), an empty map takes its place, and the failure goes on.
//
// Keys are small words (simplex indices, vertex pairs), passed by value as
// the engine's hot loops pass them.
template <class Key, class Value>
class GuardedMap {
  using Map = absl::flat_hash_map<Key, Value>;

 public:
  GuardedMap() = default;
  GuardedMap(std::initializer_list<std::pair<Key, Value>> entries) {
    reserve(entries.size());
    for (const auto& [key, value] : entries) {
      try_emplace(key, value);
    }
  }
  GuardedMap(const GuardedMap& other) : map_(other.map_) {}
  GuardedMap(GuardedMap&& other) noexcept : map_(std::move(other.map_)) {}
  GuardedMap& operator=(const GuardedMap& other) {
    return guarded([&]() -> GuardedMap& {
      map_ = other.map_;
      return *this;
    });
  }
  GuardedMap& operator=(GuardedMap&& other) noexcept {
    map_ = std::move(other.map_);
    return *this;
  }
  ~GuardedMap() = default;

  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }
  void clear() { map_.clear(); }

  // An upper bound of the bytes of a map with room for count entries.
  static std::uint64_t bytes_for(std::size_t count) {
    return 2 * static_cast<std::uint64_t>(count + 16) * (sizeof(typename Map::value_type) + 1);
  }

  // Room for count entries without growing.
  void reserve(std::size_t count) {
    guarded([&] { map_.reserve(count); });
  }

  const Value* find(Key key) const {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  Value* find(Key key) {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  bool contains(Key key) const { return map_.contains(key); }
  // The value of a key that must be present (std::out_of_range otherwise).
  const Value& at(Key key) const { return map_.at(key); }

  // Inserts (key, value) unless key is present; the key's value and whether
  // it was inserted.
  std::pair<Value*, bool> try_emplace(Key key, Value value) {
    return guarded([&] {
      auto [slot, inserted] = map_.try_emplace(key, std::move(value));
      return std::pair<Value*, bool>{&slot->second, inserted};
    });
  }

  // The value of key, a value-initialised one inserted when it is absent.
  Value& operator[](Key key) {
    return guarded([&]() -> Value& { return map_[key]; });
  }

  // Calls visit(key, value) for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [key, value] : map_) {
      visit(key, value);
    }
  }

  friend bool operator==(const GuardedMap& a, const GuardedMap& b) { return a.map_ == b.map_; }

 private:
  template <class Operation>
  decltype(auto) guarded(Operation&& operation) {
    try {
      return operation();
    } catch (...) {
      // Reusing the storage ends the broken map's life without running its
      // destructor.
      new (&map_) Map();
      throw;
    }
  }

  Map map_;
};

// Simplex indices to values.
template <class Value>
using IndexMap = GuardedMap<std::uint64_t, Value>;

// Edges (u, v), u < v, to values.
template <class Value>
using EdgeMap = GuardedMap<std::pair<std::uint64_t, std::uint64_t>, Value>;

}  // namespace kyven::engine
