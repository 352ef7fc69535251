/*
 * Checks the H1 module over a grid of scales and minimum degrees against hand-counted values,
 * dense linear algebra and the module's own cocycle operations. Grades hold indexes into the
 * module's scales and minimum degrees, not the values; minimum degrees decrease, so a larger index
 * on either axis admits more of the graph. Maps run the other way, as restriction of cohomology
 * does: columns stand for classes at the upper grade and their terms for classes at the lower one.
 * A graph becomes a bifiltration first and a module second, and the tests of limits and
 * interruption turn on which step stops.
 */
#include "bipersistence/module.hpp"

#include <gtest/gtest.h>

#include "bipersistence/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/stops.hpp"

namespace {

using namespace kyven::bipersistence_test;
using kyven::bipersistence::BipersistenceMap;

TEST(ModuleTest, FourCycle) {
  auto module = module_of(four_cycle(), 3);
  ASSERT_TRUE(module.has_value()) << error_message(module);
  EXPECT_EQ(module->scales(), (std::vector<double>{0.0, 1.0}));
  // Degrees are listed from strict to loose, so density index 0 asks for degree 3. Each vertex of
  // the cycle has degree 2, which leaves that row without vertices even at scale 1.
  EXPECT_EQ(module->minimum_degrees(), (std::vector<std::uint64_t>{3, 2, 1, 0}));
  ASSERT_EQ(module->nodes().size(), 8u);
  for (const auto& node : module->nodes()) {
    // The loop needs the edges of length 1 and a minimum degree of at most 2, which is density
    // index 1 or more. That gives three nodes of rank 1, the grades (1,1), (1,2) and (1,3).
    const bool loop = node.grade.scale == 1 && node.grade.density >= 1;
    EXPECT_EQ(node.rank, loop ? 1u : 0u) << node.grade.scale << "," << node.grade.density;
  }
  // D × (S - 1) + S × (D - 1) covers, alternating scale and density covers.
  ASSERT_EQ(module->maps().size(), 4u * 1 + 2u * 3);
  for (const BipersistenceMap& map : module->maps()) {
    auto found = module->cover_map(map.lower, map.upper);
    ASSERT_TRUE(found.has_value());
    // Comparing addresses shows that the lookup hands back the stored map itself and not an equal
    // copy.
    EXPECT_EQ(*found, &map);
    // The class survives only where both ends carry the loop. The upper end of a cover lies no
    // lower on either axis, so testing the lower end is enough.
    const bool loops = map.lower.scale == 1 && map.lower.density >= 1;
    EXPECT_EQ(map.rank, loops ? 1u : 0u);
    if (map.lower.scale == 0 && map.upper.scale == 1) {
      // The column count follows the rank of the upper grade even when the map is zero. From (1,1)
      // down to (0,1) there is one column, and it has no terms because the lower grade has rank 0.
      EXPECT_EQ(map.columns.size(), map.upper.density >= 1 ? 1u : 0u);
      for (const auto& column : map.columns) EXPECT_TRUE(column.terms.empty()) << "no rows below";
    }
  }
  // A cover moves one step along one axis. The step from (0,0) to (1,1) moves along both, so it is
  // refused although the grades are comparable.
  EXPECT_EQ(error_message(module->cover_map({0, 0}, {1, 1})), "the requested grades do not form a grid cover");
}

TEST(ModuleTest, SmallGrids) {
  // One scale and one minimum degree: one node, no map.
  auto single = module_of(graph_of(1, {}), 2);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->nodes().size(), 1u);
  EXPECT_TRUE(single->maps().empty());
  // No edges: every node and map of rank 0.
  auto bare = module_of(graph_of(3, {}), 5);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->nodes().size(), 3u);
  for (const auto& map : bare->maps()) {
    EXPECT_EQ(map.rank, 0u);
    // A map out of a space of rank 0 has no columns at all, unlike a zero map out of a space of
    // rank 1, which keeps an empty column.
    EXPECT_TRUE(map.columns.empty());
  }
}

TEST(ModuleTest, Refusals) {
  EXPECT_EQ(error_message(module_of(four_cycle(), 4)), "cohomology modulus must be a supported prime");
  BipersistenceModuleLimits limits;
  limits.nodes = 7;
  // Each limit is set one below what the 4-cycle needs, here 7 against 8 nodes, and the limits are
  // reset in between so that a single one is responsible for each refusal.
  EXPECT_EQ(error_message(module_of(four_cycle(), 3, limits)), "bipersistence node count exceeds the limit 7");
  limits = {};
  limits.covers = 9;
  EXPECT_EQ(error_message(module_of(four_cycle(), 3, limits)), "bipersistence cover count exceeds the limit 9");
  limits = {};
  limits.total_rank = 2;
  // The three nodes of rank 1 add up to 3, one more than the limit.
  EXPECT_EQ(error_message(module_of(four_cycle(), 3, limits)), "bipersistence total rank exceeds the limit 2");
  limits = {};
  limits.map_terms = 1;
  // Two covers carry the loop, (1,1) to (1,2) and (1,2) to (1,3), with one term each, so 2 terms
  // meet a limit of 1.
  EXPECT_EQ(error_message(module_of(four_cycle(), 3, limits)), "bipersistence map term count exceeds the limit 1");
  auto bifiltration = DegreeRipsBifiltration::from_graph(four_cycle(), DegreeRipsParameters{});
  ASSERT_TRUE(bifiltration.has_value());
  // Changing the dimension of a bifiltration that was built successfully reaches the check in
  // from_degree_rips, which an earlier failure would otherwise hide.
  bifiltration->dimension = 0;
  EXPECT_EQ(error_message(BipersistenceModule::from_degree_rips(*bifiltration, 3, {})),
            "an H1 bipersistence module needs degree-Rips dimension one");
}

// A grid the module refuses by its size is refused as soon as the grid is
// fixed, with the module's message: on the boundary exactly as the module
// itself refuses after the bifiltration is built, and before a refusal of
// the bifiltration that would have come first.
struct GridSizeCase {
  const char* name;
  // No value means the grid taken from the graph itself.
  std::optional<kyven::bipersistence::DegreeRipsGrid> declared;
  std::uint64_t nodes;
  std::uint64_t covers;
  // This limit goes to the bifiltration, not to the module. Setting it to 1 makes the bifiltration
  // fail, which shows whether the grid's size was checked before or after that step.
  std::uint64_t birth_grades;
  // Empty when the module is built.
  std::string message;
  // What building the bifiltration first and the module after gives.
  std::string late;
};

class GridSizeTest : public testing::TestWithParam<GridSizeCase> {};

// Runs the same limits along two routes and compares the outcomes. With a node limit of 7 and a
// birth limit of 1, the early route reports the 8 nodes while the late one stops at the births and
// never reaches the module.
TEST_P(GridSizeTest, RefusedAsSoonAsTheGridIsFixed) {
  const GridSizeCase& c = GetParam();
  BipersistenceModuleLimits limits;
  limits.nodes = c.nodes;
  limits.covers = c.covers;
  DegreeRipsParameters parameters;
  parameters.limits.birth_grades = c.birth_grades;
  // Both routes end in this step, so they differ only in how the bifiltration was made. Its error
  // is passed on unchanged, which keeps the message comparable.
  auto module_on = [&](const kyven::Result<DegreeRipsBifiltration>& bifiltration)
      -> kyven::Result<BipersistenceModule> {
    if (!bifiltration) return kyven::fail(bifiltration.error());
    return BipersistenceModule::from_degree_rips(*bifiltration, 3, limits);
  };
  // This route knows the module's limits while it builds the bifiltration. A declared grid must
  // still be valid first: minimum degree 4 on four vertices is refused as out of range even though
  // a node limit of 1 would refuse the grid too.
  const auto early =
      module_on(kyven::bipersistence::module_bifiltration(four_cycle(), c.declared, parameters, limits));
  // Here the bifiltration is built without the module's limits, so an excessive grid is noticed
  // only by module_on.
  const auto late = module_on(
      c.declared ? DegreeRipsBifiltration::from_graph_on_grid(four_cycle(), c.declared->scales,
                                                              c.declared->minimum_degrees, parameters)
                 : DegreeRipsBifiltration::from_graph(four_cycle(), parameters));
  const std::string built(kyven::testing_support::succeeded);
  EXPECT_EQ(error_message(early), c.message.empty() ? built : c.message);
  EXPECT_EQ(error_message(late), c.late.empty() ? built : c.late);
  // When neither route refuses, checking the size early must leave the resulting module unchanged.
  if (early && late) {
    EXPECT_EQ(early->nodes(), late->nodes());
    EXPECT_EQ(early->maps(), late->maps());
  }
}

// The 4-cycle's default grid: 2 scales by 4 minimum degrees, 8 nodes and
// 4 × 1 + 2 × 3 = 10 covers; the declared one 2 × 2, 4 nodes and 4 covers.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridSizeTest,
    testing::Values(
        GridSizeCase{"nodes_at_the_limit", std::nullopt, 8, 10, 100, "", ""},
        GridSizeCase{"nodes_above_the_limit", std::nullopt, 7, 10, 100,
                     "bipersistence node count exceeds the limit 7", "bipersistence node count exceeds the limit 7"},
        GridSizeCase{"covers_at_the_limit", std::nullopt, 8, 10, 100, "", ""},
        GridSizeCase{"covers_above_the_limit", std::nullopt, 8, 9, 100,
                     "bipersistence cover count exceeds the limit 9", "bipersistence cover count exceeds the limit 9"},
        GridSizeCase{"nodes_before_the_births", std::nullopt, 7, 10, 1,
                     "bipersistence node count exceeds the limit 7",
                     "bifiltration birth-grade count exceeds its limit"},
        GridSizeCase{"covers_before_the_births", std::nullopt, 8, 9, 1,
                     "bipersistence cover count exceeds the limit 9",
                     "bifiltration birth-grade count exceeds its limit"},
        GridSizeCase{"births_within_the_grid", std::nullopt, 8, 10, 1,
                     "bifiltration birth-grade count exceeds its limit",
                     "bifiltration birth-grade count exceeds its limit"},
        GridSizeCase{"declared_at_the_limit", kyven::bipersistence::DegreeRipsGrid{{0.0, 1.0}, {2, 0}}, 4, 4, 1000,
                     "", ""},
        GridSizeCase{"declared_above_the_limit", kyven::bipersistence::DegreeRipsGrid{{0.0, 1.0}, {2, 0}}, 3, 4, 1,
                     "bipersistence node count exceeds the limit 3",
                     "bifiltration birth-grade count exceeds its limit"},
        GridSizeCase{"invalid_declared_grid_keeps_its_refusal",
                     kyven::bipersistence::DegreeRipsGrid{{0.0, 1.0}, {4, 0}}, 1, 1, 1000,
                     "bifiltration minimum degrees must decrease strictly within the vertex range",
                     "bifiltration minimum degrees must decrease strictly within the vertex range"}),
    kyven::testing_support::CaseName());

TEST(ModuleTest, PublicMapsRoundTrip) {
  // Two squares, one closed at scale 1 and one at scale 2, joined by an edge.
  auto module = module_of(graph_of(8, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {4, 5, 1.0},
                                       {5, 6, 2.0}, {6, 7, 1.0}, {4, 7, 1.0}, {3, 4, 3.0}}),
                          5);
  ASSERT_TRUE(module.has_value()) << error_message(module);
  // The damage checks below run only on maps with two columns. This flag keeps the test from
  // passing when no such map occurs.
  bool saw_two_columns = false;
  for (const BipersistenceMap& map : module->maps()) {
    auto linear = module->linear_from_public(map);
    ASSERT_TRUE(linear.has_value()) << error_message(linear);
    // Converting to the linear form and back must lose nothing, including the order of columns and
    // terms.
    EXPECT_EQ(module->public_map(map.lower, map.upper, *linear), map);
    // Swapping needs two columns. They occur where the upper grade sees both squares, from scale 2
    // on with a minimum degree of at most 2; the bridge of weight 3 adds no loop.
    if (map.columns.size() < 2) continue;
    saw_two_columns = true;
    BipersistenceMap reordered = map;
    std::swap(reordered.columns[0], reordered.columns[1]);
    EXPECT_EQ(error_message(module->linear_from_public(reordered)), "bipersistence map columns are not canonical");
    BipersistenceMap shorter = map;
    shorter.columns.pop_back();
    EXPECT_EQ(error_message(module->linear_from_public(shorter)), "bipersistence map has the wrong source rank");
    BipersistenceMap damaged = map;
    // Modulo 5 the coefficient 5 is zero, and a canonical term stores a nonzero residue from 1 to
    // 4.
    damaged.columns[0].terms = {{0, 5}};
    EXPECT_EQ(error_message(module->linear_from_public(damaged)), "bipersistence map image is not canonical");
    BipersistenceMap outside = map;
    // The number of minimum degrees is one past the last valid density index.
    outside.lower = {0, module->minimum_degrees().size()};
    EXPECT_EQ(error_message(module->linear_from_public(outside)),
              "bipersistence grade is outside the finite parameter grid");
  }
  EXPECT_TRUE(saw_two_columns) << "the graph should have a map of two columns";
}

// Recomputes each column from its meaning: take one basis class at the upper grade, restrict its
// cocycle to the lower grade, and read off the coordinates there.
TEST(ModuleTest, ColumnsAreCoordinatesOfRestrictedClasses) {
  std::mt19937_64 random(31);
  for (std::uint32_t p : {3u, 7u}) {
    const SparseDistanceMatrix graph = small_random_graph(random);
    auto module = module_of(graph, p);
    ASSERT_TRUE(module.has_value()) << error_message(module);
    for (const BipersistenceMap& map : module->maps()) {
      const auto& upper = module->spaces()[module->node_index(map.upper)];
      const auto& lower = module->spaces()[module->node_index(map.lower)];
      for (const auto& column : map.columns) {
        // The vector with a single 1 at the column's index selects that basis class.
        const std::vector<kyven::zp::Term> unit{{column.index, 1}};
        auto cocycle = upper.cocycle_from_coordinates(unit);
        ASSERT_TRUE(cocycle.has_value());
        // Restriction drops the values on simplices that the lower grade does not have. Without
        // this step the cocycle would still refer to simplices unknown to the lower space.
        std::erase_if(*cocycle, [&](const auto& term) { return !lower.simplices.find(term.simplex); });
        auto coordinates = lower.coordinates_of_cocycle(*cocycle);
        ASSERT_TRUE(coordinates.has_value()) << error_message(coordinates);
        EXPECT_EQ(*coordinates, column.terms);
      }
    }
  }
}

TEST(ModuleTest, NodesAgreeWithTheDefinition) {
  std::mt19937_64 random(7);
  for (std::uint32_t p : {2u, 3u, 5u, 7u}) {
    for (int round = 0; round < 6; ++round) {
      const SparseDistanceMatrix graph = small_random_graph(random);
      // Even rounds use the graph's own grid and odd rounds a random one, so the ranks are also
      // checked on grids that do not follow from the graph.
      auto module = round % 2 == 0 ? module_of(graph, p) : module_on_random_grid(graph, p, random);
      ASSERT_TRUE(module.has_value()) << error_message(module);
      for (const auto& node : module->nodes()) {
        const double scale = module->scales()[node.grade.scale];
        const std::uint64_t minimum = module->minimum_degrees()[node.grade.density];
        // The reference rank is computed from the edges present at the actual scale and degree,
        // with no use of the module's spaces or maps.
        ASSERT_EQ(node.rank, dense_h1_rank(graph.n, grade_edges(graph, scale, minimum), p));
        // The graph rebuilt on request is the slice's graph.
        auto slice = module->bifiltration().bifiltration.slice(node.grade);
        ASSERT_TRUE(slice.has_value());
        auto expected = slice->h1_graph(graph.n);
        auto rebuilt = module->node_graph(module->node_index(node.grade));
        ASSERT_TRUE(expected.has_value() && rebuilt.has_value());
        EXPECT_EQ(rebuilt->offsets, expected->offsets);
        EXPECT_EQ(rebuilt->neighbors, expected->neighbors);
        EXPECT_EQ(rebuilt->distances, expected->distances);
      }
    }
  }
}

TEST(ModuleTest, InterruptedConstruction) {
  // Built outside the callback, so the interruptions fall on the construction of the module alone.
  auto bifiltration = DegreeRipsBifiltration::from_graph(four_cycle(), DegreeRipsParameters{});
  ASSERT_TRUE(bifiltration.has_value());
  kyven::testing_support::expect_stops_at_every_poll(
      [&] { return BipersistenceModule::from_degree_rips(*bifiltration, 3, {}); });
}

}  // namespace
