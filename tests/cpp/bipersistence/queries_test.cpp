/*
 * Checks the questions a finished module answers: the map between two comparable grades, the rank
 * of a rectangle and the rank of a region. Maps are tested by identities, by composition and
 * against dense restriction ranks. A region's rank is that of the map from the limit of its spaces
 * to their colimit, and it is compared with a dense computation written out here, which itself
 * reads the module's nodes and maps and so relies on the map tests. Further tests pin the order of
 * refusals, the exact edge of each limit, and the behaviour under interruption and failed
 * allocation.
 */
#include "bipersistence/queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "bipersistence/fixtures.hpp"
#include "support/failing_allocation.hpp"
#include "support/stops.hpp"

namespace {

using namespace kyven::bipersistence_test;
using kyven::bipersistence::BipersistenceMap;
using kyven::bipersistence::BipersistenceRegion;
using kyven::bipersistence::LinearMap;
using kyven::zp::SparseVector;

// Builds a region that the caller expects to be valid. A refusal is recorded as a test failure,
// and a region of the single grade (0,0) is returned so that the calling test can carry on.
BipersistenceRegion region_of(std::vector<Bigrade> grades) {
  auto region = BipersistenceRegion::create(std::move(grades));
  EXPECT_TRUE(region.has_value()) << error_message(region);
  return region ? *region : *BipersistenceRegion::create({{0, 0}});
}

// A graph with loops that are born and die along both axes.
SparseDistanceMatrix two_loops() {
  // The square 0-1-2-3 closes at scale 1 and is filled at scale 3, when the chord 0-2 splits it
  // into two triangles. The square 3-4-5-6 closes at scale 2, and the edge 1-5 at scale 3 makes a
  // new loop through both squares.
  return graph_of(7, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {3, 4, 2.0}, {4, 5, 2.0},
                      {5, 6, 1.0}, {3, 6, 2.0}, {0, 2, 3.0}, {1, 5, 3.0}});
}

TEST(RegionTest, Construction) {
  auto region = BipersistenceRegion::create({{1, 0}, {0, 2}, {0, 1}});
  ASSERT_TRUE(region.has_value());
  // Grades are kept sorted by scale and then density, whatever order they were given in.
  EXPECT_EQ(region->grades(), (std::vector<Bigrade>{{0, 1}, {0, 2}, {1, 0}}));
  EXPECT_EQ(error_message(BipersistenceRegion::create({})), "a bipersistence region needs at least one grade");
  // The equal grades are not neighbours in the input, so comparing adjacent entries before sorting
  // would miss them.
  EXPECT_EQ(error_message(BipersistenceRegion::create({{0, 1}, {1, 0}, {0, 1}})),
            "bipersistence region grades must be distinct");
  // The entry at index 2 keeps its index while those at 0 and 5 fall away. A vector with nothing
  // left stays in the list as an empty one, so positions still match the input.
  auto cut = kyven::bipersistence::limit_images({SparseVector{{0, 1}, {2, 3}, {5, 4}}, SparseVector{{7, 1}}}, 2, 3, 5);
  EXPECT_EQ(cut, (std::vector<SparseVector>{SparseVector{{2, 3}}, SparseVector{}}));
}

TEST(MapTest, IdentityCoversAndComposition) {
  auto module = module_of(two_loops(), 5);
  ASSERT_TRUE(module.has_value()) << error_message(module);
  const std::uint64_t S = module->scales().size(), D = module->minimum_degrees().size();
  for (const auto& node : module->nodes()) {
    auto identity = module->map(node.grade, node.grade);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->rank, node.rank);
    // The identity also fixes the basis: both ends must use the same one, which equal ranks alone
    // would not show.
    EXPECT_EQ(module->linear_from_public(*identity), LinearMap::identity(node.rank));
  }
  // Asking for a cover through the general query must give the stored map exactly, not merely one
  // of the same rank.
  for (const auto& cover : module->maps()) EXPECT_EQ(module->map(cover.lower, cover.upper), cover);
  // map(a, c) = map(a, b) after map(b, c) for every chain.
  std::uint64_t nonzero = 0;
  for (const auto& a : module->nodes()) {
    for (const auto& b : module->nodes()) {
      if (!kyven::bifiltration::below(a.grade, b.grade)) continue;
      auto ab = module->map(a.grade, b.grade);
      ASSERT_TRUE(ab.has_value());
      // Counts the comparable pairs whose map is not zero. The composition law would hold
      // trivially if all maps vanished, so the count is checked at the end.
      nonzero += ab->rank > 0;
      for (const auto& c : module->nodes()) {
        if (!kyven::bifiltration::below(b.grade, c.grade)) continue;
        auto bc = module->map(b.grade, c.grade);
        auto ac = module->map(a.grade, c.grade);
        ASSERT_TRUE(bc && ac);
        // Maps run downwards, so the one from c to b acts first and the one from b to a second.
        // The modulus 5 has to match the module's.
        auto composed = kyven::bipersistence::compose(*module->linear_from_public(*ab),
                                                      *module->linear_from_public(*bc), 5);
        ASSERT_TRUE(composed.has_value());
        EXPECT_EQ(*module->linear_from_public(*ac), *composed);
      }
    }
  }
  EXPECT_GT(nonzero, 3u);
  // The first pair is comparable but given upside down; the second has no order at all. Both get
  // the same message.
  EXPECT_EQ(error_message(module->map({1, 1}, {0, 1})), "bipersistence map grades are not comparable");
  EXPECT_EQ(error_message(module->map({0, 1}, {1, 0})), "bipersistence map grades are not comparable");
  // S is the number of scales, so index S lies one past the last row.
  EXPECT_EQ(error_message(module->map({0, 0}, {S, 0})), "bipersistence grade is outside the finite parameter grid");
  EXPECT_EQ(error_message(module->rectangle_rank({0, D}, {0, D})),
            "bipersistence grade is outside the finite parameter grid");
  EXPECT_EQ(error_message(module->rectangle_rank({1, 1}, {0, 0})), "bipersistence map grades are not comparable");
  // The corners a user gives are checked in their order before any grid.
  EXPECT_EQ(error_message(kyven::bipersistence::check_rectangle_corners({S, 1}, {0, 1})),
            "a bipersistence rectangle needs comparable corners");
  EXPECT_EQ(error_message(kyven::bipersistence::check_rectangle_corners({0, 1}, {1, 0})),
            "a bipersistence rectangle needs comparable corners");
  EXPECT_TRUE(kyven::bipersistence::check_rectangle_corners({1, 1}, {1, 1}).has_value());
  // This check sees only the two corners and no grid, so it accepts (S,D). The limits of the grid
  // are enforced later by the module.
  EXPECT_TRUE(kyven::bipersistence::check_rectangle_corners({0, 0}, {S, D}).has_value());
}

// Compares each map's rank with the rank of the restriction between the two edge sets, worked out
// densely from the graph.
TEST(MapTest, RanksAgreeWithTheDefinition) {
  std::mt19937_64 random(99);
  for (std::uint32_t p : {2u, 3u, 5u, 7u}) {
    for (int round = 0; round < 4; ++round) {
      const SparseDistanceMatrix graph = small_random_graph(random);
      auto module = round % 2 == 0 ? module_of(graph, p) : module_on_random_grid(graph, p, random);
      ASSERT_TRUE(module.has_value()) << error_message(module);
      for (const auto& a : module->nodes()) {
        for (const auto& b : module->nodes()) {
          if (!kyven::bifiltration::below(a.grade, b.grade)) continue;
          auto map = module->map(a.grade, b.grade);
          ASSERT_TRUE(map.has_value());
          const auto edges_a = grade_edges(graph, module->scales()[a.grade.scale],
                                           module->minimum_degrees()[a.grade.density]);
          const auto edges_b = grade_edges(graph, module->scales()[b.grade.scale],
                                           module->minimum_degrees()[b.grade.density]);
          ASSERT_EQ(map->rank, dense_restriction_rank(graph.n, edges_a, edges_b, p));
          // A rectangle's rank must equal the rank of the map between its corners, although it is
          // asked for through a separate query.
          ASSERT_EQ(module->rectangle_rank(a.grade, b.grade), map->rank);
        }
      }
    }
  }
}

// The limit-to-colimit rank of a region, densely: the region's maps as dense
// matrices, the limit as the null space of the compatibility equations, the
// colimit as the quotient by the relations.
std::uint64_t dense_region_rank(const BipersistenceModule& module, const std::vector<Bigrade>& grades) {
  const std::uint64_t p = module.modulus();
  // Marks where each grade's block starts in the direct sum. Ranks 1, 0 and 2 give offsets 0, 1
  // and 1 and a total of 3.
  std::vector<std::uint64_t> offsets;
  std::uint64_t total = 0;
  for (const auto& g : grades) {
    offsets.push_back(total);
    total += module.nodes()[module.node_index(g)].rank;
  }
  // With nothing but zero spaces there are no vectors to work with, and the rank is 0.
  if (total == 0) return 0;
  dense_zp::Matrix equations, relations;
  for (std::size_t i = 0; i < grades.size(); ++i) {
    for (std::size_t j = 0; j < grades.size(); ++j) {
      // A grade must not be paired with itself: the second write into the same block would replace
      // the 1 by p - 1, giving a false relation instead of zero.
      if (i == j || !kyven::bifiltration::below(grades[i], grades[j])) continue;
      const auto map = module.map(grades[i], grades[j]);
      const std::uint64_t rows = module.nodes()[module.node_index(grades[i])].rank;
      // The map goes from grade j down to grade i, so rows count the classes at i and columns
      // those at j. Entries without a term stay zero.
      dense_zp::Matrix m(rows, dense_zp::Vector(map->columns.size(), 0));
      for (const auto& column : map->columns)
        for (const auto& term : column.terms) m[term.index][column.index] = term.coefficient;
      // One relation for each class at j: in the colimit the class equals its image at i, so their
      // difference is zero.
      for (std::size_t c = 0; c < map->columns.size(); ++c) {
        dense_zp::Vector v(total, 0);
        v[offsets[j] + c] = 1;
        // Negates modulo p. With p = 5 an entry 2 becomes 3, and an entry 0 becomes 5 and then 0
        // through the remainder.
        for (std::size_t r = 0; r < rows; ++r) v[offsets[i] + r] = (p - m[r][c]) % p;
        relations.push_back(v);
      }
      // One equation for each coordinate at i: in a compatible family it must equal what the map
      // makes of the coordinates at j.
      for (std::size_t r = 0; r < rows; ++r) {
        dense_zp::Vector v(total, 0);
        v[offsets[i] + r] = 1;
        for (std::size_t c = 0; c < map->columns.size(); ++c) v[offsets[j] + c] = (p - m[r][c]) % p;
        equations.push_back(v);
      }
    }
  }
  dense_zp::Matrix images;
  // Each null vector is a compatible family, an element of the limit.
  for (auto v : dense_zp::nullspace(equations, total, p)) {
    // Keeps only the component at the first grade. In a connected region the relations identify
    // the components of a family with one another, so one of them represents its image; for a
    // disconnected region the result would depend on the choice.
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(module.nodes()[module.node_index(grades[0])].rank), v.end(), 0);
    images.push_back(v);
  }
  // The growth in rank when the images join the relations is the dimension of the images in the
  // quotient.
  return dense_zp::rank(relations, images, p) - dense_zp::rank(relations, p);
}

TEST(RegionRankTest, AgreesWithDenseAndWithMaps) {
  std::mt19937_64 random(5);
  for (std::uint32_t p : {2u, 3u, 5u, 7u}) {
    const SparseDistanceMatrix graph = p == 2 ? two_loops() : small_random_graph(random);
    auto module = module_of(graph, p);
    ASSERT_TRUE(module.has_value()) << error_message(module);
    const std::uint64_t S = module->scales().size(), D = module->minimum_degrees().size();
    std::uint64_t connected = 0;
    for (int round = 0; round < 200; ++round) {
      std::vector<Bigrade> grades;
      // Each grade enters with a chance of about one in three, so the sample holds connected and
      // disconnected regions.
      for (std::uint64_t s = 0; s < S; ++s)
        for (std::uint64_t d = 0; d < D; ++d)
          if (random() % 3 == 0) grades.push_back({s, d});
      // A region without grades cannot be created.
      if (grades.empty()) continue;
      // The shuffled order must not matter, since the region sorts its grades.
      std::shuffle(grades.begin(), grades.end(), random);
      const BipersistenceRegion region = region_of(grades);
      auto rank = module->region_rank(region);
      if (!rank) {
        // Disconnected regions may be refused, but for this reason alone; a different error fails
        // the test.
        ASSERT_EQ(error_message(rank), "a bipersistence region must have a connected comparability graph");
        continue;
      }
      ++connected;
      ASSERT_EQ(*rank, dense_region_rank(*module, region.grades()));
      // In the sorted order a least grade can only come first and a greatest only last, so these
      // two are the only candidates.
      const Bigrade low = region.grades().front(), high = region.grades().back();
      if (kyven::bifiltration::below(low, high) &&
          std::all_of(region.grades().begin(), region.grades().end(), [&](const Bigrade& g) {
            return kyven::bifiltration::below(low, g) && kyven::bifiltration::below(g, high);
          })) {
        // With a greatest grade the limit is the space there, and with a least grade the colimit
        // is the space there, so the region's rank is that of the single map between them.
        ASSERT_EQ(*rank, module->map(low, high)->rank);
      }
    }
    // Guards against a sample in which nearly all regions were skipped as disconnected.
    EXPECT_GT(connected, 20u);
  }
}

TEST(RegionRankTest, EdgeCases) {
  auto module = module_of(two_loops(), 3);
  ASSERT_TRUE(module.has_value());
  const std::uint64_t S = module->scales().size(), D = module->minimum_degrees().size();
  for (const auto& node : module->nodes()) EXPECT_EQ(module->region_rank(region_of({node.grade})), node.rank);
  EXPECT_EQ(error_message(module->region_rank(region_of({{0, 1}, {1, 0}}))),
            "a bipersistence region must have a connected comparability graph");
  // Grade (1,1) lies above both of the others and so connects them.
  EXPECT_TRUE(module->region_rank(region_of({{0, 1}, {1, 0}, {1, 1}})).has_value());
  EXPECT_EQ(error_message(module->region_rank(region_of({{S, 0}, {0, 0}}))),
            "bipersistence grade is outside the finite parameter grid");
  // A chain a < b < c has the rank of map(a, c).
  const Bigrade top{S - 1, D - 1};
  EXPECT_EQ(module->region_rank(region_of({{1, 1}, {2, 2}, top})), module->map({1, 1}, top)->rank);

  // The direct-sum limit is inclusive; coefficients are counted.
  std::uint64_t whole = 0;
  for (const auto& node : module->nodes()) whole += node.rank;
  ASSERT_GT(whole, 1u);
  auto limits = module->limits();
  // The limits belong to a module from its construction, so each trial builds a new one with only
  // these two values changed.
  auto limited = [&](std::uint64_t region_limit, std::uint64_t coefficients) {
    auto bifiltration = DegreeRipsBifiltration::from_graph(two_loops(), DegreeRipsParameters{});
    BipersistenceModuleLimits changed = limits;
    changed.region_rank = region_limit;
    changed.coefficients = coefficients;
    auto m = BipersistenceModule::from_degree_rips(*bifiltration, 3, changed);
    return m->rectangle_rank({0, 0}, top);
  };
  // A sum equal to the limit is accepted; one less in the limit, just below, is refused.
  EXPECT_EQ(limited(whole, limits.coefficients), module->rectangle_rank({0, 0}, top));
  EXPECT_EQ(error_message(limited(whole - 1, limits.coefficients)),
            "region direct-sum rank exceeds the limit " + std::to_string(whole - 1));
  EXPECT_EQ(error_message(limited(whole, 3)), "rectangle coefficient count exceeds the limit 3");
}

TEST(RegionRankTest, ZeroNodesNeedNoVector) {
  BipersistenceModuleLimits limits;
  limits.coefficients = 0;
  // A path has no loop at any scale or degree, so all spaces have rank 0 and the query must answer
  // even with no coefficients allowed.
  auto module = module_of(graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}}), 5, limits);
  ASSERT_TRUE(module.has_value());
  const Bigrade top{module->scales().size() - 1, module->minimum_degrees().size() - 1};
  EXPECT_EQ(module->rectangle_rank({0, 0}, top), 0u);
}

TEST(RegionRankTest, Interrupted) {
  // The module is finished before the interruptions begin, so they strike the rank query only.
  auto module = module_of(two_loops(), 3);
  ASSERT_TRUE(module.has_value());
  const Bigrade top{module->scales().size() - 1, module->minimum_degrees().size() - 1};
  kyven::testing_support::expect_stops_at_every_poll([&] { return module->rectangle_rank({0, 0}, top); });
}

TEST(RegionRankTest, AllocationFailures) {
  // The graph is made outside the callback, so its own allocations are not among those made to
  // fail.
  const SparseDistanceMatrix graph = four_cycle();
  // Holds the outcome of the latest run. After the sweep it must be the successful one, which the
  // checks below read.
  std::optional<kyven::Result<std::uint64_t>> rank;
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation([&] {
    auto module = module_of(graph, 3);
    // An error from building the module is handed on as the outcome, so failures in both steps are
    // seen in one place.
    rank = module ? module->rectangle_rank({1, 1}, {1, 3}) : kyven::fail(module.error());
  });
  EXPECT_GT(allocations, 10u);
  ASSERT_TRUE(rank && *rank);
  // From density index 1 to 3 the cycle at scale 1 is the same graph, so its one loop survives the
  // whole way.
  EXPECT_EQ(**rank, 1u);
}

}  // namespace
