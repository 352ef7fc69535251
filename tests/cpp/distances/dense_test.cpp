/*
 * Tests the dense distance matrix from its two sources, condensed distances and points, through
 * its lookups, edge counts and enclosing radius to its square and sparse copies. Building returns
 * a result that holds either a matrix or an error, so tests check which one they got and compare
 * errors by their displayed text. Distances are compared exactly, with no tolerance. Parameterised
 * cases take the distance function to the limits of double and the square copy to sizes around 64.
 */
#include "distances/dense.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"

namespace {

using kyven::distances::DistanceMatrix;
using kyven::distances::Points;
using kyven::distances::PointSource;
using kyven::distances::construction::scaled_distance;

using kyven::testing_support::inf;
using kyven::testing_support::nan;
using kyven::testing_support::error_display;

TEST(CondensedTest, LengthDecidesTheVertexCount) {
  // Length 0 would fit both n = 0 and n = 1, since n(n-1)/2 is zero for both; the matrix takes n =
  // 1. Length 10 gives 5, as 5 * 4 / 2 = 10.
  for (auto [length, n] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{3, 3}, std::pair{6, 4},
                           std::pair{10, 5}}) {
    auto matrix = DistanceMatrix::from_condensed(std::vector<double>(length, 1.0));
    ASSERT_TRUE(matrix.has_value()) << length;
    EXPECT_EQ(matrix->n, static_cast<std::uint64_t>(n));
  }
  for (int length : {2, 4, 5, 7}) {
    auto matrix = DistanceMatrix::from_condensed(std::vector<double>(length, 1.0));
    ASSERT_FALSE(matrix.has_value());
    EXPECT_EQ(matrix.error().display(),
              fmt::format("invalid input: condensed length {} is not n(n-1)/2 for any n", length));
  }
}

TEST(CondensedTest, BadEntriesAreReportedInIndexOrder) {
  // Both calls hold a NaN and a negative entry in swapped places, so the report must follow the
  // index and not the kind of fault.
  auto nan_first = DistanceMatrix::from_condensed({1.0, nan, -2.0});
  EXPECT_EQ(error_display(nan_first), "invalid distance: NaN at condensed index 1");
  auto negative_first = DistanceMatrix::from_condensed({1.0, -2.0, nan});
  EXPECT_EQ(error_display(negative_first),
            "invalid distance: negative entry -2 at condensed index 1");
}

TEST(CondensedTest, NegativeZeroBecomesZeroAndInfinityIsKept) {
  auto matrix = DistanceMatrix::from_condensed({-0.0, inf, 1.0});
  ASSERT_TRUE(matrix.has_value());
  // -0.0 equals 0.0 in a comparison, so the sign bit has to be looked at to see that the entry was
  // normalised.
  EXPECT_FALSE(std::signbit(matrix->get(1, 0)));
  EXPECT_EQ(matrix->get(2, 0), inf);
  // The infinite entry stays in the matrix but is no edge, even at an infinite threshold: of the
  // three pairs, those at 0.0 and 1.0 count.
  EXPECT_EQ(matrix->count_edges_at(inf), 2u);
}

struct PointCase {
  std::string name;
  Points points;
  // An infinite value here means that from_points must refuse the pair.
  double distance;
};

class PointDistanceTest : public testing::TestWithParam<PointCase> {};

// The distance itself, and the matrix that holds it; a distance that
// overflows has no place in a matrix of finite points.
TEST_P(PointDistanceTest, ScaledEuclideanDistance) {
  const Points& points = GetParam().points;
  EXPECT_EQ(scaled_distance(points[1], points[0], points.dimension()), GetParam().distance);
  auto matrix = DistanceMatrix::from_points(points);
  if (std::isfinite(GetParam().distance)) {
    ASSERT_TRUE(matrix.has_value());
    EXPECT_EQ(matrix->get(1, 0), GetParam().distance);
  } else {
    ASSERT_FALSE(matrix.has_value());
    EXPECT_EQ(matrix.error().display(),
              "invalid input: non-finite distance between points 0 and 1");
  }
}

// The difference in OverflowToInf is 2e308, past the largest double of about 1.8e308. In
// NormOverflowsToInf the differences fit, but the norm is about 2.1e308. Plain squares would
// overflow for 1e300 and vanish to zero for 1e-300, so those two cases need the scaling.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PointDistanceTest,
    testing::Values(PointCase{"ThreeFourFive", {{0, 0}, {3, 4}}, 5.0},
                    PointCase{"OverflowToInf", {{1e308, 0}, {-1e308, 0}}, inf},
                    PointCase{"NormOverflowsToInf", {{1.5e308, 1.5e308}, {0, 0}}, inf},
                    PointCase{"LargeWithoutOverflow", {{1e300, 0}, {-1e300, 0}}, 2e300},
                    PointCase{"TinyWithoutUnderflow", {{1e-300, 0}, {0, 0}}, 1e-300},
                    PointCase{"SamePoint", {{2, 7}, {2, 7}}, 0.0},
                    PointCase{"ZeroDimensions", {{}, {}}, 0.0}),
    kyven::testing_support::CaseName());

TEST(PointsTest, DimensionsAreCheckedBeforeFiniteness) {
  EXPECT_EQ(error_display(DistanceMatrix::from_points({{1, 2}, {3}, {nan, 1}})),
            "invalid input: inconsistent point dimensions: 2 vs 1");
  EXPECT_EQ(error_display(DistanceMatrix::from_points({{1, nan}})),
            "invalid input: non-finite coordinate");
  auto empty = DistanceMatrix::from_points({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->n, 0u);
}

// The first overflowing pair in matrix order (row, then column) is named;
// points read from a file are named by its lines.
TEST(PointsTest, OverflowingDistanceNamesThePair) {
  // Points 1 and 2 are 2e308 apart, and so are 1 and 3; point 0 is at most 1e308 from the others,
  // and 2 and 3 coincide.
  Points points{{0.0}, {1e308}, {-1e308}, {-1e308}};
  auto matrix = DistanceMatrix::from_points(points);
  ASSERT_FALSE(matrix.has_value());
  EXPECT_EQ(matrix.error().display(), "invalid input: non-finite distance between points 1 and 2");

  auto source = std::make_shared<PointSource>("far.pts");
  for (std::uint64_t point = 0; point < 4; ++point) {
    source->note(point, 3 + 2 * point);
  }
  points.set_source(source);
  EXPECT_EQ(error_display(DistanceMatrix::from_points(points)),
            "invalid input: far.pts:7: non-finite distance to the point on line 5");
  // Where they came from is no part of the points' value.
  EXPECT_EQ(points, (Points{{0.0}, {1e308}, {-1e308}, {-1e308}}));
}

TEST(PointsTest, SourceLinesAreKeptAsRuns) {
  // Points on lines 1, 2, 3, then after two comment lines 6, 7, then 10.
  PointSource first("a");
  for (auto [point, line] : {std::pair{0, 1}, {1, 2}, {2, 3}}) {
    first.note(point, line);
  }
  PointSource second;
  for (auto [point, line] : {std::pair{0, 6}, {1, 7}, {2, 10}}) {
    second.note(point, line);
  }
  first.append(second, 3);
  const std::uint64_t lines[] = {1, 2, 3, 6, 7, 10};
  for (std::uint64_t point = 0; point < 6; ++point) {
    EXPECT_EQ(first.line(point), lines[point]) << point;
  }
}

// One array of coordinates; points of other lengths leave the first
// mismatch for the check, however many points follow.
TEST(PointsTest, FlatCoordinatesAndTheFirstMismatch) {
  Points points{{1, 2}, {3, 4}};
  for (int k = 0; k < 100; ++k) {
    // Even k repeats {1, 2} and odd k repeats {3, 4}, read from the container that is being grown.
    // Point 101 comes from k = 99 and is therefore {3, 4}.
    points.push_back(points.point(k % 2));
  }
  ASSERT_EQ(points.size(), 102u);
  EXPECT_EQ(points.dimension(), 2u);
  EXPECT_EQ(points[101][0], 3.0);
  EXPECT_EQ(points[100][1], 2.0);
  EXPECT_EQ(points.coordinates().size(), 204u);
  const Points ragged{{1, 2}, {1, 2}, {3}, {4, 5, 6}};
  EXPECT_EQ(ragged.size(), 4u);
  // The pair is the index and the length of the first differing point; the length 3 that follows
  // does not replace it.
  EXPECT_EQ(ragged.mismatch(), (std::pair<std::uint64_t, std::uint64_t>{2, 1}));
  // With zero dimensions there are no coordinates to count, so the number of points must be kept
  // apart from them.
  const Points bare{{}, {}, {}};
  EXPECT_EQ(bare.size(), 3u);
  EXPECT_EQ(bare.dimension(), 0u);
  EXPECT_FALSE(bare.mismatch().has_value());
}

TEST(DenseTest, EnclosingRadiusAndEdgeCounts) {
  auto line = DistanceMatrix::from_points({{0}, {1}, {3}});
  ASSERT_TRUE(line.has_value());
  // The radius is the smallest, over the points, of the distance to the farthest other point: 3, 2
  // and 3 here, so 2.
  EXPECT_EQ(line->enclosing_radius(), 2.0);
  EXPECT_EQ(DistanceMatrix::from_points({{4}})->enclosing_radius(), 0.0);
  // The distances are 1, 3 and 2, and the threshold itself is included, so 2.0 counts two edges
  // and 1.9 counts one. A NaN threshold compares false with everything and counts none.
  EXPECT_EQ(line->count_edges_at(2.0), 2u);
  EXPECT_EQ(line->count_edges_at(1.9), 1u);
  EXPECT_EQ(line->count_edges_at(nan), 0u);
  auto square = line->to_square();
  ASSERT_TRUE(square.has_value());
  EXPECT_EQ(square->enclosing_radius(), 2.0);
  EXPECT_EQ(square->count_edges_at(2.0), 2u);
  EXPECT_EQ(square->get(0, 2), 3.0);
}

// The square copy holds every distance twice and zeros on its diagonal,
// copied a tile at a time alone or over pools of several sizes; the sizes
// end on, just past and just before a tile's edge.
struct SquareCase {
  const char* name;
  std::uint64_t n;
};

class ToSquareTest : public testing::TestWithParam<SquareCase> {};

TEST_P(ToSquareTest, EveryDistanceInBothHalves) {
  const std::uint64_t n = GetParam().n;
  std::vector<double> condensed(n * (n - 1) / 2);
  for (std::size_t k = 0; k < condensed.size(); ++k) {
    // No value is zero, so an off-diagonal entry that was not copied and stayed zero would be
    // noticed.
    condensed[k] = static_cast<double>(k % 97) + 0.5;
  }
  auto matrix = DistanceMatrix::from_condensed(std::move(condensed));
  ASSERT_TRUE(matrix.has_value());
  for (std::uint64_t threads : {1, 2, 3, 8}) {
    auto pool = kyven::core::pool::WorkerPool::build(threads);
    ASSERT_TRUE(pool.has_value());
    auto square = matrix->to_square(threads == 1 ? nullptr : &*pool);
    ASSERT_TRUE(square.has_value());
    ASSERT_TRUE(square->square);
    ASSERT_EQ(square->values.size(), n * n);
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = 0; j < n; ++j) {
        const double expected = i == j ? 0.0 : matrix->get(i, j);
        ASSERT_EQ(square->values[i * n + j], expected)
            << "threads " << threads << " at " << i << ", " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ToSquareTest,
                         testing::Values(SquareCase{"two", 2}, SquareCase{"three", 3},
                                         SquareCase{"tile_less_one", 63},
                                         SquareCase{"one_tile", 64},
                                         SquareCase{"tile_and_one", 65},
                                         SquareCase{"several_tiles", 300}),
                         kyven::testing_support::CaseName());

TEST(DenseTest, ToSparseKeepsPairsWithinTheThreshold) {
  auto line = DistanceMatrix::from_points({{0}, {1}, {3}});
  auto all = line->to_sparse_at(inf);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->edge_count(), 3u);
  EXPECT_EQ(all->max_distance, 3.0);
  EXPECT_EQ(all->get(2, 0), 3.0);
  auto none = line->to_sparse_at(0.5);
  EXPECT_EQ(none->n, 3u);
  EXPECT_EQ(none->edge_count(), 0u);
  EXPECT_EQ(none->max_distance, 0.0);
  // A distance equal to the threshold is kept, so the pair at 2.0 stays and the pair at 3.0 goes.
  auto some = line->to_sparse_at(2.0);
  EXPECT_EQ(some->edges(),
            (std::vector<kyven::distances::Triplet>{{0, 1, 1.0}, {1, 2, 2.0}}));
}

}  // namespace
