#include <gtest/gtest.h>

#include "factorization/program.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"

namespace {

using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::factorization::program::program_blocks;
using kyven::factorization::program::ProgramBlock;

using kyven::testing_support::error_display;
using kyven::testing_support::expect_stops_at_every_poll;

SparseDistanceMatrix program_graph(std::uint64_t n, const std::vector<Triplet>& triplets) {
  return *SparseDistanceMatrix::from_triplets(n, triplets);
}

TEST(ProgramBlocksTest, ZeroDiagonalSplitsASquare) {
  auto split = program_blocks(program_graph(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 1}, {0, 2, 0}}),
                              std::nullopt);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->blocks, (std::vector<ProgramBlock>{{{0, 1, 2}, {{0, 1}, {0, 2}, {1, 2}}},
                                                      {{0, 2, 3}, {{0, 2}, {0, 3}, {2, 3}}}}));
  EXPECT_EQ(split->separator_splits, 1u);
  EXPECT_EQ(split->largest_separator, 2u);
  EXPECT_TRUE(split->search_complete);
  // A positive diagonal keeps the block whole.
  auto whole = program_blocks(program_graph(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 1}, {0, 2, 0.5}}),
                              std::nullopt);
  EXPECT_EQ(whole->blocks.size(), 1u);
  EXPECT_EQ(whole->separator_splits, 0u);
  EXPECT_EQ(whole->largest_separator, 1u);
}

TEST(ProgramBlocksTest, TreesAndThresholds) {
  auto tree = program_blocks(program_graph(5, {{0, 1, 1}, {1, 2, 1}, {1, 3, 2}}), std::nullopt);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->blocks, (std::vector<ProgramBlock>{{{0, 1}, {{0, 1}}}, {{1, 2}, {{1, 2}}},
                                                     {{1, 3}, {{1, 3}}}}));
  EXPECT_EQ(tree->articulation_vertices, 1u);
  EXPECT_EQ(error_display(program_blocks(program_graph(2, {}), -1.0)),
            "invalid input: threshold must be non-negative, got -1");
  EXPECT_EQ(program_blocks(program_graph(5, {{0, 1, 1}, {1, 2, 3}}), 2.0)->blocks.size(), 1u);
}

TEST(ProgramBlocksTest, LongStripOfZeroSeparatorsSplitsIntoTriangles) {
  // Consecutive vertices joined at weight 0, every second pair at weight 1:
  // each zero edge separates the strip, so every piece becomes a triangle.
  const std::uint64_t n = 200;
  std::vector<Triplet> triplets;
  for (std::uint64_t v = 0; v + 1 < n; ++v) {
    triplets.push_back({v, v + 1, 0.0});
    if (v + 2 < n) {
      triplets.push_back({v, v + 2, 1.0});
    }
  }
  auto split = program_blocks(program_graph(n, triplets), std::nullopt);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->blocks.size(), n - 2);
  EXPECT_EQ(split->blocks.front(), (ProgramBlock{{0, 1, 2}, {{0, 1}, {0, 2}, {1, 2}}}));
  EXPECT_TRUE(split->search_complete);
}

TEST(ProgramBlocksTest, BudgetRunsOutDeterministically) {
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < 90; ++i) {
    for (std::uint64_t j = i + 1; j < 90; ++j) {
      triplets.push_back({i, j, 1.0});
    }
  }
  auto first = program_blocks(program_graph(90, triplets), std::nullopt);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->search_complete);
  EXPECT_EQ(first->separator_candidates, 100000u);
  EXPECT_EQ(first->blocks.size(), 1u);
}

TEST(ProgramBlocksTest, StopsPerCandidateAndBlock) {
  // A strip of triangles joined at zero pairs: many blocks, splits and
  // candidates, few rows.
  std::vector<Triplet> strip;
  for (std::uint64_t v = 0; v + 1 < 40; ++v) {
    strip.push_back({v, v + 1, 0.0});
    if (v + 2 < 40) strip.push_back({v, v + 2, 1.0});
  }
  // One block of 12 vertices with no zero pair: every pair and triple is a
  // candidate, none splits it.
  std::vector<Triplet> clique;
  for (std::uint64_t u = 0; u < 12; ++u)
    for (std::uint64_t v = u + 1; v < 12; ++v) clique.push_back({u, v, 1.0});
  for (const auto& graph : {program_graph(40, strip), program_graph(12, clique)}) {
    expect_stops_at_every_poll([&] { return program_blocks(graph, std::nullopt); });
  }
}

}  // namespace
