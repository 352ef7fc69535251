// The benchmark's watch keeps, per dimension, the most expensive columns.

#include <gtest/gtest.h>

#include "engine/watch.hpp"

namespace {

using kyven::engine::watch::ColumnFigures;
using kyven::engine::watch::Top;
using kyven::engine::watch::Watch;

// Keeps the order in which the top lists its columns, so the tests check the ranking as well as
// the choice.
std::vector<std::uint64_t> positions(const Top& top) {
  std::vector<std::uint64_t> out;
  for (const ColumnFigures& column : top.columns()) out.push_back(column.position);
  return out;
}

TEST(WatchTest, KeepsTheFiveSlowestColumnsSlowestFirst) {
  Top top;
  // Sorted by time these are positions 2 (0.9), 5 (0.7), 7 (0.6), 3 (0.5) and 0 (0.3). Positions
  // 4, 1 and 6 are dropped, though 1 and 4 were offered early and had to be pushed out later.
  const double seconds[] = {0.3, 0.1, 0.9, 0.5, 0.2, 0.7, 0.05, 0.6};
  for (std::uint64_t j = 0; j < std::size(seconds); ++j) {
    top.offer(ColumnFigures{.position = j, .seconds = seconds[j]});
  }
  EXPECT_EQ(positions(top), (std::vector<std::uint64_t>{2, 5, 7, 3, 0}));
}

TEST(WatchTest, MergesWorkersPerDimensionAndOnlyUnderItsScope) {
  Watch watch;
  EXPECT_EQ(kyven::engine::watch::current(), nullptr);
  {
    kyven::engine::watch::Scope scope(&watch);
    EXPECT_EQ(kyven::engine::watch::current(), &watch);
  }
  EXPECT_EQ(kyven::engine::watch::current(), nullptr);
  Top first;
  Top second;
  // The times interleave without ties: positions 0 to 3 take 1.0 to 4.0 seconds, positions 10 to
  // 13 take 0.5 to 3.5. The merged top five are therefore 4.0, 3.5, 3.0, 2.5 and 2.0, drawn from
  // both workers.
  for (std::uint64_t j = 0; j < 4; ++j) {
    first.offer(ColumnFigures{.position = j, .seconds = 1.0 + static_cast<double>(j)});
    second.offer(ColumnFigures{.position = 10 + j, .seconds = 0.5 + static_cast<double>(j)});
  }
  watch.merge(2, first);
  watch.merge(2, second);
  // Merging an empty top must not create an entry, so dimension 2 stays the only one.
  watch.merge(3, Top());
  const auto columns = watch.columns();
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(positions(columns.at(2)), (std::vector<std::uint64_t>{3, 13, 2, 12, 1}));
}

// The window counts cover every column offered, the ones the top drops
// included, and add up over the workers.
TEST(WatchTest, CountsWindowsOfEveryColumn) {
  Top first;
  Top second;
  for (std::uint64_t j = 0; j < 8; ++j) {
    // Four of the eight positions are odd, and 0 + 1 + ... + 7 is 28. Counting just the five
    // slowest, positions 3 to 7, would give 3 and 25.
    first.offer(ColumnFigures{.position = j, .seconds = static_cast<double>(j),
                              .narrowed = j % 2, .widened = j});
  }
  second.offer(ColumnFigures{.position = 20, .seconds = 0.1, .narrowed = 1, .widened = 5});
  EXPECT_EQ(first.windows(), 4u);
  EXPECT_EQ(first.widenings(), 28u);
  Watch watch;
  watch.merge(1, first);
  watch.merge(1, second);
  EXPECT_EQ(watch.columns().at(1).windows(), 5u);
  EXPECT_EQ(watch.columns().at(1).widenings(), 33u);
}

}  // namespace
