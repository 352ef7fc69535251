/*
 * Checks how a sparse distance graph is cut into blocks, and that a diagram computed with
 * factorization equals the one the engine gives for the whole graph. Hand-made and random triplet
 * lists become a matrix through graph(), which goes either to decompose, whose block counts feed
 * the rule in splits, or to compute_sparse. Expected values are worked out by hand or come from
 * the solver. Long paths try the depth and polling of the walk, and large complete graphs try the
 * choice of error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "factorization/compute.hpp"
#include "factorization/decomposition.hpp"
#include "engine/solver.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"
#include "core/stop.hpp"
#include "support/stops.hpp"

namespace {

using kyven::factorization::decomposition::decompose;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::core::model::Diagram;
using kyven::core::model::FactorizationMode;
using kyven::core::model::RipsParameters;

using kyven::testing_support::inf;
using kyven::testing_support::error_display;

// Dereferences the result of from_triplets without testing it, so a caller must pass triplets that
// are accepted for n vertices.
SparseDistanceMatrix graph(std::uint64_t n, const std::vector<Triplet>& triplets) {
  return *SparseDistanceMatrix::from_triplets(n, triplets);
}

// A cycle of `length` edges through first, first+1, ..., closing at first.
void add_cycle(std::vector<Triplet>& triplets, std::uint64_t first, std::uint64_t length,
               std::uint64_t shared, double weight) {
  // The cycle starts and ends at shared and takes length - 1 further vertices, first to first +
  // length - 2. With first 1, length 4, shared 0 and weight 1 the edges 0-1, 1-2, 2-3 and 3-0
  // weigh 1, 2, 3 and 5. The closing edge is the heaviest, so a threshold can drop it alone.
  std::uint64_t previous = shared;
  for (std::uint64_t k = 0; k + 1 < length; ++k) {
    triplets.push_back({previous, first + k, weight + k});
    previous = first + k;
  }
  triplets.push_back({previous, shared, weight + length});
}

TEST(DecompositionTest, BlocksOfSharedVertexCycles) {
  // Two 4-cycles sharing vertex 0, a pendant edge and an isolated vertex.
  std::vector<Triplet> triplets;
  // The cycles take vertices 1 to 3 and 4 to 6 besides the shared 0. Vertex 9 has no edge and so
  // adds no block to the three.
  add_cycle(triplets, 1, 4, 0, 1.0);
  add_cycle(triplets, 4, 4, 0, 1.0);
  triplets.push_back({7, 8, 0.5});
  auto split = decompose(graph(10, triplets), std::numeric_limits<double>::max());
  EXPECT_EQ(split.block_count, 3u);
  EXPECT_EQ(split.cyclic_blocks, 2u);
  EXPECT_EQ(split.acyclic_blocks, 1u);
  EXPECT_EQ(split.cyclic_edges, 8u);
  EXPECT_EQ(split.largest_cyclic_block, 4u);
  EXPECT_TRUE(kyven::factorization::splits(split, FactorizationMode::Auto));
  // Below the threshold the closing edges are gone: only bridges remain.
  auto low = decompose(graph(10, triplets), 3.5);
  EXPECT_EQ(low.cyclic_blocks, 0u);
}

TEST(DecompositionTest, LongPathNeedsNoRecursion) {
  std::vector<Triplet> triplets;
  // Every edge of a path is a bridge and so a block of its own. A recursive depth-first walk would
  // go one call deeper per vertex, which at this length can exhaust the stack.
  const std::uint64_t n = 300000;
  for (std::uint64_t v = 0; v + 1 < n; ++v) {
    triplets.push_back({v, v + 1, 1.0});
  }
  auto split = decompose(graph(n, triplets), 2.0);
  EXPECT_EQ(split.block_count, n - 1);
  EXPECT_EQ(split.cyclic_blocks, 0u);
}

TEST(DecompositionTest, LongWalkStopsAtEveryPoll) {
  std::vector<Triplet> triplets;
  const std::uint64_t n = 100000;
  for (std::uint64_t v = 0; v + 1 < n; ++v) {
    triplets.push_back({v, v + 1, 1.0});
  }
  const SparseDistanceMatrix path = graph(n, triplets);
  namespace cancel = kyven::core::cancel;
  const auto polls = [](auto&& work) {
    std::uint64_t calls = 0;
    // The callback returns false each time, since the count is already 1 at the first comparison
    // with 0. The token therefore counts polls without stopping the work.
    cancel::Token never([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
    cancel::Scope scope(&never);
    work();
    return calls;
  };
  // The walk polls on its own, beyond the edge list's reading.
  EXPECT_GT(polls([&] { decompose(path, 2.0); }),
            polls([&] { kyven::factorization::decomposition::threshold_edges(path, 2.0); }) + 3);
  kyven::testing_support::expect_stops_at_every_poll([&] {
    return kyven::core::stop::guard([&]() -> kyven::core::model::Result<void> {
      decompose(path, 2.0);
      return {};
    });
  });
}

TEST(SplitRuleTest, NineTenthsOfTheCyclicEdges) {
  // In the first case the largest block holds 45 of 50 cyclic edges, exactly nine tenths, and Auto
  // still splits; 46 of 50 is over the limit. Force and Off give the same answer for both ratios.
  for (auto [large, small, expected] : {std::tuple{45, 5, true}, std::tuple{46, 4, false}}) {
    std::vector<Triplet> triplets;
    add_cycle(triplets, 1, large, 0, 1.0);
    add_cycle(triplets, 1 + large, small, 0, 1.0);
    // Vertices large and large + small carry no edge, so they do not disturb the counts.
    auto split = decompose(graph(1 + large + small, triplets), std::numeric_limits<double>::max());
    EXPECT_EQ(kyven::factorization::splits(split, FactorizationMode::Auto), expected) << large;
    EXPECT_TRUE(kyven::factorization::splits(split, FactorizationMode::Force));
    EXPECT_FALSE(kyven::factorization::splits(split, FactorizationMode::Off));
  }
}

// Random blocks with tied weights glued at articulation points and bridges.
std::vector<Triplet> random_blocky_graph(std::mt19937_64& random, std::uint64_t blocks,
                                         std::uint64_t& n) {
  std::vector<Triplet> triplets;
  std::uniform_int_distribution<int> weight(1, 4);
  std::uniform_int_distribution<int> size(2, 6);
  // n is an output that starts at one vertex and grows by k - 1 per block. The anchor is drawn
  // from the vertices made so far, which keeps the whole graph connected.
  n = 1;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::uint64_t anchor = std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random);
    const std::uint64_t k = size(random);
    std::vector<std::uint64_t> members{anchor};
    for (std::uint64_t i = 1; i < k; ++i) {
      members.push_back(n++);
    }
    for (std::uint64_t i = 0; i < k; ++i) {
      for (std::uint64_t j = i + 1; j < k; ++j) {
        // Neighbours in members are always joined, so no new vertex is left loose; other pairs are
        // joined with probability 0.6. For k = 2 the single edge is a bridge.
        if (j == i + 1 || std::bernoulli_distribution(0.6)(random)) {
          triplets.push_back({members[i], members[j], static_cast<double>(weight(random))});
        }
      }
    }
  }
  return triplets;
}

TEST(FactorizationTest, SameDiagramUnderEveryModeAndThreadCount) {
  std::mt19937_64 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    std::uint64_t n = 0;
    auto triplets = random_blocky_graph(random, 5 + trial * 3, n);
    auto matrix = graph(n, triplets);
    RipsParameters parameters;
    // Dimension, modulus and threshold change with periods 3, 2 and 4, so the trials mix them.
    // Trials 0, 4 and 8 set the threshold, which shuts out the edges of weight 4.
    parameters.max_dim = 1 + trial % 3;
    parameters.modulus = trial % 2 == 0 ? 2 : 3;
    parameters.threshold = trial % 4 == 0 ? std::optional<double>(3.0) : std::nullopt;
    auto expected = kyven::engine::solver::compute_in(matrix, parameters);
    ASSERT_TRUE(expected.has_value());
    for (auto mode : {FactorizationMode::Off, FactorizationMode::Auto, FactorizationMode::Force}) {
      for (std::uint64_t threads : {1, 2, 3, 8}) {
        RipsParameters variant = parameters;
        variant.factorization = mode;
        variant.threads = threads;
        auto actual = kyven::factorization::compute_sparse(matrix, variant);
        ASSERT_TRUE(actual.has_value());
        EXPECT_EQ(*actual, *expected) << "trial " << trial << " threads " << threads;
      }
    }
  }
}

TEST(FactorizationTest, TwoSquaresSharingAVertex) {
  std::vector<Triplet> triplets{{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 2},
                                {0, 4, 1}, {4, 5, 1}, {5, 6, 1}, {6, 0, 3}};
  RipsParameters parameters;
  parameters.factorization = FactorizationMode::Auto;
  auto bars = kyven::factorization::compute_sparse(graph(7, triplets), parameters);
  ASSERT_TRUE(bars.has_value());
  // Six edges of weight 1 join the seven vertices into one lasting component. The squares close
  // with their heaviest edges, at 2 and 3, and have no triangle to fill them, so both loops never
  // die.
  Diagram expected{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1},
                   {0, 0, inf}, {1, 2, inf}, {1, 3, inf}};
  EXPECT_EQ(*bars, expected);
}

TEST(FactorizationTest, ThresholdCheckedOnlyWhenSplitting) {
  RipsParameters parameters;
  parameters.threshold = -1.0;
  parameters.factorization = FactorizationMode::Force;
  auto forced = kyven::factorization::compute_sparse(graph(2, {{0, 1, 1.0}}), parameters);
  EXPECT_EQ(error_display(forced), "invalid input: threshold must be non-negative, got -1");
  // Dimension 0 must give the same message as the default dimension.
  parameters.max_dim = 0;
  auto engine = kyven::factorization::compute_sparse(graph(2, {{0, 1, 1.0}}), parameters);
  EXPECT_EQ(error_display(engine), "invalid input: threshold must be non-negative, got -1");
}

TEST(FactorizationTest, ReportsTheErrorOfTheLowestFailingBlock) {
  // Two complete blocks whose indices overflow over Z/3 at this dimension;
  // the block with the smaller edges fails first in block order.
  std::vector<Triplet> triplets;
  // The blocks are complete graphs on vertices 0 to 65 and 66 to 135, with no edge between them.
  for (std::uint64_t first : {0, 66}) {
    const std::uint64_t size = first == 0 ? 66 : 70;
    for (std::uint64_t i = 0; i < size; ++i) {
      for (std::uint64_t j = i + 1; j < size; ++j) {
        triplets.push_back({first + i, first + j, 1.0});
      }
    }
  }
  auto matrix = graph(136, triplets);
  RipsParameters parameters;
  parameters.modulus = 3;
  parameters.max_dim = 64;
  parameters.factorization = FactorizationMode::Force;
  // The 66 in the expected message is the size of the first block; 70 would mean that the second
  // block's error was reported. The text must not depend on which block fails first in time.
  for (std::uint64_t threads : {1, 2, 8}) {
    parameters.threads = threads;
    auto bars = kyven::factorization::compute_sparse(matrix, parameters);
    ASSERT_FALSE(bars.has_value());
    EXPECT_EQ(bars.error().display(),
              "simplex index space overflows u64 for 66 points in dimension 64");
  }
}

}  // namespace
