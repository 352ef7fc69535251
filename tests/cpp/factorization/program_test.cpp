/*
 * Tests the cutting of a graph into blocks at single vertices and at pairs or triples of vertices
 * whose mutual distances are zero. Most tests run program_blocks on a small or regular graph and
 * compare the blocks, the counters and the search_complete flag with values found by hand. The
 * last one runs SeparatorSearch beside LiteralSearch, a plain reference that tries the candidates
 * one by one, and wants equal pieces in equal order and equal counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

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
  // Without 0 and 2 the vertices 1 and 3 fall apart, and the distance 0 between 0 and 2 lets that
  // pair separate. Both pieces keep the edge 0-2. Edges come out smaller vertex first, so the
  // triplet 3, 0 shows as 0, 3.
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
  // The figure stays at 1 when no separator splits, even though this block has no articulation
  // vertex.
  EXPECT_EQ(whole->largest_separator, 1u);
}

TEST(ProgramBlocksTest, TreesAndThresholds) {
  // Vertex 4 has no edge and appears in no block. Vertex 1 lies in all three blocks but counts
  // once as an articulation vertex.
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
  // The zero edges 1-2 to 197-198 each cut the strip, 197 cuts that give 198 triangles. The zero
  // edges at the two ends cut nothing off.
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
  // 90 vertices have 4005 pairs and 117480 triples, 121485 candidates in all, so the search ends
  // within the triples. The block it was working on is kept whole.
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


namespace program_search_oracle {

using kyven::factorization::program::components_without;
using kyven::factorization::program::SeparatorSearch;

// The separator search as it reads: a component pass for every qualifying
// candidate, the pieces refined depth first.
struct LiteralSearch {
  // Not owned; the graph must outlive the search.
  const SparseDistanceMatrix* graph;
  std::uint64_t candidates = 0;
  std::uint64_t splits = 0;

  // Returns the pieces for the first separator that works, or nothing if none does. Pairs come
  // before triples, and each size runs in lexicographic order. This order decides both the pieces
  // and the candidate count, so changing it breaks the comparison with SeparatorSearch.
  std::optional<std::vector<ProgramBlock>> split(const ProgramBlock& block) {
    const std::uint64_t a = block.vertices.size();
    // Two vertices must remain outside the separator to form two components, so a block of four
    // allows pairs only and one of five or more also triples. The test for a < 2 keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t largest = std::min<std::uint64_t>(a < 2 ? 0 : a - 2, 3);
    for (std::uint64_t k = 2; k <= largest; ++k) {
      std::vector<std::uint64_t> positions(k);
      for (std::uint64_t i = 0; i < k; ++i) positions[i] = i;
      while (true) {
        // Counted before the distances are looked at, so candidates that do not qualify count too.
        ++candidates;
        std::vector<std::uint64_t> separator;
        for (std::uint64_t p : positions) separator.push_back(block.vertices[p]);
        bool qualifies = true;
        for (std::uint64_t x = 0; x < k; ++x)
          for (std::uint64_t y = x + 1; y < k; ++y)
            qualifies = qualifies && graph->get(separator[x], separator[y]) == 0.0;
        if (qualifies) {
          const auto components = components_without(block, separator);
          if (components.size() >= 2) {
            ++splits;
            std::vector<ProgramBlock> pieces;
            for (const auto& component : components) {
              ProgramBlock piece;
              // Every piece takes the whole separator, so the edges inside it are repeated in each
              // piece.
              piece.vertices = separator;
              piece.vertices.insert(piece.vertices.end(), component.begin(), component.end());
              // The binary searches below need sorted vertices, and the pieces are later compared
              // in order.
              std::sort(piece.vertices.begin(), piece.vertices.end());
              for (const auto& edge : block.edges)
                if (std::binary_search(piece.vertices.begin(), piece.vertices.end(), edge.first) &&
                    std::binary_search(piece.vertices.begin(), piece.vertices.end(), edge.second))
                  piece.edges.push_back(edge);
              pieces.push_back(piece);
            }
            return pieces;
          }
        }
        // Finds the rightmost position that can still move, advances it and packs the later ones
        // right behind it. With a = 5 and k = 2, positions 0, 4 become 1, 2; after 3, 4 nothing
        // can move and this size is done.
        std::uint64_t i = k;
        while (i > 0 && positions[i - 1] == a - k + (i - 1)) --i;
        if (i == 0) break;
        ++positions[i - 1];
        for (std::uint64_t j = i; j < k; ++j) positions[j] = positions[j - 1] + 1;
      }
    }
    return std::nullopt;
  }

  void refine(const ProgramBlock& block, std::vector<ProgramBlock>& out) {
    // Such blocks are kept as they are and add no candidates to the count.
    if (block.edges.size() < block.vertices.size() || block.vertices.size() < 4) {
      out.push_back(block);
      return;
    }
    auto pieces = split(block);
    if (!pieces) {
      out.push_back(block);
      return;
    }
    // A piece lacks the vertices of the other components, so it is smaller than its block and the
    // recursion ends. Its search begins again with pairs and adds to the same counters.
    for (const auto& piece : *pieces) refine(piece, out);
  }
};

// The run-based search finds the pieces, the splits and the candidate count
// of the literal one.
TEST(ProgramBlocksTest, SearchAgreesWithOnePassPerCandidate) {
  std::mt19937_64 random(5602);
  for (int trial = 0; trial < 500; ++trial) {
    // This gives 4 to 11 vertices. Eleven have 55 pairs and 165 triples, so one pass stays far
    // below the 100000 candidates seen above; LiteralSearch itself has no limit.
    const std::uint64_t n = 4 + random() % 8;
    std::vector<Triplet> triplets;
    // The block holds all n vertices even if the random edges leave them disconnected, because
    // refine is called directly and not through program_blocks.
    ProgramBlock block;
    for (std::uint64_t v = 0; v < n; ++v) block.vertices.push_back(v);
    for (std::uint64_t u = 0; u < n; ++u)
      for (std::uint64_t v = u + 1; v < n; ++v)
        if (random() % 3 == 0) {
          triplets.push_back({u, v, random() % 3 == 0 ? 0.0 : 1.0});
          block.edges.emplace_back(u, v);
        }
    const auto graph = program_graph(n, triplets);
    LiteralSearch literal{&graph};
    std::vector<ProgramBlock> expected;
    literal.refine(block, expected);
    SeparatorSearch search(graph);
    std::vector<ProgramBlock> found;
    search.refine(block, found);
    ASSERT_EQ(found, expected) << "trial " << trial;
    EXPECT_EQ(search.splits, literal.splits);
    EXPECT_EQ(search.candidates.spent(), literal.candidates);
  }
}

}  // namespace program_search_oracle

}  // namespace
