// The entry of explained persistence: what it refuses and in which order,
// and the small graphs whose explanation is known by hand.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "classes/canonical.hpp"
#include "classes/persistence.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::classes::ExplainedDiagram;
using kyven::core::model::Bar;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;
using kyven::testing_support::CaseName;
using namespace kyven::classes_test;
using kyven::classes::persistence::rips_persistence_with_classes_sparse;

using kyven::testing_support::inf;

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Each case runs on the same 4-cycle, so only the parameters can cause the refusal. ASSERT_FALSE
// ends the test before error() is read from a result that holds a value. The whole display text is
// compared, with the "invalid input" prefix and the rejected number.
TEST_P(Refusal, FirstFailingCheckDecides) {
  auto explained = rips_persistence_with_classes_sparse(cycle(4), GetParam().parameters);
  ASSERT_FALSE(explained);
  EXPECT_EQ(explained.error().display(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, Refusal,
    testing::Values(
        RefusalCase{"max_dim_0", with([](RipsParameters& p) { p.max_dim = 0; }),
                    "invalid input: H1 classes require max_dim of at least 1"},
        RefusalCase{"threshold", with([](RipsParameters& p) { p.threshold = -1.0; }),
                    "invalid input: threshold must be non-negative, got -1"},
        RefusalCase{"modulus", with([](RipsParameters& p) { p.modulus = 4; }),
                    "invalid input: modulus must be a prime below 32768, got 4"}),
    CaseName());

TEST(Explained, EmptyAndSingleVertexGraphs) {
  RipsParameters parameters;
  parameters.max_dim = 3;
  // Graphs without edges must give the same result with one thread and with two, although max_dim
  // asks for dimensions they cannot fill.
  for (std::uint64_t threads : {1, 2}) {
    parameters.threads = threads;
    auto empty = rips_persistence_with_classes_sparse(graph_of(0, {}), parameters);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ExplainedDiagram{});
    auto one = rips_persistence_with_classes_sparse(graph_of(1, {}), parameters);
    ASSERT_TRUE(one);
    // With no edge to merge it, the single component is born at 0 and never dies. There is no loop
    // either, so no H1 space.
    EXPECT_EQ(one->bars, (Diagram{{0, 0.0, inf}}));
    EXPECT_TRUE(one->spaces.empty());
  }
}

TEST(Explained, FourCycleHasOneEssentialClass) {
  auto explained = rips_persistence_with_classes_sparse(cycle(4), RipsParameters{});
  ASSERT_TRUE(explained);
  // Three of the four unit edges join four components into one, which gives three bars from 0 to 1
  // and one that never ends. The fourth edge closes the loop at 1, and no triangle exists to fill
  // it, so the H1 bar is infinite too.
  EXPECT_EQ(explained->bars,
            (Diagram{{0, 0.0, 1.0}, {0, 0.0, 1.0}, {0, 0.0, 1.0}, {0, 0.0, inf}, {1, 1.0, inf}}));
  ASSERT_EQ(explained->spaces.size(), 1u);
  const auto& space = explained->spaces[0];
  EXPECT_EQ(space.bar, (Bar{1, 1.0, inf}));
  ASSERT_EQ(space.classes.size(), 1u);
  ASSERT_EQ(space.critical_pairs.size(), 1u);
  // Among equal diameters the filtration takes larger indices first, so
  // the edge (0, 1) comes last and closes the cycle.
  EXPECT_EQ(space.critical_pairs[0].birth_vertices, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(space.critical_pairs[0].birth_value, 1.0);
  EXPECT_FALSE(space.critical_pairs[0].death_vertices);
  EXPECT_EQ(space.classes[0].cocycle.scale, 1.0);
  // One term with coefficient 1 sums to 1 around the square, so it cannot be a vertex coboundary.
  // The expected representative lies on (2, 3), not on the birth edge (0, 1).
  EXPECT_EQ(space.classes[0].cocycle.terms, (std::vector<kyven::classes::CocycleTerm>{{2, 3, 1}}));
}

// Two disjoint unit squares give the same bar twice, so one space must hold both classes. They are
// told apart by their index within the space and by their identifiers.
TEST(Explained, EqualBarsShareOneSpace) {
  auto explained = rips_persistence_with_classes_sparse(
      graph_of(8, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {4, 7, 1}}),
      RipsParameters{});
  ASSERT_TRUE(explained);
  ASSERT_EQ(explained->spaces.size(), 1u);
  const auto& space = explained->spaces[0];
  EXPECT_EQ(space.bar, (Bar{1, 1.0, inf}));
  ASSERT_EQ(space.classes.size(), 2u);
  EXPECT_EQ(space.classes[0].index, 0u);
  EXPECT_EQ(space.classes[1].index, 1u);
  EXPECT_NE(space.classes[0].id, space.classes[1].id);
  ASSERT_EQ(space.critical_pairs.size(), 2u);
  // In each square the edge with the smallest index enters last and closes it. The pairs are
  // expected in ascending vertex order, although (4, 5), having the larger index, enters before
  // (0, 1).
  EXPECT_EQ(space.critical_pairs[0].birth_vertices, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(space.critical_pairs[1].birth_vertices, (std::vector<std::uint64_t>{4, 5}));
}

TEST(Explained, NoRawClassesNoSpaces) {
  // The raw classes are an input here. An empty list is a success with no spaces, even though the
  // 4-cycle itself has a loop.
  auto spaces = kyven::classes::canonical::canonical_spaces(cycle(4), 3, {});
  ASSERT_TRUE(spaces);
  EXPECT_TRUE(spaces->empty());
}

// The octahedron: a sphere, so an H2 bar, and no H1 bar at all.
TEST(Explained, HigherBarsHaveNoSpaces) {
  std::vector<kyven::distances::Triplet> triplets;
  for (std::uint64_t i = 0; i < 6; ++i) {
    for (std::uint64_t j = i + 1; j < 6; ++j) {
      // Leaves out the opposite pairs (0, 3), (1, 4) and (2, 5), so 12 of the 15 edges remain.
      // Their triangles close up into the sphere, and no edge is left that could fill it.
      if (j != i + 3) triplets.push_back({i, j, 1.0});
    }
  }
  // And a square hanging off vertex 0 at a later scale: one H1 bar.
  for (auto [i, j] : {std::pair{0, 6}, {6, 7}, {7, 8}, {0, 8}}) {
    triplets.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), 2.0});
  }
  RipsParameters parameters;
  // Dimension 2 has to be asked for, or the sphere's bar would not be computed and the count below
  // would fail.
  parameters.max_dim = 2;
  auto explained = rips_persistence_with_classes_sparse(graph_of(9, triplets), parameters);
  ASSERT_TRUE(explained);
  EXPECT_EQ(std::count(explained->bars.begin(), explained->bars.end(), Bar{2, 1.0, inf}), 1);
  // The H2 bar is reported among the bars but gets no space. The only space belongs to the square,
  // whose loop is born at 2.
  ASSERT_EQ(explained->spaces.size(), 1u);
  EXPECT_EQ(explained->spaces[0].bar, (Bar{1, 2.0, inf}));
}

}  // namespace
