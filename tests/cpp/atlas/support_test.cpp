// The atlas's shared steps on their own: critical sources, endpoint formulas
// and critical values at new weights, with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "atlas/fixtures.hpp"
#include "atlas/support.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::atlas;
using namespace kyven::atlas::fixtures;
using kyven::testing_support::error_message;
using kyven::testing_support::graph_of;
using Vertices = std::vector<std::uint64_t>;

// A triangle whose two longest edges tie at 2.
const std::vector<Triplet> tied_triangle{{0, 1, 1.0}, {0, 2, 2.0}, {1, 2, 2.0}};

struct SourceCase {
  const char* name;
  Vertices vertices;
  double value;
  std::vector<EdgeKey> sources;
  // Empty when the call must succeed and its edges are compared in order; with a text here the
  // sources field is not looked at.
  std::string error;
};

class CriticalSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(CriticalSourceTest, KeepsTheEdgesAtTheSimplexValue) {
  const SourceCase& c = GetParam();
  const auto sources = support::critical_sources(graph_of(3, tied_triangle), c.vertices, c.value);
  if (c.error.empty()) {
    ASSERT_TRUE(sources.has_value()) << sources.error().display();
    EXPECT_EQ(*sources, c.sources);
  } else {
    EXPECT_EQ(error_message(sources), c.error);
  }
}

const std::string no_edge = "critical simplex has no edge at its filtration value";

// An edge counts when its weight equals the value: at 2 the triangle keeps (0, 2) and (1, 2) and
// drops (0, 1), while 1.5 matches none. Sources come out with the smaller vertex first, so {2, 0}
// gives (0, 2). A pair without an edge counts as infinitely far apart, which is why {1, 7} is its
// own source at infinity.
INSTANTIATE_TEST_SUITE_P(
    Sources, CriticalSourceTest,
    testing::Values(
        SourceCase{"edge_is_its_own_source", {0, 1}, 1.0, {{0, 1}}, ""},
        SourceCase{"vertices_in_any_order", {2, 0}, 2.0, {{0, 2}}, ""},
        SourceCase{"tied_longest_edges", {0, 1, 2}, 2.0, {{0, 2}, {1, 2}}, ""},
        SourceCase{"value_of_no_edge", {0, 1, 2}, 1.5, {}, no_edge},
        SourceCase{"negative_zero_is_not_zero", {0, 1}, -0.0, {}, no_edge},
        SourceCase{"one_vertex", {1}, 0.0, {}, no_edge},
        SourceCase{"vertex_outside_the_graph", {1, 7}, inf, {{1, 7}}, ""}),
    kyven::testing_support::CaseName());

// The values of a FormulaCase follow this order, so its second value is the weight of (0, 2).
const std::vector<EdgeKey> keys{{0, 1}, {0, 2}, {1, 2}};

struct FormulaCase {
  const char* name;
  std::vector<EdgeKey> edges;
  std::vector<double> values;
  // Either the value as fmt prints it, where 3.0 becomes 3, or the message of the refusal.
  std::string outcome;
};

class EndpointFormulaTest : public testing::TestWithParam<FormulaCase> {};

TEST_P(EndpointFormulaTest, ReadsTheCommonValueOfItsEdges) {
  const FormulaCase& c = GetParam();
  const auto value = EndpointFormula{c.edges}.value(keys, c.values);
  EXPECT_EQ(value ? fmt::format("{}", *value) : value.error().message(), c.outcome);
}

// Tied edges must agree down to the sign of zero: 0.0 and -0.0 are refused although == holds them
// equal. An absent edge is named even when an earlier one was found, as (2, 3) after (0, 1).
INSTANTIATE_TEST_SUITE_P(
    Formulas, EndpointFormulaTest,
    testing::Values(
        FormulaCase{"one_edge", {{0, 2}}, {1.0, 2.5, 3.0}, "2.5"},
        FormulaCase{"tied_edges_agree", {{0, 2}, {1, 2}}, {1.0, 3.0, 3.0}, "3"},
        FormulaCase{"tied_edges_split", {{0, 2}, {1, 2}}, {1.0, 3.0, 3.5},
                    "atlas tied endpoint sources no longer agree"},
        FormulaCase{"tie_of_zeros_of_two_signs", {{0, 1}, {0, 2}}, {0.0, -0.0, 1.0},
                    "atlas tied endpoint sources no longer agree"},
        FormulaCase{"no_edge", {}, {1.0, 2.0, 3.0}, "atlas endpoint has no controlling edge"},
        FormulaCase{"first_edge_absent", {{0, 3}}, {1.0, 2.0, 3.0},
                    "atlas endpoint edge (0, 3) is absent"},
        FormulaCase{"later_edge_absent", {{0, 1}, {2, 3}}, {1.0, 2.0, 3.0},
                    "atlas endpoint edge (2, 3) is absent"}),
    kyven::testing_support::CaseName());

TEST(EvaluateCritical, TakesTheLargestNewValueAndNamesAnAbsentEdge) {
  // The NaN belongs to (0, 2): 1.0, NaN and 0.5 must give 1.0, so a NaN may neither win a
  // comparison nor spread into the result.
  const std::vector<double> values{1.0, std::nan(""), 0.5};
  const auto index = support::EdgeIndex::of(keys);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*support::evaluate_critical(Vertices{2, 1, 0}, *index, values), 1.0);
  EXPECT_EQ(*support::evaluate_critical(Vertices{0}, *index, values), 0.0);
  // (1, 3) is absent too, but (0, 3) comes first and is the one named.
  EXPECT_EQ(error_message(support::evaluate_critical(Vertices{0, 1, 3}, *index, values)),
            "critical simplex edge (0, 3) is absent");
}

// Rows of different lengths, vertices without edges between and after them.
const std::vector<EdgeKey> gapped{{0, 3}, {0, 5}, {2, 4}, {2, 7}, {2, 9}, {5, 6}};

struct IndexCase {
  const char* name;
  EdgeKey key;
  std::optional<std::uint64_t> position;
};

class EdgeIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(EdgeIndexTest, FindsAnEdgeInItsFirstVertexRowOnly) {
  const IndexCase& c = GetParam();
  const auto index = support::EdgeIndex::of(gapped);
  ASSERT_TRUE(index.has_value());
  // Both lookups, one through the built index and one on the key list itself, must agree on each
  // case.
  EXPECT_EQ(index->position(c.key), c.position);
  EXPECT_EQ(support::position_of(gapped, c.key), c.position);
}

// Vertex 0 has positions 0 and 1, vertex 2 has 2 to 4 and vertex 5 has 5; the vertices between
// have none. Keys are not turned round, so {3, 0} is missing although (0, 3) is stored, and 6
// occurs only as a second vertex. For the largest vertex, a row end looked up at u + 1 would wrap
// to 0.
INSTANTIATE_TEST_SUITE_P(
    Lookups, EdgeIndexTest,
    testing::Values(IndexCase{"first_edge", {0, 3}, 0}, IndexCase{"end_of_a_row", {0, 5}, 1},
                    IndexCase{"row_after_an_empty_vertex", {2, 4}, 2},
                    IndexCase{"middle_of_a_row", {2, 7}, 3}, IndexCase{"last_edge", {5, 6}, 5},
                    IndexCase{"absent_in_a_row", {2, 5}, std::nullopt},
                    IndexCase{"vertex_without_edges", {1, 2}, std::nullopt},
                    IndexCase{"empty_vertex_between_rows", {3, 4}, std::nullopt},
                    IndexCase{"second_vertex_of_another_row", {3, 0}, std::nullopt},
                    IndexCase{"past_the_last_row", {6, 7}, std::nullopt},
                    IndexCase{"largest_vertex", {~std::uint64_t{0}, 1}, std::nullopt}),
    kyven::testing_support::CaseName());

TEST(EdgeIndex, OfNoKeysFindsNothing) {
  const auto index = support::EdgeIndex::of({});
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->position({0, 1}), std::nullopt);
}

TEST(H0Provenance, JoinsInWeightOrderThenByPairAndCountsComponents) {
  // Ties at 1 joined by pair; 3-4 above the threshold stays out.
  const auto graph =
      graph_of(6, {{2, 3, 1.0}, {0, 1, 1.0}, {1, 2, 0.0}, {0, 2, 1.0}, {3, 4, 5.0}});
  const auto forest = support::h0_provenance(graph, 2.0);
  ASSERT_TRUE(forest.has_value());
  // (1, 2) joins first at 0, then (0, 1) at 1; (0, 2) has the same weight but would close a cycle
  // and is left out, then (2, 3) joins.
  EXPECT_EQ(forest->edges, (std::vector<EdgeKey>{{1, 2}, {0, 1}, {2, 3}}));
  // Six vertices less three joining edges: {0, 1, 2, 3}, {4} and {5}.
  EXPECT_EQ(forest->components, 3u);
}

}  // namespace
