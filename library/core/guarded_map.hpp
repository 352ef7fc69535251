#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include <absl/container/flat_hash_map.h>

namespace kyven::core {

// A hash map for maps that grow with a computation's work until memory may
// run out. The hash map underneath updates its bookkeeping before it
// allocates, so an allocation that fails while it grows leaves it
// inconsistent, and dropping it then crashes. Every operation that may grow it
// is therefore guarded: when one throws, the broken map is abandoned without
// being dropped (its memory is lost, which only happens when memory has run
// out anyway), an empty map takes its place, and the failure goes on.
//
// Keys that are small words (simplex indices, vertex pairs) are looked up by
// value, as the engine's hot loops pass them; larger keys (a selection of
// candidates) by reference, so that a lookup copies nothing. With a hash and
// an equality that take another type as well (both marked transparent), a
// key is looked up by a reference to that type: a key that views storage
// kept elsewhere is found by the contents it views.
template <class Key, class Value,
          class Hash = typename absl::flat_hash_map<Key, Value>::hasher,
          class Equal = typename absl::flat_hash_map<Key, Value>::key_equal>
class GuardedMap {
  using Map = absl::flat_hash_map<Key, Value, Hash, Equal>;
  using KeyArg = std::conditional_t<std::is_trivially_copyable_v<Key> && sizeof(Key) <= 16, Key,
                                    const Key&>;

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

  const Value* find(KeyArg key) const {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  Value* find(KeyArg key) {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  bool contains(KeyArg key) const { return map_.contains(key); }

  template <class Other>
    requires(!std::is_convertible_v<const Other&, Key> && requires {
      typename Hash::is_transparent;
      typename Equal::is_transparent;
    })
  const Value* find(const Other& key) const {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }
  // The value of a key that must be present (std::out_of_range otherwise).
  const Value& at(KeyArg key) const { return map_.at(key); }

  // Inserts (key, value) unless key is present; the key's value and whether
  // it was inserted.
  std::pair<Value*, bool> try_emplace(Key key, Value value) {
    return guarded([&] {
      auto [slot, inserted] = map_.try_emplace(std::move(key), std::move(value));
      return std::pair<Value*, bool>{&slot->second, inserted};
    });
  }

  // Inserts the key made from a key of another type, found by a hash and an
  // equality that take that type, unless an equal key is present: a key
  // whose hash is already known is inserted without working it out again.
  template <class Other>
    requires(!std::is_convertible_v<const Other&, Key> &&
             std::is_constructible_v<Key, const Other&> && requires {
               typename Hash::is_transparent;
               typename Equal::is_transparent;
             })
  std::pair<Value*, bool> try_emplace(const Other& key, Value value) {
    return guarded([&] {
      auto [slot, inserted] = map_.try_emplace(key, std::move(value));
      return std::pair<Value*, bool>{&slot->second, inserted};
    });
  }

  // The value of key, a value-initialised one inserted when it is absent.
  Value& operator[](KeyArg key) {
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

}  // namespace kyven::core
