#include "collapse/domination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include "collapse/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/collapse_reference.hpp"

namespace {

using kyven::collapse::model::WitnessSegment;
using kyven::collapse::fixtures::graph;
using kyven::collapse::fixtures::random_graph;
using kyven::distances::Triplet;
namespace domination = kyven::collapse::domination;
namespace preparation = kyven::collapse::preparation;
namespace support = kyven::testing_support;

using Witness = std::optional<std::vector<WitnessSegment>>;

Witness tested(const preparation::Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
               double b, double level, domination::Scratch& scratch) {
  auto witness = domination::test_edge(adjacency, u, v, scratch, b, level);
  if (!witness) {
    return std::nullopt;
  }
  return std::vector<WitnessSegment>(witness->begin(), witness->end());
}

struct DominationCase {
  std::string name;
  std::uint64_t n;
  std::vector<Triplet> triplets;
  double terminal_level;
  Witness expected;  // of the edge 0-1
};

class DominationExampleTest : public testing::TestWithParam<DominationCase> {};

TEST_P(DominationExampleTest, EdgeZeroOne) {
  const DominationCase& c = GetParam();
  const auto input = graph(c.n, c.triplets);
  // Every edge is prepared, so the test itself must leave out the neighbours
  // entering above its level.
  auto prepared = preparation::prepare(input, std::nullopt);
  ASSERT_TRUE(prepared.has_value());
  domination::Scratch scratch;
  EXPECT_EQ(tested(prepared->adjacency, 0, 1, input.get(0, 1), c.terminal_level, scratch),
            c.expected);
  EXPECT_EQ(support::brute_force_witness(support::table_of(input), 0, 1, c.terminal_level),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DominationExampleTest,
    testing::Values(
        DominationCase{"TriangleRemovable", 3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}}, 3,
                       std::vector<WitnessSegment>{{3, 2}}},
        // The only critical value, 2, lies above the edge's value.
        DominationCase{"TriangleShortEdge", 3, {{0, 1, 1}, {0, 2, 1}, {1, 2, 2}}, 3,
                       std::nullopt},
        DominationCase{"NoCommonNeighbourWithinLevel", 3, {{0, 1, 1}, {0, 2, 2}, {1, 2, 3}}, 2.5,
                       std::nullopt},
        DominationCase{"CommonNeighboursNotAdjacent", 4,
                       {{0, 1, 2}, {0, 2, 1}, {1, 2, 1}, {0, 3, 1}, {1, 3, 1}}, 2, std::nullopt},
        // The apex must reach the other neighbour at the same level.
        DominationCase{"CommonNeighboursTooFar", 4,
                       {{0, 1, 2}, {0, 2, 1}, {1, 2, 1}, {0, 3, 1}, {1, 3, 1}, {2, 3, 3}}, 3,
                       std::nullopt},
        DominationCase{"CommonNeighboursJoined", 4,
                       {{0, 1, 2}, {0, 2, 1}, {1, 2, 1}, {0, 3, 1}, {1, 3, 1}, {2, 3, 2}}, 3,
                       std::vector<WitnessSegment>{{2, 2}}},
        // Apex 2 misses vertex 4 at level 2; vertex 3 reaches 2 and 4.
        DominationCase{"ApexChange", 5,
                       {{0, 1, 1}, {0, 2, 0.5}, {1, 2, 0.5}, {0, 3, 2}, {1, 3, 2}, {0, 4, 2},
                        {1, 4, 2}, {2, 3, 1.5}, {3, 4, 1}},
                       2, std::vector<WitnessSegment>{{1, 2}, {2, 3}}},
        DominationCase{"NeighbourEnteringAtTheLevelCounts", 4,
                       {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {0, 3, 2}, {1, 3, 2}}, 2, std::nullopt},
        DominationCase{"NeighbourAboveTheLevelIgnored", 4,
                       {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {0, 3, 2}, {1, 3, 2}}, 1.5,
                       std::vector<WitnessSegment>{{1, 2}}}),
    kyven::testing_support::CaseName());

// The critical values: levels ascending, ties by position in the common list.
TEST(DominationTest, CandidatesInLevelThenPositionOrder) {
  domination::Scratch scratch;
  scratch.common = {{3, 2.0}, {5, 1.0}, {6, 2.0}, {9, 1.0}, {12, 0.5}};
  domination::order_candidates(scratch);
  std::vector<std::pair<double, std::uint32_t>> order;
  for (const auto& critical : scratch.critical) {
    order.emplace_back(critical.level, critical.position);
  }
  EXPECT_EQ(order, (std::vector<std::pair<double, std::uint32_t>>{
                       {0.5, 4}, {1.0, 1}, {1.0, 3}, {2.0, 0}, {2.0, 2}}));
}

// Random graphs with ties, long lists (so both lookups of the switch run)
// and removed edges: the test agrees with the definition on every live edge,
// and dirty marking marks exactly the live edges inside the closed common
// neighbourhood, or gives up where it must.
TEST(DominationTest, AgreesWithTheDefinitionOnRandomGraphs) {
  std::mt19937_64 random(12);
  int gave_up = 0;
  int marked = 0;
  for (int round = 0; round < 24; ++round) {
    const std::uint64_t n = round < 16 ? 12 + round : 150;
    const std::uint64_t hubs = round % 4;
    const auto input = random_graph(random, n, round < 16 ? 0.5 : 0.08, 4, hubs);
    const double level = std::uniform_int_distribution<int>(2, 4)(random);
    auto prepared = preparation::prepare(input, level);
    ASSERT_TRUE(prepared.has_value());
    auto table = support::within(support::table_of(input), level);
    // Take out a fifth of the edges, as removals would.
    for (auto& edge : prepared->edges) {
      if (std::bernoulli_distribution(0.2)(random)) {
        edge.live = false;
        prepared->adjacency.remove(edge.u, edge.v);
        table[edge.u][edge.v] = table[edge.v][edge.u] = std::numeric_limits<double>::infinity();
      }
    }
    domination::Scratch scratch;
    std::vector<std::uint8_t> dirty(prepared->edges.size(), 0);
    for (std::uint64_t e = 0; e < prepared->edges.size(); ++e) {
      const auto& edge = prepared->edges[e];
      if (!edge.live) {
        continue;
      }
      ASSERT_EQ(tested(prepared->adjacency, edge.u, edge.v, edge.value, level, scratch),
                support::brute_force_witness(table, edge.u, edge.v, level))
          << "round " << round << " edge (" << edge.u << ", " << edge.v << ")";
      if (e % 7 != 0 && edge.v >= hubs) {
        continue;
      }
      std::fill(dirty.begin(), dirty.end(), 0);
      std::set<std::uint64_t> closed{edge.u, edge.v};
      for (std::uint64_t w = 0; w < n; ++w) {
        if (w != edge.u && w != edge.v && table[edge.u][w] <= level && table[edge.v][w] <= level) {
          closed.insert(w);
        }
      }
      const bool expect_give_up =
          std::min(prepared->adjacency.length(edge.u), prepared->adjacency.length(edge.v)) > 128 ||
          closed.size() > 64;
      // Flags kept per vertex pair mark the same live edges.
      domination::DirtyPairs pairs(n, n * n);
      ASSERT_TRUE(pairs.active());
      ASSERT_EQ(pairs.mark(prepared->adjacency, edge.u, edge.v, scratch), !expect_give_up);
      const bool done = domination::mark_dirty(prepared->adjacency, dirty, edge.u, edge.v, scratch);
      ASSERT_EQ(done, !expect_give_up) << "round " << round;
      for (std::uint64_t f = 0; f < prepared->edges.size(); ++f) {
        const auto& other = prepared->edges[f];
        if (other.live) {
          ASSERT_EQ(pairs.test(other.u, other.v), dirty[f] != 0) << "round " << round;
        }
      }
      if (!done) {
        ++gave_up;
        continue;
      }
      ++marked;
      EXPECT_EQ(scratch.closed, std::vector<std::uint64_t>(closed.begin(), closed.end()));
      for (std::uint64_t f = 0; f < prepared->edges.size(); ++f) {
        const auto& other = prepared->edges[f];
        const bool inside = other.live && closed.contains(other.u) && closed.contains(other.v);
        ASSERT_EQ(dirty[f] != 0, inside) << "round " << round;
      }
    }
  }
  // Both outcomes of the marking were met.
  EXPECT_GT(gave_up, 0);
  EXPECT_GT(marked, 0);
}

// A closed common neighbourhood of more than 64 vertices is too large to
// mark, even when the lists are short.
// Pair flags only where their bits are few beside the graph's own storage.
TEST(DominationTest, PairFlagsOnlyWhereTheyFit) {
  EXPECT_TRUE(domination::DirtyPairs(4096, 234145).active());
  EXPECT_FALSE(domination::DirtyPairs(4096, 100).active());
  EXPECT_FALSE(domination::DirtyPairs(30000, 300000000).active());
  EXPECT_FALSE(domination::DirtyPairs(0, 0).active());
}

TEST(DominationTest, MarkingGivesUpOnLargeNeighbourhoods) {
  for (std::uint64_t common : {62, 63}) {
    std::vector<Triplet> triplets{{0, 1, 1}};
    for (std::uint64_t w = 2; w < common + 2; ++w) {
      triplets.push_back({0, w, 2});
      triplets.push_back({1, w, 2});
    }
    auto prepared = preparation::prepare(graph(common + 2, triplets), std::nullopt);
    ASSERT_TRUE(prepared.has_value());
    domination::Scratch scratch;
    std::vector<std::uint8_t> dirty(prepared->edges.size(), 0);
    EXPECT_EQ(domination::mark_dirty(prepared->adjacency, dirty, 0, 1, scratch), common == 62)
        << common;
  }
}

// Lists longer than 128 entries make the marking give up even when most of
// their edges are gone: removed entries count.
TEST(DominationTest, MarkingGivesUpOnLongListsOfRemovedEdges) {
  std::vector<Triplet> triplets{{0, 1, 1}};
  for (std::uint64_t w = 2; w < 140; ++w) {
    triplets.push_back({0, w, 2});
    triplets.push_back({1, w, 2});
  }
  auto prepared = preparation::prepare(graph(140, triplets), std::nullopt);
  ASSERT_TRUE(prepared.has_value());
  for (auto& edge : prepared->edges) {
    if (edge.v >= 4) {
      edge.live = false;
      prepared->adjacency.remove(edge.u, edge.v);
    }
  }
  domination::Scratch scratch;
  std::vector<std::uint8_t> dirty(prepared->edges.size(), 0);
  EXPECT_FALSE(domination::mark_dirty(prepared->adjacency, dirty, 0, 1, scratch));
  EXPECT_EQ(std::count(dirty.begin(), dirty.end(), 1), 0);
}

// Random edges taken out one at a time from random graphs (long lists among
// them, so both lookups run): after each removal every kept outcome is what a
// test now gives (removable or not, the same common-neighbourhood size, and
// the same witness), and what was forgotten is exactly the outcomes of the
// edges from an endpoint of the removed edge to a common neighbour of its
// endpoints (but those whose refusal level or last witness segment lies below
// the triangle's largest value), and the removable ones with an endpoint of
// the removed edge as an apex and both their endpoints adjacent to its other
// endpoint.
TEST(DominationTest, KeptOutcomesStayWhatATestGives) {
  std::mt19937_64 random(31);
  std::uint64_t checked = 0;
  std::uint64_t kept_removable = 0;
  std::uint64_t kept_at_endpoint = 0;
  std::uint64_t forgotten_by_apex = 0;
  std::uint64_t stands_with_less = 0;
  for (int round = 0; round < 12; ++round) {
    const std::uint64_t n = round < 8 ? 14 + round : 150;
    const auto input = random_graph(random, n, round < 8 ? 0.5 : 0.08, 4, round % 4);
    const double level = std::uniform_int_distribution<int>(2, 4)(random);
    auto prepared = preparation::prepare(input, level);
    ASSERT_TRUE(prepared.has_value());
    auto& edges = prepared->edges;
    auto& adjacency = prepared->adjacency;
    domination::Scratch scratch;
    domination::KeptOutcomes kept(n, edges.size());
    ASSERT_TRUE(kept.active());
    std::vector<Witness> witnesses(edges.size());
    std::vector<double> refused_at(edges.size());
    auto test_and_keep = [&](std::uint64_t e) {
      witnesses[e] = tested(adjacency, edges[e].u, edges[e].v, edges[e].value, level, scratch);
      refused_at[e] = scratch.refused_at;
      kept.record(e, witnesses[e].has_value(), scratch.common.size(), scratch.refused_at,
                  witnesses[e] ? std::span<const WitnessSegment>(*witnesses[e])
                               : std::span<const WitnessSegment>());
    };
    std::vector<std::uint64_t> order(edges.size());
    for (std::uint64_t e = 0; e < edges.size(); ++e) {
      order[e] = e;
      test_and_keep(e);
    }
    std::shuffle(order.begin(), order.end(), random);
    order.resize(std::min<std::size_t>(order.size(), 60));
    for (std::uint64_t removed : order) {
      const std::uint64_t u = edges[removed].u;
      const std::uint64_t v = edges[removed].v;
      auto adjacent = [&](std::uint64_t x, std::uint64_t y) {
        return adjacency.find(x, y).has_value();
      };
      std::vector<bool> expect_forgotten(edges.size(), false);
      std::vector<bool> by_apex(edges.size(), false);
      std::vector<bool> kept_before(edges.size(), false);
      for (std::uint64_t e = 0; e < edges.size(); ++e) {
        kept_before[e] = kept.find(e).has_value();
        const std::uint64_t x = edges[e].u;
        const std::uint64_t y = edges[e].v;
        if (!edges[e].live || e == removed) {
          continue;
        }
        if (x == u || x == v || y == u || y == v) {
          const std::uint64_t far = x == u || x == v ? y : x;
          const double largest = std::max({edges[removed].value, adjacency.distance(u, far),
                                           adjacency.distance(v, far)});
          const double standing = witnesses[e] ? witnesses[e]->back().start : refused_at[e];
          expect_forgotten[e] = adjacent(u, far) && adjacent(v, far) && !(largest > standing);
          stands_with_less += kept_before[e] && adjacent(u, far) && adjacent(v, far) &&
                              !expect_forgotten[e];
        }
        if (witnesses[e] && !expect_forgotten[e]) {
          for (const WitnessSegment& segment : *witnesses[e]) {
            const std::uint64_t other = segment.apex == u ? v : u;
            by_apex[e] = by_apex[e] || ((segment.apex == u || segment.apex == v) &&
                                        adjacent(other, x) && adjacent(other, y));
          }
          expect_forgotten[e] = by_apex[e];
        }
      }
      kept.forget_around(*prepared, removed);
      edges[removed].live = false;
      adjacency.remove(u, v);
      for (std::uint64_t e = 0; e < edges.size(); ++e) {
        if (!edges[e].live) {
          continue;
        }
        const auto outcome = kept.find(e);
        ASSERT_EQ(outcome.has_value(), kept_before[e] && !expect_forgotten[e])
            << "round " << round << " edge " << e;
        forgotten_by_apex += kept_before[e] && by_apex[e];
        if (!outcome) {
          test_and_keep(e);
          continue;
        }
        ++checked;
        kept_removable += outcome->removable;
        kept_at_endpoint += edges[e].u == u || edges[e].u == v || edges[e].v == u || edges[e].v == v;
        ASSERT_EQ(tested(adjacency, edges[e].u, edges[e].v, edges[e].value, level, scratch),
                  witnesses[e])
            << "round " << round << " edge " << e;
        ASSERT_EQ(outcome->removable, witnesses[e].has_value());
        ASSERT_EQ(scratch.common.size(), outcome->common) << "round " << round << " edge " << e;
      }
    }
  }
  // Outcomes of both kinds were kept, also across removals at their own
  // endpoints that took a common neighbour, and some removable ones were
  // forgotten for their apexes.
  EXPECT_GT(checked, 0u);
  EXPECT_GT(stands_with_less, 0u);
  EXPECT_GT(kept_removable, 0u);
  EXPECT_GT(kept_at_endpoint, 0u);
  EXPECT_GT(forgotten_by_apex, 0u);
}

}  // namespace
