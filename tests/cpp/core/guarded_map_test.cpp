#include "core/guarded_map.hpp"

#include <map>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kyven::core::GuardedMap;

template <class Value>
using WordMap = GuardedMap<std::uint64_t, Value>;

TEST(GuardedMapTest, HoldsWhatAnOrderedMapHolds) {
  std::mt19937_64 random(3);
  WordMap<std::uint64_t> map;
  std::map<std::uint64_t, std::uint64_t> expected;
  for (int k = 0; k < 20000; ++k) {
    // Small keys collide often; huge ones reach the top of the index range.
    const std::uint64_t key = k % 3 == 0 ? random() % 5000 : random() >> (random() % 64);
    if (key == UINT64_MAX) {
      continue;
    }
    const auto [value, inserted] = map.try_emplace(key, k);
    const auto [position, fresh] = expected.try_emplace(key, k);
    ASSERT_EQ(inserted, fresh);
    ASSERT_EQ(*value, position->second);
  }
  EXPECT_EQ(map.size(), expected.size());
  std::map<std::uint64_t, std::uint64_t> visited;
  map.for_each([&](std::uint64_t key, std::uint64_t value) { visited.emplace(key, value); });
  EXPECT_EQ(visited, expected);
  EXPECT_FALSE(map.contains(5000));
  EXPECT_EQ(map.find(5001), nullptr);
  WordMap<std::uint64_t> copy = map;
  EXPECT_EQ(copy, map);
  copy.try_emplace(5000, 1);
  EXPECT_FALSE(copy == map);
}

// A value whose moving fails on demand, in the middle of the map's growth,
// as an allocation does when memory runs out there.
struct Fragile {
  static inline bool failing = false;
  std::uint64_t value = 0;
  Fragile() = default;
  explicit Fragile(std::uint64_t v) : value(v) {}
  Fragile(const Fragile&) = default;
  Fragile(Fragile&& other) : value(other.value) {
    if (failing) {
      throw std::bad_alloc();
    }
  }
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) = default;
  friend bool operator==(const Fragile&, const Fragile&) = default;
};

// A failure inside the map's growth leaves a map that is empty, usable and
// safe to drop (the sanitizer build checks the dropping).
TEST(GuardedMapTest, FailureWhileGrowingLeavesAnEmptyUsableMap) {
  WordMap<Fragile> map;
  for (std::uint64_t key = 0; key < 100; ++key) {
    map.try_emplace(key, Fragile(key));
  }
  Fragile::failing = true;
  EXPECT_THROW(map.reserve(100000), std::bad_alloc);
  Fragile::failing = false;
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(5));
  for (std::uint64_t key = 0; key < 1000; ++key) {
    EXPECT_TRUE(map.try_emplace(key, Fragile(key)).second);
  }
  EXPECT_EQ(map.size(), 1000u);
  EXPECT_EQ(map.find(999)->value, 999u);
}

// Keys that own their storage (selections of candidates) are looked up by
// reference: equal contents find the entry whatever object holds them, and a
// prefix, an extension or a permutation of a key is another key.
TEST(GuardedMapTest, SelectionKeysAreFoundByContents) {
  using Selection = std::vector<std::size_t>;
  GuardedMap<Selection, bool> map;
  std::map<Selection, bool> expected;
  std::mt19937_64 random(5);
  for (int k = 0; k < 3000; ++k) {
    Selection key;
    for (std::size_t index = 0; index < 12; ++index) {
      if (random() % 3 == 0) key.push_back(index);
    }
    const bool value = random() % 2 == 0;
    ASSERT_EQ(map.try_emplace(key, value).second, expected.try_emplace(key, value).second);
  }
  ASSERT_EQ(map.size(), expected.size());
  for (const auto& [key, value] : expected) {
    const Selection copy = key;
    ASSERT_NE(map.find(copy), nullptr);
    EXPECT_EQ(*map.find(copy), value);
  }
  GuardedMap<Selection, bool> few{{{0, 1}, true}};
  EXPECT_TRUE(few.contains(Selection{0, 1}));
  for (const Selection& other : {Selection{0}, Selection{0, 1, 2}, Selection{1, 0}, Selection{}}) {
    EXPECT_FALSE(few.contains(other));
  }
}

}  // namespace
