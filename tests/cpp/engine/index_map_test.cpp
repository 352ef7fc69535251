#include "engine/index_map.hpp"

#include <map>
#include <new>
#include <random>

#include <gtest/gtest.h>

namespace {

using kyven::engine::IndexMap;

TEST(IndexMapTest, HoldsWhatAnOrderedMapHolds) {
  std::mt19937_64 random(3);
  IndexMap<std::uint64_t> map;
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
  IndexMap<std::uint64_t> copy = map;
  EXPECT_EQ(copy, map);
  copy.try_emplace(5000, 1);
  EXPECT_FALSE(copy == map);
}

// A value whose making fails on demand, as an allocation does when memory
// runs out while the map grows.
struct Fragile {
  static inline bool failing = false;
  std::uint64_t value = 0;
  Fragile() {
    if (failing) {
      throw std::bad_alloc();
    }
  }
  explicit Fragile(std::uint64_t v) : value(v) {}
  friend bool operator==(const Fragile&, const Fragile&) = default;
};

TEST(IndexMapTest, GrowthThatFailsLeavesTheMapAsItWas) {
  IndexMap<Fragile> map;
  map.try_emplace(0, Fragile(0));
  std::uint64_t key = 1;
  // Fill up to the point where the next insertion must grow the map.
  while (true) {
    IndexMap<Fragile> probe = map;
    Fragile::failing = true;
    bool grew = false;
    try {
      probe.try_emplace(key, Fragile(key));
    } catch (const std::bad_alloc&) {
      grew = true;
    }
    Fragile::failing = false;
    if (grew) {
      break;
    }
    map.try_emplace(key, Fragile(key));
    ++key;
  }
  ASSERT_GT(key, 4u);
  const IndexMap<Fragile> before = map;
  Fragile::failing = true;
  EXPECT_THROW(map.try_emplace(key, Fragile(key)), std::bad_alloc);
  EXPECT_THROW(map.reserve(10 * key), std::bad_alloc);
  Fragile::failing = false;
  EXPECT_EQ(map, before);
  for (std::uint64_t k = 0; k < key; ++k) {
    ASSERT_NE(map.find(k), nullptr);
    EXPECT_EQ(map.find(k)->value, k);
  }
  EXPECT_TRUE(map.try_emplace(key, Fragile(key)).second);
  EXPECT_EQ(map.size(), key + 1);
}

}  // namespace
