#include "search/memo.hpp"

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

// Named, so that its cases meet no other file's in one unity batch.
namespace memo_cases {
namespace {

using kyven::search::Memo;
using kyven::search::Selection;

// Selections are found by their candidates whatever holds them, across the
// memo's blocks of storage and in one longer than a block; a prefix, an
// extension or another order of a stored selection is another selection.
TEST(Memo, FindsSelectionsByTheirCandidates) {
  std::mt19937_64 random(9);
  Memo memo;
  std::map<Selection, bool> expected;
  for (int k = 0; k < 6000; ++k) {
    Selection s;
    const std::size_t length = random() % 40;
    for (std::size_t c = 0; s.size() < length; ++c) {
      if (random() % 2 == 0) s.push_back(c);
    }
    if (expected.contains(s)) continue;
    const bool survives = random() % 2 == 0;
    memo.remember(s, survives);
    expected.emplace(s, survives);
  }
  Selection long_one(70000);
  for (std::size_t c = 0; c < long_one.size(); ++c) long_one[c] = 2 * c;
  memo.remember(long_one, true);
  expected.emplace(long_one, true);
  ASSERT_EQ(memo.size(), expected.size());
  for (const auto& [s, survives] : expected) {
    const Selection copy = s;
    ASSERT_NE(memo.find(copy), nullptr);
    EXPECT_EQ(*memo.find(copy), survives);
  }
  Memo small;
  small.remember(Selection{1, 4}, false);
  for (const Selection& other : {Selection{1}, Selection{1, 4, 5}, Selection{4, 1}, Selection{}}) {
    EXPECT_EQ(small.find(other), nullptr);
  }
  ASSERT_NE(small.find(Selection{1, 4}), nullptr);
}

}  // namespace
}  // namespace memo_cases
