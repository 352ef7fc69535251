/*
 * Checks how birth grades form antichains, which inputs a multicritical bifiltration refuses, and
 * what its slices contain. A grade is a pair of grid indices, scale first, then minimum degree.
 * The helpers turn plain lists into antichains and simplices, which a table of cases passes to
 * create under small limits, comparing the resulting text with the expected refusal. The slice
 * test then builds one two-by-two grid and reads it at several grades, including grades past its
 * edge.
 */
#include "bifiltration/grid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

using kyven::bifiltration::Bigrade;
using kyven::bifiltration::BifiltrationLimits;
using kyven::bifiltration::BirthAntichain;
using kyven::bifiltration::MulticriticalBifiltration;
using kyven::bifiltration::MulticriticalSimplex;
using kyven::testing_support::error_message;

// A refused list is recorded as a failure and replaced by the single birth {0, 0}, so callers
// still get a usable antichain. The function returns a value, so it cannot use the ASSERT macros,
// which need a void function.
BirthAntichain births(std::vector<Bigrade> grades) {
  auto made = BirthAntichain::create(std::move(grades));
  EXPECT_TRUE(made.has_value()) << error_message(made);
  return made ? *made : *BirthAntichain::create({{0, 0}});
}

MulticriticalSimplex simplex(std::vector<std::uint64_t> vertices, std::vector<Bigrade> grades) {
  return MulticriticalSimplex{std::move(vertices), births(std::move(grades))};
}

TEST(BirthAntichainTest, SortsAndRefuses) {
  // The two grades are incomparable, since 2 > 0 in the first index but 0 < 3 in the second. They
  // are given in falling order and must come back with the first index rising.
  auto sorted = BirthAntichain::create({{2, 0}, {0, 3}});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(std::vector<Bigrade>(sorted->grades().begin(), sorted->grades().end()),
            (std::vector<Bigrade>{{0, 3}, {2, 0}}));
  // The lists hold a smaller grade before a larger one, an equal pair, and a comparable pair
  // beside an unrelated grade: {1, 0} lies below {1, 2}, while {0, 3} is incomparable to both.
  for (const auto& grades : {std::vector<Bigrade>{{1, 1}, {2, 2}}, std::vector<Bigrade>{{1, 1}, {1, 1}},
                             std::vector<Bigrade>{{0, 3}, {1, 0}, {1, 2}}}) {
    EXPECT_EQ(error_message(BirthAntichain::create(grades)),
              "multicritical birth grades must be pairwise incomparable");
  }
  EXPECT_EQ(error_message(BirthAntichain::create({})),
            "a multicritical simplex needs at least one birth grade");
  // A simplex is present where at least one birth is no larger in both indices. {1, 2} lies above
  // {0, 2} and {2, 1} above {2, 0}, but {1, 1} is above neither, although it lies between them.
  const BirthAntichain staircase = births({{0, 2}, {2, 0}});
  EXPECT_TRUE(staircase.present_at({1, 2}));
  EXPECT_TRUE(staircase.present_at({2, 1}));
  EXPECT_FALSE(staircase.present_at({1, 1}));
  EXPECT_FALSE(staircase.present_at({0, 1}));
}

// A case of create: the vertex count, the grid, the simplices by dimension
// and the refusal ("" when accepted).
struct CreateCase {
  const char* name;
  std::uint64_t n;
  std::vector<double> scales;
  std::vector<std::uint64_t> minimum_degrees;
  std::vector<std::vector<MulticriticalSimplex>> simplices;
  std::string message;
};

class CreateTest : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateTest, ChecksInOrder) {
  const CreateCase& c = GetParam();
  // The limits are small so that short inputs can pass them. The case too_many_births holds 3 * 3
  // vertex births and 2 * 2 edge births, 13 against a limit of 12.
  BifiltrationLimits limits;
  limits.scales = 4;
  limits.density_levels = 4;
  limits.edges = 3;
  limits.birth_grades = 12;
  auto made = MulticriticalBifiltration::create(c.n, c.scales, c.minimum_degrees, c.simplices, limits);
  // A successful result also has a text, so the empty message in the table is translated to it
  // before the comparison.
  EXPECT_EQ(error_message(made), c.message.empty() ? std::string(kyven::testing_support::succeeded)
                                                   : c.message);
}

// Vertices born at {0, 0} are present at each grade of a grid, so a case built on them cannot fail
// because a vertex appears after its edge.
std::vector<MulticriticalSimplex> points(std::uint64_t n) {
  std::vector<MulticriticalSimplex> list;
  for (std::uint64_t v = 0; v < n; ++v) list.push_back(simplex({v}, {{0, 0}}));
  return list;
}

// This refusal also covers 0.0 followed by -0.0: the two compare equal, so the sequence does not
// increase. A single -0.0 is accepted.
const std::string scales_message = "bifiltration scales must be finite, non-negative, and strictly increasing";
const std::string degrees_message = "bifiltration minimum degrees must decrease strictly within the vertex range";

// Several rows break more than one rule, which fixes the order of the checks. In too_many_edges
// the edge [1, 2] also occurs twice, yet the limit answers. In two_faces_missing both [1, 2] and
// [0, 1] are absent, and the message names the face that drops the first vertex.
std::vector<CreateCase> create_cases() {
  // Each birth of a coface needs some birth of the face below it, not the same one each time. A
  // face born at {0, 2} and {2, 0} serves a coface born at {1, 2} and {2, 1}. A face born at {0,
  // 1} serves {0, 2} but not {2, 0}, since 1 > 0.
  return {
        CreateCase{"accepted", 3, {0.0, 1.0}, {2, 1, 0}, {points(3)}, ""},
        CreateCase{"no_scale", 3, {}, {0}, {points(3)}, "bifiltration scale count must be in 1..=4"},
        CreateCase{"too_many_scales", 3, {0, 1, 2, 3, 4}, {0}, {points(3)},
                   "bifiltration scale count must be in 1..=4"},
        CreateCase{"repeated_scale", 3, {1.0, 1.0}, {0}, {points(3)}, scales_message},
        CreateCase{"falling_scale", 3, {1.0, 0.5}, {0}, {points(3)}, scales_message},
        CreateCase{"negative_scale", 3, {-1.0}, {0}, {points(3)}, scales_message},
        CreateCase{"infinite_scale", 3, {0.0, 1.0 / 0.0}, {0}, {points(3)}, scales_message},
        CreateCase{"zero_then_negative_zero", 3, {0.0, -0.0}, {0}, {points(3)}, scales_message},
        CreateCase{"negative_zero_alone", 3, {-0.0}, {0}, {points(3)}, ""},
        CreateCase{"no_density", 3, {0.0}, {}, {points(3)}, "bifiltration density-level count must be in 1..=4"},
        CreateCase{"degree_at_n", 3, {0.0}, {3, 0}, {points(3)}, degrees_message},
        CreateCase{"degrees_rising", 3, {0.0}, {1, 2, 0}, {points(3)}, degrees_message},
        CreateCase{"empty_graph", 0, {0.0}, {0}, {}, ""},
        CreateCase{"too_many_edges", 3, {0.0}, {0},
                   {points(3), {simplex({0, 1}, {{0, 0}}), simplex({0, 2}, {{0, 0}}),
                                simplex({1, 2}, {{0, 0}}), simplex({1, 2}, {{0, 0}})}},
                   "bifiltration dimension 1 exceeds its simplex limit"},
        CreateCase{"reversed_edge", 3, {0.0}, {0}, {points(3), {simplex({1, 0}, {{0, 0}})}},
                   "bifiltration simplex [1, 0] has an invalid key in dimension 1"},
        CreateCase{"edge_in_dimension_zero", 3, {0.0}, {0}, {{simplex({0, 1}, {{0, 0}})}},
                   "bifiltration simplex [0, 1] has an invalid key in dimension 0"},
        CreateCase{"vertex_at_n", 3, {0.0}, {0}, {points(3), {simplex({0, 3}, {{0, 0}})}},
                   "bifiltration simplex [0, 3] has an invalid key in dimension 1"},
        CreateCase{"grade_outside", 3, {0.0}, {0}, {{simplex({0}, {{0, 1}})}},
                   "bifiltration grade is outside the finite parameter grid"},
        CreateCase{"too_many_births", 3, {0, 1, 2, 3}, {3 - 1, 1, 0},
                   {{simplex({0}, {{0, 2}, {1, 1}, {2, 0}}), simplex({1}, {{0, 2}, {1, 1}, {2, 0}}),
                     simplex({2}, {{0, 2}, {1, 1}, {2, 0}})},
                    {simplex({0, 1}, {{1, 1}, {2, 0}}), simplex({0, 2}, {{2, 1}, {3, 0}})}},
                   "bifiltration birth-grade count exceeds its limit"},
        CreateCase{"edge_twice", 3, {0.0}, {0}, {points(3), {simplex({0, 1}, {{0, 0}}), simplex({0, 1}, {{0, 0}})}},
                   "bifiltration simplex [0, 1] occurs more than once"},
        CreateCase{"vertex_missing", 3, {0.0}, {0}, {{simplex({0}, {{0, 0}}), simplex({2}, {{0, 0}})}},
                   "bifiltration zero-simplices must name every input vertex once"},
        CreateCase{"missing_face", 3, {0.0}, {0},
                   {points(3), {simplex({0, 1}, {{0, 0}}), simplex({0, 2}, {{0, 0}})},
                    {simplex({0, 1, 2}, {{0, 0}})}},
                   "bifiltration simplex [0, 1, 2] is missing the face [1, 2]"},
        CreateCase{"two_faces_missing", 3, {0.0}, {0},
                   {points(3), {simplex({0, 2}, {{0, 0}})}, {simplex({0, 1, 2}, {{0, 0}})}},
                   "bifiltration simplex [0, 1, 2] is missing the face [1, 2]"},
        CreateCase{"face_after_coface", 2, {0.0, 1.0}, {0},
                   {{simplex({0}, {{1, 0}}), simplex({1}, {{0, 0}})}, {simplex({0, 1}, {{0, 0}})}},
                   "bifiltration face [0] appears after its coface [0, 1]"},
        CreateCase{"coface_birth_below_no_face_birth", 3, {0, 1, 2}, {2, 1, 0},
                   {{simplex({0}, {{0, 1}}), simplex({1}, {{0, 0}}), simplex({2}, {{0, 0}})},
                    {simplex({0, 1}, {{0, 2}, {2, 0}})}},
                   "bifiltration face [0] appears after its coface [0, 1]"},
        CreateCase{"face_staircase_serves_coface", 3, {0, 1, 2}, {2, 1, 0},
                   {{simplex({0}, {{0, 2}, {2, 0}}), simplex({1}, {{0, 0}}), simplex({2}, {{0, 0}})},
                    {simplex({0, 1}, {{1, 2}, {2, 1}})}},
                   ""}};
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateTest, testing::ValuesIn(create_cases()),
                         kyven::testing_support::CaseName());

TEST(SliceTest, PresentSimplicesAndTheirGraph) {
  BifiltrationLimits limits;
  auto made = MulticriticalBifiltration::create(
      3, {0.0, 1.0}, {1, 0},
      {points(3), {simplex({0, 1}, {{0, 1}, {1, 0}}), simplex({1, 2}, {{1, 1}})}}, limits);
  ASSERT_TRUE(made.has_value()) << error_message(made);
  // Neither edge has a birth at or below {0, 0}, but the edge list must still exist at index 1,
  // empty.
  auto low = made->slice({0, 0});
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->vertices, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(low->simplices[1].empty());
  auto top = made->slice({1, 1});
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->simplices[1], (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}}));
  // The graph gives a present edge the distance 0, whatever its birth, and an absent pair
  // infinity. Here [0, 2] is in no simplex list.
  auto graph = top->h1_graph(3);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->edge_count(), 2u);
  EXPECT_EQ(graph->get(1, 2), 0.0);
  EXPECT_EQ(graph->get(0, 2), 1.0 / 0.0);
  // Edge [0, 1] is present through its second birth {1, 0}. Edge [1, 2] is born at {1, 1} and
  // stays out.
  auto edges = made->slice_edges({1, 0});
  ASSERT_TRUE(edges.has_value());
  EXPECT_EQ(edges->size(), 1u);
  EXPECT_EQ(error_message(made->slice({2, 0})), "bifiltration grade is outside the finite parameter grid");
  EXPECT_EQ(error_message(made->slice_edges({0, 2})), "bifiltration grade is outside the finite parameter grid");

  // Without simplex lists create succeeds for zero vertices, as the case empty_graph shows, but
  // here three vertices remain unnamed.
  auto bare = MulticriticalBifiltration::create(3, {0.0}, {0}, {}, limits);
  ASSERT_FALSE(bare.has_value()) << "no vertex list names no vertex of three";
  auto lone = MulticriticalBifiltration::create(3, {0.0}, {0}, {points(3)}, limits);
  ASSERT_TRUE(lone.has_value());
  // No edge list was given to this bifiltration, yet the graph must keep its three vertices.
  auto isolated = lone->slice({0, 0})->h1_graph(3);
  ASSERT_TRUE(isolated.has_value());
  EXPECT_EQ(isolated->n, 3u);
  EXPECT_EQ(isolated->edge_count(), 0u);
}

}  // namespace
