/*
 * Checks how a graph is cut into a tree of scopes by small vertex separators. Hand-worked cases
 * fix the tree, the number of candidates tried and the flag that tells whether the budget
 * sufficed, and random graphs then compare the same three results with fixtures::LiteralSearch.
 * The two building blocks, scope_components and vertex_cuts, are tested apart, the second against
 * the first. Each search follows one order: build the envelope, build the root scope from it,
 * decompose, then read the counters.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/stop.hpp"
#include "factorization/cuts.hpp"
#include "index/fixtures.hpp"
#include "support/stops.hpp"

namespace kyven::index::decompose_test {
namespace {

using decompose::TreeSpec;
using fixtures::root_scope;
using testing_support::unit_graph;

struct Searched {
  TreeSpec tree;
  std::uint64_t used = 0;
  bool open = true;
};

Searched search(const distances::SparseDistanceMatrix& graph, std::uint64_t width,
                std::uint64_t limit, std::uint64_t leaf) {
  static Envelope envelope;
  envelope = fixtures::envelope_of_graph(graph);
  decompose::SeparatorSearch state(
      fixtures::options(width, limit, leaf, InterfacePolicy::Relative), envelope);
  Searched out;
  out.tree = state.decompose(root_scope(graph, envelope));
  // The counter and the flag belong to the search object and are updated by decompose, so they are
  // copied out only after it has returned.
  out.used = state.candidates_used;
  out.open = state.open;
  return out;
}

// Vertices are vertex numbers, but edges are positions in the envelope. For the 4-cycle the edge
// list {0, 2} means (0,1) and (1,2).
TreeSpec leaf(std::vector<std::uint64_t> vertices, std::vector<std::uint64_t> edges) {
  TreeSpec spec;
  spec.vertices = std::move(vertices);
  spec.edges = std::move(edges);
  return spec;
}

TreeSpec split(std::vector<std::uint64_t> vertices, std::vector<std::uint64_t> edges,
               std::vector<std::uint64_t> separator, std::vector<TreeSpec> children) {
  TreeSpec spec = leaf(std::move(vertices), std::move(edges));
  spec.separator = std::move(separator);
  spec.children = std::move(children);
  return spec;
}

struct SearchCase {
  const char* name;
  std::uint64_t n;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  std::uint64_t width;
  std::uint64_t limit;
  std::uint64_t leaf;
  TreeSpec tree;
  std::uint64_t used;
  bool open;
};

// Removing vertex 2 leaves parts of sizes 2 and 2, while removing 1 leaves sizes 1 and 3, so the
// middle is the better cut. The separator is repeated in both children, but each edge goes to one
// of them.
const TreeSpec path_split = split({0, 1, 2, 3, 4}, {0, 1, 2, 3}, {2},
                                  {leaf({0, 1, 2}, {0, 1}), leaf({2, 3, 4}, {2, 3})});
const std::vector<std::pair<std::uint64_t, std::uint64_t>> path{{0, 1}, {1, 2}, {2, 3}, {3, 4}};
// Envelope of the 4-cycle: (0,1) (0,3) (1,2) (2,3).
const std::vector<std::pair<std::uint64_t, std::uint64_t>> square{{0, 1}, {1, 2}, {2, 3}, {0, 3}};

// The path tries its five single vertices and needs no pairs. The 4-cycle has no cut vertex, so it
// tries 4 singles and 6 pairs, 10 in all; {0, 2} and {1, 3} tie and the first wins. A budget of 3
// reaches vertex 2 and keeps that split, yet the flag is false as candidates remain, while a
// budget of exactly 5 leaves it true. With width 0, {0, 1, 2} stays whole although it exceeds the
// leaf size of 2.
std::vector<SearchCase> search_cases() {
  return {
      {"path_splits_at_its_middle", 5, path, 4, 100, 4, path_split, 5, true},
      {"four_cycle_takes_the_first_tied_pair", 4, square, 4, 100, 3,
       split({0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2}, {leaf({0, 1, 2}, {0, 2}), leaf({0, 2, 3}, {1, 3})}),
       10, true},
      {"budget_of_one_closes_before_the_second_candidate", 5, path, 4, 1, 4,
       leaf({0, 1, 2, 3, 4}, {0, 1, 2, 3}), 1, false},
      {"budget_closing_mid_size_keeps_the_best_so_far", 5, path, 4, 3, 4, path_split, 3, false},
      {"budget_spent_by_the_last_candidate_still_completes", 5, path, 4, 5, 4, path_split, 5, true},
      {"width_zero_keeps_a_connected_scope_whole", 5, path, 0, 100, 4,
       leaf({0, 1, 2, 3, 4}, {0, 1, 2, 3}), 0, true},
      {"disconnected_scope_splits_without_candidates", 5, {{0, 1}, {1, 2}}, 0, 100, 2,
       split({0, 1, 2, 3, 4}, {0, 1}, {},
             {leaf({0, 1, 2}, {0, 1}), leaf({3}, {}), leaf({4}, {})}),
       0, true},
      {"small_graph_is_one_leaf", 3, {{0, 1}, {1, 2}}, 4, 100, 4, leaf({0, 1, 2}, {0, 1}), 0, true},
  };
}

class SearchCases : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchCases, TreeCountAndFlag) {
  const SearchCase& c = GetParam();
  auto graph = unit_graph(c.n, c.edges);
  const Searched got = search(graph, c.width, c.limit, c.leaf);
  EXPECT_EQ(got.tree, c.tree);
  EXPECT_EQ(got.used, c.used);
  EXPECT_EQ(got.open, c.open);
}

INSTANTIATE_TEST_SUITE_P(Index, SearchCases, testing::ValuesIn(search_cases()),
                         testing_support::CaseName{});

TEST(ScopeComponents, ListedEdgeAboveTheThresholdStillJoins) {
  // Weights play no part: an edge of weight 100 joins as one of weight 1.
  auto graph = testing_support::graph_of(3, {{0, 1, 100.0}, {1, 2, 1.0}});
  const Envelope envelope = fixtures::envelope_of_graph(graph);
  EXPECT_EQ(decompose::scope_components(root_scope(graph, envelope), {}, envelope),
            (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}}));
  // The second argument lists vertices to leave out. Without vertex 1 both edges lose an end, so 0
  // and 2 stand alone.
  EXPECT_EQ(decompose::scope_components(root_scope(graph, envelope), std::vector<std::uint64_t>{1},
                                        envelope),
            (std::vector<std::vector<std::uint64_t>>{{0}, {2}}));
}

// The pass against removing each vertex and counting components literally.
TEST(VertexCuts, AgreeWithOnePassPerVertex) {
  std::mt19937_64 random(56);
  for (int trial = 0; trial < 400; ++trial) {
    const auto [n, triplets] = fixtures::random_glued_graph(random, 12);
    auto graph = testing_support::graph_of(n, triplets);
    const Envelope envelope = fixtures::envelope_of_graph(graph);
    const decompose::Scope scope = root_scope(graph, envelope);
    factorization::cuts::CutGraph cut;
    // Neighbours are stored row after row, row v lying between offsets[v] and offsets[v + 1]. Each
    // edge is entered from both ends, so a 4-cycle gives offsets 0, 2, 4, 6, 8.
    cut.offsets.assign(n + 1, 0);
    std::vector<std::vector<std::uint64_t>> rows(n);
    for (const EdgeKey& e : envelope) {
      rows[e.u].push_back(e.v);
      rows[e.v].push_back(e.u);
    }
    for (std::uint64_t v = 0; v < n; ++v) {
      cut.neighbours.insert(cut.neighbours.end(), rows[v].begin(), rows[v].end());
      cut.offsets[v + 1] = cut.neighbours.size();
    }
    // The same removed set is kept in two forms that must agree: a mask for vertex_cuts and a list
    // for scope_components.
    std::vector<std::uint8_t> removed(n, 0);
    std::vector<std::uint64_t> gone;
    for (std::uint64_t v = 0; v < n; ++v) {
      if (random() % 4 == 0) {
        removed[v] = 1;
        gone.push_back(v);
      }
    }
    factorization::cuts::CutScratch scratch;
    std::vector<factorization::cuts::VertexCut> cuts;
    factorization::cuts::vertex_cuts(cut, removed, scratch, cuts);
    for (std::uint64_t v = 0; v < n; ++v) {
      if (removed[v]) continue;
      auto without = gone;
      without.push_back(v);
      const auto parts = decompose::scope_components(scope, without, envelope);
      std::uint64_t largest = 0;
      for (const auto& part : parts) largest = std::max<std::uint64_t>(largest, part.size());
      // A cut holds the number of parts and the size of the largest. On a path of five vertices,
      // removing the middle gives {2, 2} and removing an end gives {1, 4}. If nothing else is
      // left, both are 0.
      EXPECT_EQ(cuts[v], (factorization::cuts::VertexCut{parts.size(), largest}))
          << "trial " << trial << " vertex " << v;
    }
  }
}

// The run-based search against the literal one: same tree, same count of
// candidates, same flag, for every width and many budgets.
TEST(SeparatorSearch, AgreesWithTheLiteralSearch) {
  std::mt19937_64 random(5600);
  for (int trial = 0; trial < 300; ++trial) {
    const auto [n, triplets] = fixtures::random_glued_graph(random, 9);
    auto graph = testing_support::graph_of(n, triplets);
    const Envelope envelope = fixtures::envelope_of_graph(graph);
    for (std::uint64_t width = 0; width <= 3; ++width) {
      for (std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{7},
                                  std::uint64_t{30}, std::uint64_t{200}, UINT64_MAX}) {
        const std::uint64_t leaf = 2 + random() % 3;
        fixtures::LiteralSearch literal{width, limit, leaf, &envelope};
        const TreeSpec expected = literal.decompose(root_scope(graph, envelope));
        // A new search object is needed for each combination, because the candidate count and the
        // flag stay in the object and would carry over into the next comparison.
        decompose::SeparatorSearch state(
            fixtures::options(width, limit, leaf, InterfacePolicy::Relative), envelope);
        const TreeSpec got = state.decompose(root_scope(graph, envelope));
        ASSERT_EQ(got, expected) << "trial " << trial << " width " << width << " limit " << limit;
        ASSERT_EQ(state.candidates_used, literal.used);
        ASSERT_EQ(state.open, literal.open);
      }
    }
  }
}

TEST(SeparatorSearch, StopsAtEveryPoll) {
  // A cycle of 40 with a chord: thousands of pair candidates.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (std::uint64_t v = 0; v < 40; ++v) edges.emplace_back(v, (v + 1) % 40);
  auto graph = unit_graph(40, edges);
  const Envelope envelope = fixtures::envelope_of_graph(graph);
  // The tree is dropped and the inner lambda itself reports only success, so a stop has to come
  // back through guard. The search is built inside the lambda, so each run begins with a fresh
  // count.
  testing_support::expect_stops_at_every_poll([&]() -> Result<void> {
    return core::stop::guard([&]() -> Result<void> {
      decompose::SeparatorSearch state(
          fixtures::options(3, UINT64_MAX, 2, InterfacePolicy::Relative), envelope);
      state.decompose(root_scope(graph, envelope));
      return {};
    });
  });
}

}  // namespace
}  // namespace kyven::index::decompose_test
