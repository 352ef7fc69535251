#pragma once

#include <cstdint>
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

// A hash map from simplex indices to values, for maps that grow with the
// engine's work until memory may run out. The hash map underneath updates its
// bookkeeping before it allocates, so an allocation that fails while it grows
// leaves it inconsistent, and dropping it then crashes. Every operation that
// may grow it is therefore guarded: when one throws, the broken map is
// abandoned without being dropped (its memory is lost, which only happens
// when memory has run out anyway), an empty map takes its place, and the
// failure goes on.
template <class Value>
class IndexMap {
  using Map = absl::flat_hash_map<std::uint64_t, Value>;

 public:
  IndexMap() = default;
  IndexMap(const IndexMap& other) : map_(other.map_) {}
  IndexMap(IndexMap&& other) noexcept : map_(std::move(other.map_)) {}
  IndexMap& operator=(const IndexMap& other) {
    return guarded([&]() -> IndexMap& {
      map_ = other.map_;
      return *this;
    });
  }
  IndexMap& operator=(IndexMap&& other) noexcept {
    map_ = std::move(other.map_);
    return *this;
  }
  ~IndexMap() = default;

  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }

  // An upper bound of the bytes of a map with room for count entries.
  static std::uint64_t bytes_for(std::size_t count) {
    return 2 * static_cast<std::uint64_t>(count + 16) * (sizeof(typename Map::value_type) + 1);
  }

  // Room for count entries without growing.
  void reserve(std::size_t count) {
    guarded([&] { map_.reserve(count); });
  }

  const Value* find(std::uint64_t key) const {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  Value* find(std::uint64_t key) {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  bool contains(std::uint64_t key) const { return map_.contains(key); }

  // Inserts (key, value) unless key is present; the key's value and whether
  // it was inserted.
  std::pair<Value*, bool> try_emplace(std::uint64_t key, Value value) {
    return guarded([&] {
      auto [slot, inserted] = map_.try_emplace(key, std::move(value));
      return std::pair<Value*, bool>{&slot->second, inserted};
    });
  }

  // Calls visit(key, value) for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [key, value] : map_) {
      visit(key, value);
    }
  }

  friend bool operator==(const IndexMap& a, const IndexMap& b) { return a.map_ == b.map_; }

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

}  // namespace kyven::engine
