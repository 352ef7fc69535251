/*
 * Checks the preparation step, which turns a graph or a distance matrix into a sorted edge list,
 * adjacency lists and a terminal level, and the finish step, which turns the surviving edges back
 * into a graph with a certificate. The tests cover the order of the edges, the level for each kind
 * of input and threshold, empty and extreme inputs, refused thresholds, which error the parallel
 * entries report first, and the final split into kept and removed edges.
 */
#include "collapse/preparation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "collapse/fixtures.hpp"
#include "collapse/ordered.hpp"
#include "collapse/parallel.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::collapse::fixtures::graph;
using kyven::distances::DistanceMatrix;
using kyven::distances::Triplet;
namespace preparation = kyven::collapse::preparation;

using kyven::testing_support::inf;

// Ties fall to the larger endpoint, then the smaller: (0, 2) before (1, 2)
// before (0, 3).
TEST(PreparationTest, EdgeOrderAndAdjacencyLists) {
  const auto input = graph(4, {{0, 3, 1}, {1, 2, 1}, {2, 3, 2}, {0, 2, 1}});
  auto prepared = preparation::prepare(input, std::nullopt);
  ASSERT_TRUE(prepared.has_value());
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> order;
  for (const auto& edge : prepared->edges) {
    EXPECT_TRUE(edge.live);
    order.emplace_back(edge.u, edge.v, edge.value);
  }
  // Value decides first, descending, so 2-3 with value 2 leads the three edges of value 1.
  EXPECT_EQ(order, (decltype(order){{2, 3, 2}, {0, 2, 1}, {1, 2, 1}, {0, 3, 1}}));
  EXPECT_TRUE(std::is_sorted(prepared->edges.begin(), prepared->edges.end(), preparation::EdgeOrder()));

  // Each list ascending by neighbour; each entry names its edge.
  const auto& adjacency = prepared->adjacency;
  ASSERT_EQ(adjacency.vertex_count(), 4u);
  const std::vector<std::vector<std::uint32_t>> neighbours{{2, 3}, {2}, {0, 1, 3}, {0, 2}};
  for (std::uint64_t x = 0; x < 4; ++x) {
    ASSERT_EQ(adjacency.length(x), neighbours[x].size());
    // The list of x is the slice from offsets[x] to offsets[x + 1] of three parallel arrays, so
    // offsets needs one entry more than there are vertices.
    for (std::uint64_t k = adjacency.offsets[x]; k < adjacency.offsets[x + 1]; ++k) {
      const std::uint64_t y = adjacency.neighbours[k];
      EXPECT_EQ(y, neighbours[x][k - adjacency.offsets[x]]);
      // The entry is an index into the sorted edge list, so reordering the edges after the lists
      // are built would break it.
      const auto& edge = prepared->edges[adjacency.edges[k]];
      // Each edge stands in the lists of both its endpoints, hence the comparison without regard
      // to order.
      EXPECT_EQ(std::minmax(x, y), std::minmax(edge.u, edge.v));
      EXPECT_EQ(adjacency.values[k], edge.value);
    }
  }
  prepared->adjacency.remove(0, 2);
  EXPECT_EQ(prepared->adjacency.distance(0, 2), inf);
  EXPECT_EQ(prepared->adjacency.distance(2, 0), inf);
  // The length is still 2 after the removal: the entry keeps its slot and only reads as infinite,
  // so the offsets stay valid.
  EXPECT_EQ(prepared->adjacency.length(0), 2u);
  EXPECT_EQ(prepared->adjacency.distance(2, 3), 2.0);
}

struct LevelCase {
  std::string name;
  bool dense;
  std::optional<double> threshold;
  std::size_t edges;
  double terminal_level;
};

class TerminalLevelTest : public testing::TestWithParam<LevelCase> {};

// Three points on a line at 0, 1 and 3: distances 1, 2 and 3, enclosing
// radius 2; and the same edges as a graph.
TEST_P(TerminalLevelTest, EdgesAndLevel) {
  const LevelCase& c = GetParam();
  // The farthest distances from the three points are 3, 2 and 3; the smallest of them is the
  // enclosing radius.
  const auto matrix = *DistanceMatrix::from_points({{0}, {1}, {3}});
  auto prepared = c.dense ? preparation::prepare(matrix, c.threshold)
                          : preparation::prepare(*matrix.to_sparse_at(inf), c.threshold);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->requested_threshold.has_value(), c.threshold.has_value());
  if (c.threshold) {
    // Comparing bits tells -0.0 from 0.0, which == would not, so the negative zero row also checks
    // that the sign survives.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*prepared->requested_threshold),
              std::bit_cast<std::uint64_t>(*c.threshold));
  }
  EXPECT_EQ(prepared->vertex_count, 3u);
  EXPECT_EQ(prepared->edges.size(), c.edges);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(prepared->terminal_level),
            std::bit_cast<std::uint64_t>(c.terminal_level));
}

// A finite threshold is itself the level, even at 0.5, where no edge is left. With an infinite one
// the level is the largest edge value, 3. Without any, a graph again takes its largest value, but
// a matrix takes its enclosing radius 2, which drops the edge of length 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalLevelTest,
    testing::Values(LevelCase{"SparseWithoutThreshold", false, std::nullopt, 3, 3},
                    LevelCase{"SparseInfiniteThreshold", false, inf, 3, 3},
                    LevelCase{"SparseBelowEveryEdge", false, 0.5, 0, 0.5},
                    LevelCase{"SparseAtAnEdgeValue", false, 2, 2, 2},
                    LevelCase{"SparseNegativeZero", false, -0.0, 0, -0.0},
                    LevelCase{"DenseEnclosingRadius", true, std::nullopt, 2, 2},
                    LevelCase{"DenseInfiniteThreshold", true, inf, 3, 3},
                    LevelCase{"DenseGivenThreshold", true, 1, 1, 1}),
    kyven::testing_support::CaseName());

TEST(PreparationTest, EmptyInputs) {
  auto none = preparation::prepare(graph(4, {}), std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->edges.empty());
  EXPECT_EQ(none->terminal_level, 0.0);
  EXPECT_EQ(none->adjacency.vertex_count(), 4u);
  // No points at all, then one point with two coordinates: neither has a pair that could form an
  // edge.
  for (auto points : {kyven::distances::Points{}, kyven::distances::Points{{1, 2}}}) {
    auto dense = preparation::prepare(*DistanceMatrix::from_points(points), std::nullopt);
    ASSERT_TRUE(dense.has_value());
    EXPECT_TRUE(dense->edges.empty());
    EXPECT_EQ(dense->terminal_level, 0.0);
  }
}

// Distance 0 joins at threshold 0 (and at -0.0); +infinity never does.
TEST(PreparationTest, ZeroAndInfiniteDistances) {
  // Three condensed entries are the three pairs of three points.
  auto matrix = DistanceMatrix::from_condensed({0.0, inf, 2.0});
  ASSERT_TRUE(matrix.has_value());
  auto all = preparation::prepare(*matrix, inf);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->edges.size(), 2u);
  // The level is the largest finite distance, not the infinite threshold.
  EXPECT_EQ(all->terminal_level, 2.0);
  for (double zero : {0.0, -0.0}) {
    auto at_zero = preparation::prepare(*matrix, zero);
    ASSERT_TRUE(at_zero.has_value());
    // -0.0 compares equal to 0.0, so the pair at distance 0 passes either threshold.
    ASSERT_EQ(at_zero->edges.size(), 1u);
    EXPECT_EQ(at_zero->edges[0].value, 0.0);
  }
}

struct RefusedCase {
  std::string name;
  double threshold;
  // The text after "invalid input: ", which the test adds.
  std::string message;
};

class RefusedThresholdTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedThresholdTest, BothInputKinds) {
  const auto matrix = *DistanceMatrix::from_points({{0}, {1}});
  const std::string expected = "invalid input: " + GetParam().message;
  auto dense = preparation::prepare(matrix, GetParam().threshold);
  ASSERT_FALSE(dense.has_value());
  EXPECT_EQ(dense.error().display(), expected);
  auto sparse = preparation::prepare(*matrix.to_sparse_at(inf), GetParam().threshold);
  ASSERT_FALSE(sparse.has_value());
  EXPECT_EQ(sparse.error().display(), expected);
}

// NaN compares false with everything, so a bare threshold < 0 test would let it through; it needs
// its own row. Negative zero is not refused, as the level table shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedThresholdTest,
    testing::Values(RefusedCase{"Negative", -0.5, "threshold must be non-negative, got -0.5"},
                    RefusedCase{"NotANumber", std::nan(""), "threshold must be non-negative, got NaN"},
                    RefusedCase{"MinusInfinity", -inf, "threshold must be non-negative, got -inf"}),
    kyven::testing_support::CaseName());

// The owned parallel entries build their pool before they read the graph:
// a pool that cannot be built is the error even when the threshold is bad
// too; below two threads no pool is built.
TEST(PreparationTest, PoolErrorsComeFirst) {
  const auto input = graph(3, {{0, 1, 1}, {1, 2, 1}, {0, 2, 1}});
  const auto matrix = *DistanceMatrix::from_points({{0}, {1}});
  // Each call is wrong twice, with threshold -1 and 5000 threads, so the error that comes back
  // tells which step ran first.
  for (auto result : {kyven::collapse::ordered::collapse_ordered_owned(input, -1.0, 5000),
                      kyven::collapse::parallel::collapse_sparse_rounds_parallel(input, -1.0, 5000),
                      kyven::collapse::parallel::collapse_dense_rounds_parallel(matrix, -1.0, 5000)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().display().starts_with("io error: thread pool: "))
        << result.error().display();
  }
  for (std::uint64_t threads : {0, 1}) {
    auto result = kyven::collapse::ordered::collapse_ordered_owned(input, -1.0, threads);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "invalid input: threshold must be non-negative, got -1");
  }
  // The same count fails when the pool is built directly, without a graph or threshold involved.
  EXPECT_FALSE(preparation::build_pool(5000).has_value());
  auto pool = preparation::build_pool(3);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(pool->threads(), 3u);
}

TEST(PreparationTest, FinishSplitsTheEdges) {
  const auto input = graph(5, {{0, 1, 1}, {1, 2, 2}, {0, 2, 3}, {3, 4, 1}});
  // The threshold drops 0-2 with value 3. Of the other three edges, 1-2 with value 2 is the
  // longest and sorts to index 0.
  auto prepared = preparation::prepare(input, 2.5);
  ASSERT_TRUE(prepared.has_value());
  ASSERT_EQ(prepared->edges.size(), 3u);
  // Pretend the longest edge was removed.
  prepared->edges[0].live = false;
  // The step has to name the edge marked as not live above, 1-2 with value 2.
  std::vector<kyven::collapse::model::RemovalStep> steps{
      {1, 2, 2, {kyven::collapse::model::PositionKind::Pass, 1}, {{2, 0}}}};
  kyven::collapse::model::CollapseStatistics statistics;
  // Only the input and witness counts are set by hand; the kept and removed counts checked below
  // come from finish.
  statistics.input_edges = 3;
  statistics.witness_segments = 1;
  // The prepared input is moved in here and must not be read afterwards.
  auto result = preparation::finish(
      std::move(*prepared), preparation::Outcome::of(kyven::core::model::CollapseSchedule::Rounds),
      steps, statistics);
  ASSERT_TRUE(result.has_value());
  // Vertex 2 has lost both its edges, one to the threshold and one to the removal, yet all 5
  // vertices stay.
  EXPECT_EQ(result->reduced.n, 5u);
  EXPECT_EQ(result->reduced.edges(), (std::vector<Triplet>{{0, 1, 1}, {3, 4, 1}}));
  EXPECT_EQ(result->statistics.kept_edges, 2u);
  EXPECT_EQ(result->statistics.removed_edges, 1u);
  const auto& certificate = result->certificate;
  // The version follows the schedule given to Outcome::of, here Rounds, and not the position kind
  // inside the steps, which pass through unchanged.
  EXPECT_EQ(certificate.algorithm_version, 2u);
  EXPECT_EQ(certificate.input_edge_count, 3u);
  EXPECT_EQ(certificate.output_edge_count, 2u);
  // The level stays at the threshold 2.5 although the longest prepared edge has value 2.
  EXPECT_EQ(certificate.terminal_level, 2.5);
  EXPECT_EQ(certificate.requested_threshold, 2.5);
  EXPECT_EQ(certificate.steps, steps);
  EXPECT_FALSE(certificate.objective.has_value());
  EXPECT_FALSE(certificate.work_limit.has_value());
  EXPECT_EQ(certificate.work, 0u);
}

}  // namespace
