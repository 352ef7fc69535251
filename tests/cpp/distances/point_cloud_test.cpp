/*
 * Tests the neighbour graph built from points under a distance threshold, by a k-d tree or by
 * exhaustive search. Both searches must give the same sparse matrix, bit for bit, as the dense
 * matrix cut at that threshold, with one thread or eight. Helpers make a seeded cloud full of
 * ties, build a graph and compare two matrices. Further cases fix how a strategy is resolved and
 * which check fails first. The last tests drive the tree itself: build_node appends nodes to a
 * vector and returns the root's index, and query_lower fills a row with the neighbours it finds.
 */
#include "distances/point_cloud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::distances::DistanceMatrix;
using kyven::distances::KdNode;
using kyven::distances::KdTree;
using kyven::distances::PointCloudGraph;
using kyven::distances::PointCloudOptions;
using kyven::distances::PointCloudStrategy;
using kyven::distances::Points;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::ThresholdRow;

using kyven::testing_support::inf;
using kyven::testing_support::nan;

// Comparing bit patterns tells -0.0 from 0.0, which the ordinary comparison of doubles treats as
// equal, and lets identical NaNs match.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double value : values) {
    out.push_back(std::bit_cast<std::uint64_t>(value));
  }
  return out;
}

void expect_same_matrix(const SparseDistanceMatrix& a, const SparseDistanceMatrix& b,
                        const std::string& what) {
  EXPECT_EQ(a.n, b.n) << what;
  EXPECT_EQ(a.offsets, b.offsets) << what;
  EXPECT_EQ(a.neighbors, b.neighbors) << what;
  EXPECT_EQ(bits(a.distances), bits(b.distances)) << what;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.max_distance),
            std::bit_cast<std::uint64_t>(b.max_distance))
      << what;
}

// ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
// and the caller goes on with an empty graph instead of reading a value that is not there.
PointCloudGraph build(const Points& points, double threshold, std::uint64_t threads,
                      PointCloudStrategy strategy) {
  auto graph = PointCloudGraph::build(points, PointCloudOptions{threshold, threads, strategy});
  EXPECT_TRUE(graph.has_value()) << graph.error().display();
  return graph.has_value() ? std::move(*graph) : PointCloudGraph{};
}

// Coordinates on a coarse grid, with signed zeros and every fifth point a
// copy of an earlier one, so that coincident points and many pairs at exactly
// the same distance occur.
Points grid_cloud(std::uint64_t n, std::uint64_t dimension, std::uint64_t seed) {
  // The engine's sequence is fixed by the standard, but how the distribution maps it is up to the
  // library, so a seed repeats its cloud within one library and may give another cloud elsewhere.
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> cell(-3, 3);
  Points points;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The test of i > 0 keeps the modulus below from being zero. At i = 5 the copy is drawn from
    // points 0 to 4.
    if (i > 0 && i % 5 == 0) {
      points.push_back(points.point(random() % i));
      continue;
    }
    std::vector<double> point;
    for (std::uint64_t k = 0; k < dimension; ++k) {
      int c = cell(random);
      // Coordinates run from -2.25 to 2.25 in steps of 0.75, which a double holds exactly. The
      // second draw happens only when c is 0, and an odd number then gives -0.0.
      point.push_back(c == 0 && random() % 2 ? -0.0 : 0.75 * c);
    }
    points.push_back(point);
  }
  return points;
}

struct CloudCase {
  std::string name;
  std::uint64_t dimension;
  std::uint64_t n;
  std::uint64_t seed;
};

class StrategyAgreementTest : public testing::TestWithParam<CloudCase> {};

TEST_P(StrategyAgreementTest, TreeAndExhaustiveMatchTheDenseMatrixAtEveryThreadCount) {
  const auto& [name, dimension, n, seed] = GetParam();
  const Points points = grid_cloud(n, dimension, seed);
  auto dense = DistanceMatrix::from_points(points);
  ASSERT_TRUE(dense.has_value());
  // A threshold equal to a distance that many pairs share.
  std::vector<double> finite = dense->values;
  // The copy is sorted, since reordering dense->values would spoil the matrix that to_sparse_at
  // reads below.
  std::sort(finite.begin(), finite.end());
  const double threshold = finite[finite.size() / 3];
  // At least two pairs must lie exactly on the threshold, or the cloud would not show how the
  // searches treat ties there.
  ASSERT_GE(std::count(finite.begin(), finite.end(), threshold), 2);
  auto expected = dense->to_sparse_at(threshold);
  ASSERT_TRUE(expected.has_value());

  for (auto strategy : {PointCloudStrategy::KdTree, PointCloudStrategy::Exhaustive}) {
    for (std::uint64_t threads : {1, 8}) {
      std::string what = fmt::format("{} with {} threads", debug_name(strategy), threads);
      PointCloudGraph graph = build(points, threshold, threads, strategy);
      expect_same_matrix(graph.matrix, *expected, what);
      EXPECT_EQ(graph.strategy, strategy) << what;
      EXPECT_EQ(graph.edge_count, expected->edge_count()) << what;
      EXPECT_EQ(graph.point_count, n);
      EXPECT_EQ(graph.dimension, dimension);
      // Exhaustive search evaluates each pair once, 79800 for n = 400. With no dimensions the
      // points all coincide, so the tree has nothing to prune and does the same work.
      if (strategy == PointCloudStrategy::Exhaustive || dimension == 0) {
        EXPECT_EQ(graph.distance_evaluations, n * (n - 1) / 2) << what;
      } else {
        EXPECT_LE(graph.distance_evaluations, n * (n - 1) / 2) << what;
        EXPECT_GE(graph.distance_evaluations, graph.edge_count) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, StrategyAgreementTest,
    testing::Values(CloudCase{"Dim0_N20", 0, 20, 1}, CloudCase{"Dim1_N300", 1, 300, 2},
                    CloudCase{"Dim2_N400", 2, 400, 3}, CloudCase{"Dim3_N400", 3, 400, 4},
                    CloudCase{"Dim5_N300", 5, 300, 5}, CloudCase{"Dim12_N150", 12, 150, 6},
                    CloudCase{"Dim13_N150", 13, 150, 7}),
    kyven::testing_support::CaseName());

TEST(PointCloudTest, TreePrunesOnAWellSpreadCloud) {
  Points points;
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      points.push_back({static_cast<double>(i), static_cast<double>(j)});
    }
  }
  PointCloudGraph tree = build(points, 1.0, 1, PointCloudStrategy::KdTree);
  PointCloudGraph exhaustive = build(points, 1.0, 1, PointCloudStrategy::Exhaustive);
  expect_same_matrix(tree.matrix, exhaustive.matrix, "grid");
  // At threshold 1.0 a point joins its neighbours along the two axes but not the diagonal ones at
  // about 1.41: 32 lines of 31 edges in each direction, 1984 in all.
  EXPECT_EQ(tree.edge_count, 2u * 32 * 31);
  // Exhaustive search over 1024 points evaluates 523776 pairs, so the tree may use at most 52377
  // evaluations.
  EXPECT_LT(tree.distance_evaluations * 10, exhaustive.distance_evaluations);
}

TEST(PointCloudTest, OverflowingDistancesAreNeverEdges) {
  // The first two points are 2e308 apart, which overflows, and so are the
  // second and third; the others are finite distances from both. An
  // overflowed distance is beyond the largest finite threshold.
  Points points{{1e308, 0.0}, {-1e308, 0.0}, {1e308, 1.0}, {0.0, 0.0}};
  const double largest = std::numeric_limits<double>::max();
  for (auto strategy : {PointCloudStrategy::KdTree, PointCloudStrategy::Exhaustive}) {
    PointCloudGraph graph = build(points, largest, 1, strategy);
    EXPECT_EQ(graph.matrix.get(0, 1), inf);
    EXPECT_EQ(graph.matrix.get(0, 2), 1.0);
    EXPECT_EQ(graph.matrix.get(2, 3), 1e308);
    // Of the six pairs, 0 with 1 and 1 with 2 overflow, which leaves four.
    EXPECT_EQ(graph.edge_count, 4u) << debug_name(strategy);
  }
}

// Under an infinite threshold an overflowing pair would be an edge whose
// weight no float holds: the graph is refused, naming the first such pair
// (rows in order, then the smaller point) whatever the strategy and threads.
TEST(PointCloudTest, OverflowUnderAnInfiniteThresholdIsRefused) {
  const std::pair<Points, std::string> cases[] = {
      {{{1e308, 0.0}, {-1e308, 0.0}, {1e308, 1.0}, {0.0, 0.0}}, "points 0 and 1"},
      // Row 3 overflows against points 0 and 1; the tree may meet 1 first.
      {{{-1e308}, {-1e308}, {0.0}, {1e308}}, "points 0 and 3"},
      // Differences that fit, a norm that does not.
      {{{0.0, 0.0}, {1.0, 1.0}, {1.5e308, 1.5e308}}, "points 0 and 2"},
  };
  for (const auto& [points, pair] : cases) {
    for (auto strategy : {PointCloudStrategy::KdTree, PointCloudStrategy::Exhaustive}) {
      for (std::uint64_t threads : {1, 4}) {
        // The build helper would record a failure here, so the result is taken directly. With four
        // threads the overflowing rows may be met out of order, and the message must still name
        // the first pair.
        auto graph = PointCloudGraph::build(points, PointCloudOptions{inf, threads, strategy});
        ASSERT_FALSE(graph.has_value()) << pair;
        EXPECT_EQ(graph.error().display(), "invalid input: non-finite distance between " + pair)
            << debug_name(strategy) << " threads " << threads;
      }
    }
  }
  // Auto takes the exhaustive search under an infinite threshold.
  auto automatic = PointCloudGraph::build(cases[0].first, PointCloudOptions{inf, 1});
  ASSERT_FALSE(automatic.has_value());
}

TEST(PointCloudTest, SmallClouds) {
  PointCloudGraph empty = build({}, 1.0, 8, PointCloudStrategy::Auto);
  EXPECT_EQ(empty.matrix.n, 0u);
  EXPECT_EQ(empty.matrix.offsets, std::vector<std::uint64_t>{0});
  EXPECT_EQ(empty.edge_count, 0u);

  PointCloudGraph single = build({{1.0, 2.0}}, 1.0, 8, PointCloudStrategy::Auto);
  EXPECT_EQ(single.matrix.n, 1u);
  EXPECT_EQ(single.edge_count, 0u);
  EXPECT_EQ(single.distance_evaluations, 0u);
}

TEST(PointCloudTest, ThresholdZeroJoinsOnlyCoincidentPoints) {
  // Points 0 and 2 differ only in the sign of a zero and count as coincident, as do the equal
  // points 1 and 3.
  Points points{{1.0, -0.0}, {2.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}, {1e-300, 0.0}};
  for (auto strategy : {PointCloudStrategy::KdTree, PointCloudStrategy::Exhaustive}) {
    PointCloudGraph graph = build(points, 0.0, 1, strategy);
    EXPECT_EQ(graph.matrix.edges(),
              (std::vector<kyven::distances::Triplet>{{0, 2, 0.0}, {1, 3, 0.0}}))
        << debug_name(strategy);
    for (double d : graph.matrix.distances) {
      // -0.0 minus 0.0 is -0.0, so a sign could reach a distance; the stored one must be plain
      // zero.
      EXPECT_FALSE(std::signbit(d));
    }
  }
}

TEST(PointCloudTest, InfiniteThresholdKeepsEveryFinitePair) {
  Points points = grid_cloud(40, 3, 11);
  PointCloudGraph graph = build(points, inf, 1, PointCloudStrategy::Auto);
  EXPECT_EQ(graph.strategy, PointCloudStrategy::Exhaustive);
  EXPECT_EQ(graph.edge_count, 40u * 39 / 2);
}

struct ResolutionCase {
  std::string name;
  std::uint64_t dimension;
  double threshold;
  PointCloudStrategy requested;
  PointCloudStrategy resolved;
};

class StrategyResolutionTest : public testing::TestWithParam<ResolutionCase> {};

TEST_P(StrategyResolutionTest, Resolves) {
  const auto& c = GetParam();
  Points points = grid_cloud(6, c.dimension, 3);
  PointCloudGraph graph = build(points, c.threshold, 1, c.requested);
  EXPECT_EQ(graph.strategy, c.resolved);
}

// Auto takes the tree at 12 dimensions and the exhaustive search at 13, or at an infinite
// threshold whatever the dimension. A strategy requested by name is kept, even where Auto would
// choose the other.
INSTANTIATE_TEST_SUITE_P(
    Strategies, StrategyResolutionTest,
    testing::Values(ResolutionCase{"AutoAtDim12IsKdTree", 12, 1.0, PointCloudStrategy::Auto,
                                   PointCloudStrategy::KdTree},
                    ResolutionCase{"AutoAtDim13IsExhaustive", 13, 1.0, PointCloudStrategy::Auto,
                                   PointCloudStrategy::Exhaustive},
                    ResolutionCase{"AutoAtInfiniteThresholdIsExhaustive", 2, inf,
                                   PointCloudStrategy::Auto, PointCloudStrategy::Exhaustive},
                    ResolutionCase{"AutoAtDim0IsKdTree", 0, 1.0, PointCloudStrategy::Auto,
                                   PointCloudStrategy::KdTree},
                    ResolutionCase{"KdTreeAtDim13IsKept", 13, 1.0, PointCloudStrategy::KdTree,
                                   PointCloudStrategy::KdTree},
                    ResolutionCase{"KdTreeAtInfiniteThresholdIsKept", 2, inf,
                                   PointCloudStrategy::KdTree, PointCloudStrategy::KdTree},
                    ResolutionCase{"ExhaustiveIsKept", 2, 1.0, PointCloudStrategy::Exhaustive,
                                   PointCloudStrategy::Exhaustive}),
    kyven::testing_support::CaseName());

struct FailureCase {
  std::string name;
  Points points;
  double threshold;
  std::uint64_t threads;
  const char* display;
};

class PointCloudFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PointCloudFailureTest, FirstFailingCheckIsReported) {
  const auto& c = GetParam();
  auto graph = PointCloudGraph::build(
      c.points, PointCloudOptions{c.threshold, c.threads, PointCloudStrategy::Auto});
  ASSERT_FALSE(graph.has_value());
  EXPECT_EQ(graph.error().display(), c.display);
}

// Several rows hold more than one fault to fix the order of the checks: the first has ragged
// points, a NaN coordinate and a NaN threshold, and the lengths are what is reported. A negative
// threshold is refused even for an empty cloud. The thread case needs two points, because a single
// point starts no pool.
INSTANTIATE_TEST_SUITE_P(
    Checks, PointCloudFailureTest,
    testing::Values(
        FailureCase{"DimensionsBeforeFiniteness", {{1.0, 2.0}, {3.0}, {nan, 0.0}}, nan, 1,
                    "invalid input: inconsistent point dimensions: 2 vs 1"},
        FailureCase{"NanCoordinateBeforeThreshold", {{1.0, nan}}, -1.0, 1,
                    "invalid input: non-finite coordinate"},
        FailureCase{"NegativeInfiniteCoordinate", {{1.0, 2.0}, {-inf, 0.0}}, 1.0, 1,
                    "invalid input: non-finite coordinate"},
        FailureCase{"NanThreshold", {{1.0, 2.0}}, nan, 1,
                    "invalid input: threshold must be non-negative, got NaN"},
        FailureCase{"NegativeThreshold", {}, -1.0, 1,
                    "invalid input: threshold must be non-negative, got -1"},
        FailureCase{"NegativeInfiniteThreshold", {{0.0}, {1.0}}, -inf, 8,
                    "invalid input: threshold must be non-negative, got -inf"},
        FailureCase{"TooManyThreads", {{0.0}, {1.0}}, 1.0, 5000,
                    "io error: thread pool: cannot start 5000 worker threads; the limit is 4096"}),
    kyven::testing_support::CaseName());

TEST(PointCloudTest, OnePointNeedsNoPool) {
  // The pool is built only when there are two rows to share out.
  PointCloudGraph graph = build({{0.0}}, 1.0, 5000, PointCloudStrategy::Auto);
  EXPECT_EQ(graph.matrix.n, 1u);
}

// Counts the nodes on the longest path down from node, 0 for no node. It recurses once per level,
// so it suits a balanced tree but not a chain a million nodes deep.
std::uint64_t depth(const KdTree& tree, std::optional<std::uint64_t> node) {
  if (!node) {
    return 0;
  }
  const KdNode& k = tree.nodes[*node];
  return 1 + std::max(depth(tree, k.left), depth(tree, k.right));
}

TEST(KdTreeTest, IdenticalPointsStillGiveABalancedTree) {
  const std::uint64_t n = 1000;
  Points points(n, std::vector<double>{2.5, -1.0});
  std::vector<std::uint64_t> indices(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    indices[i] = i;
  }
  KdTree tree;
  tree.root = KdTree::build_node(points, 2, indices, tree.nodes);
  ASSERT_EQ(tree.nodes.size(), n);
  // Children are appended before their parent, so the root comes last.
  EXPECT_EQ(tree.root, n - 1);
  // Nine levels hold at most 511 nodes and ten hold 1023, so a tree of 1000 nodes cannot be
  // shallower than 10.
  EXPECT_EQ(depth(tree, tree.root), 10u);  // ceil(log2(1001))
  std::vector<bool> seen(n, false);
  for (std::uint64_t id = 0; id < n; ++id) {
    const KdNode& node = tree.nodes[id];
    EXPECT_FALSE(seen[node.point]);
    seen[node.point] = true;
    for (auto child : {node.left, node.right}) {
      if (child) {
        EXPECT_LT(*child, id);
      }
    }
  }
  ThresholdRow row;
  // The points coincide, so a threshold of 0 finds the 999 others. The query point is in the tree
  // too but is not evaluated against itself.
  tree.query_lower(tree.root, points, n - 1, 0.0, row);
  EXPECT_EQ(row.neighbors.size(), n - 1);
  EXPECT_EQ(row.evaluations, n - 1);
}

TEST(KdTreeTest, SplitsOnTheAxisOfLargestSpreadAtTheMedian) {
  // Spread 1 on axis 0, 4 on axis 1; equal values on the axis go by index.
  Points points{{0.0, 4.0}, {1.0, 0.0}, {0.5, 2.0}, {0.5, 2.0}, {0.0, 3.0}};
  std::vector<std::uint64_t> indices{0, 1, 2, 3, 4};
  std::vector<KdNode> nodes;
  auto root = KdTree::build_node(points, 2, indices, nodes);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(nodes[*root].axis, 1u);
  // Axis 1 sorts to 0, 2, 2, 3, 4. Points 2 and 3 tie at 2 and keep index order, so the middle
  // position, 2 counting from 0, holds point 3.
  EXPECT_EQ(nodes[*root].point, 3u);  // order 1, 2, 3, 4, 0
}

TEST(KdTreeTest, QueryOfADegenerateChainDoesNotRecurse) {
  // A chain as deep as the cloud is large, which a recursive query would
  // follow frame by frame.
  const std::uint64_t n = 1'000'000;
  Points points(n, std::vector<double>{0.0});
  KdTree tree;
  tree.nodes.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::optional<std::uint64_t> below = i == 0 ? std::nullopt : std::optional(i - 1);
    // Node i has node i - 1 as its left child and no right child, node 0 being the leaf. The chain
    // is linked by hand because build_node makes a balanced tree even of equal points.
    tree.nodes.push_back(KdNode{below, std::nullopt, i, 0});
  }
  tree.root = n - 1;
  ThresholdRow row;
  // Equal points at threshold 0 let nothing be pruned, so the query walks the whole chain and
  // evaluates all but the query point itself.
  tree.query_lower(tree.root, points, n - 1, 0.0, row);
  EXPECT_EQ(row.evaluations, n - 1);
  EXPECT_EQ(row.neighbors.size(), n - 1);
}

}  // namespace
