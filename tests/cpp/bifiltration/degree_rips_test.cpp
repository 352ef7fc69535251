/*
 * Builds degree-Rips bifiltrations of small graphs and checks at which pairs of scale and minimum
 * degree each simplex is born. Worked examples fix the default grid, and tables of cases fix which
 * refusal comes first when several apply, including where the caller's own grid check is asked.
 * Random graphs are then compared with two slower computations of the births, one from a table of
 * degrees and one straight from the definition of presence. A last test interrupts the
 * construction of a long path and expects the interruption as its error.
 */
#include "bifiltration/degree_rips.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/graphs.hpp"

namespace {

using kyven::bifiltration::Bigrade;
using kyven::bifiltration::DegreeRipsBifiltration;
using kyven::bifiltration::DegreeRipsParameters;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::testing_support::error_message;
using kyven::testing_support::graph_of;

using Births = std::map<std::vector<std::uint64_t>, std::vector<Bigrade>>;

// Flattens the lists of simplices into one map keyed by vertices, so comparisons do not depend on
// the order of simplices in a list. The order of the grades within a simplex is kept and does
// count. A grade holds indices into the scales and the minimum degrees, not their values.
Births births_of(const DegreeRipsBifiltration& built) {
  Births births;
  for (const auto& list : built.bifiltration.simplices()) {
    for (const auto& simplex : list) {
      births[simplex.vertices].assign(simplex.births.grades().begin(), simplex.births.grades().end());
    }
  }
  return births;
}

TEST(DegreeRipsTest, ThreeVertexExample) {
  const SparseDistanceMatrix graph = graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}});
  auto built = DegreeRipsBifiltration::from_graph(graph, DegreeRipsParameters{});
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->bifiltration.scales(), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(built->bifiltration.minimum_degrees(), (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(built->threshold, 3.0);
  // Vertex 0 has degree 0 at scale 0, degree 1 from scale 1 and degree 2 only at scale 3, where
  // its second edge arrives. With minimum degrees 2, 1, 0 this gives the index pairs {0, 2}, {1,
  // 1} and {3, 0}. Edge {0, 1} has no birth at scale 0, since its weight is 1.
  const Births expected{
      {{0}, {{0, 2}, {1, 1}, {3, 0}}},       {{1}, {{0, 2}, {1, 1}, {2, 0}}},
      {{2}, {{0, 2}, {2, 1}, {3, 0}}},       {{0, 1}, {{1, 1}, {3, 0}}},
      {{1, 2}, {{2, 1}, {3, 0}}},            {{0, 2}, {{3, 0}}},
      {{0, 1, 2}, {{3, 0}}}};
  EXPECT_EQ(births_of(*built), expected);
}

TEST(DegreeRipsTest, DefaultGrids) {
  // No edges: one scale, every vertex born at minimum degree zero.
  auto bare = DegreeRipsBifiltration::from_graph(graph_of(3, {}), DegreeRipsParameters{});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->bifiltration.scales(), (std::vector<double>{0.0}));
  // Index 2 is the last of the minimum degrees 2, 1, 0, that is degree zero, the only one an
  // isolated vertex reaches.
  EXPECT_EQ(births_of(*bare)[{1}], (std::vector<Bigrade>{{0, 2}}));
  // With zero vertices or one, the degree grid still holds the single entry zero.
  for (std::uint64_t n : {0, 1}) {
    auto tiny = DegreeRipsBifiltration::from_graph(graph_of(n, {}), DegreeRipsParameters{});
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(tiny->bifiltration.minimum_degrees(), (std::vector<std::uint64_t>{0}));
  }
  // The two weights of 2 must give one scale, and the weight -0.0 must fall together with the
  // scale zero.
  auto tied = DegreeRipsBifiltration::from_graph(
      graph_of(3, {{0, 1, 2.0}, {1, 2, 2.0}, {0, 2, -0.0}}), DegreeRipsParameters{});
  ASSERT_TRUE(tied.has_value());
  EXPECT_EQ(tied->bifiltration.scales(), (std::vector<double>{0.0, 2.0}));
  // The comparison above cannot see the sign, because -0.0 == 0.0 holds.
  EXPECT_FALSE(std::signbit(tied->bifiltration.scales()[0]));

  DegreeRipsParameters cut;
  cut.threshold = 2.5;
  auto below = DegreeRipsBifiltration::from_graph(
      graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}}), cut);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->bifiltration.scales(), (std::vector<double>{0, 1, 2}));
  // The stored threshold is the largest scale kept, 2, not the 2.5 asked for; the edge of weight 3
  // is gone, which leaves two edges.
  EXPECT_EQ(below->threshold, 2.0);
  EXPECT_EQ(below->bifiltration.simplices()[1].size(), 2u);
}

// A declared grid: threshold, scales, minimum degrees and the refusal.
struct GridCase {
  const char* name;
  std::optional<double> threshold;
  std::vector<double> scales;
  std::vector<std::uint64_t> minimum_degrees;
  // Empty means the grid is accepted.
  std::string message;
};

class DeclaredGridTest : public testing::TestWithParam<GridCase> {};

// The edge of weight 1.5 lies above the scales of the accepted cases, so they also show that a
// grid may end below the largest weight.
TEST_P(DeclaredGridTest, ChecksInOrder) {
  const GridCase& c = GetParam();
  DegreeRipsParameters parameters;
  parameters.threshold = c.threshold;
  const SparseDistanceMatrix graph = graph_of(3, {{0, 1, 0.5}, {1, 2, 1.0}, {0, 2, 1.5}});
  auto built = DegreeRipsBifiltration::from_graph_on_grid(graph, c.scales, c.minimum_degrees, parameters);
  EXPECT_EQ(error_message(built), c.message.empty() ? std::string(kyven::testing_support::succeeded) : c.message);
}

// Several cases break more than one rule to fix the order: empty_scales_first also has a negative
// threshold and no degrees, yet the missing scale is reported. Threshold and last scale must agree
// in the sign of zero too, so -0.0 against 0.0 is refused while -0.0 against -0.0 passes. The
// degrees 1, 2, 0 end in zero to get past the check for degree zero and reach the one for their
// order.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredGridTest,
    testing::Values(
        GridCase{"accepted", 1.0, {0.0, 1.0}, {1, 0}, ""},
        GridCase{"no_threshold", std::nullopt, {0.25, 0.75}, {2, 0}, ""},
        GridCase{"empty_scales_first", -1.0, {}, {}, "a degree-Rips grid needs at least one scale"},
        GridCase{"negative_threshold", -1.0, {1.0}, {0}, "degree-Rips threshold must be finite and non-negative"},
        GridCase{"infinite_threshold", 1.0 / 0.0, {1.0}, {0}, "degree-Rips threshold must be finite and non-negative"},
        GridCase{"threshold_not_last", 1.0, {0.0, 0.5}, {0}, "a degree-Rips grid threshold must equal its last scale"},
        GridCase{"negative_zero_threshold", -0.0, {0.0}, {0}, "a degree-Rips grid threshold must equal its last scale"},
        GridCase{"negative_zero_both", -0.0, {-0.0}, {0}, ""},
        GridCase{"no_zero_degree", 1.0, {1.0}, {3, 1}, "a degree-Rips grid must include minimum degree zero"},
        GridCase{"no_degree", 1.0, {1.0}, {}, "a degree-Rips grid must include minimum degree zero"},
        GridCase{"degrees_not_decreasing", 1.0, {1.0}, {1, 2, 0},
                 "bifiltration minimum degrees must decrease strictly within the vertex range"},
        GridCase{"scales_not_increasing", 1.0, {1.5, 1.0}, {0},
                 "bifiltration scales must be finite, non-negative, and strictly increasing"}),
    kyven::testing_support::CaseName());

// A grid given as -0.0 throughout is accepted, but both the threshold and the scale are stored as
// +0.0.
TEST(DegreeRipsTest, StoredThresholdIsPositiveZero) {
  DegreeRipsParameters parameters;
  parameters.threshold = -0.0;
  auto built = DegreeRipsBifiltration::from_graph_on_grid(graph_of(2, {{0, 1, 1.0}}), {-0.0}, {0}, parameters);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_FALSE(std::signbit(built->threshold));
  EXPECT_FALSE(std::signbit(built->bifiltration.scales()[0]));
}

// The parameters are reset before each new limit, so that no earlier limit can cause the refusal.
TEST(DegreeRipsTest, LimitsAndTheirOrder) {
  const SparseDistanceMatrix triangle = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}});
  DegreeRipsParameters parameters;
  parameters.limits.vertices = 2;
  EXPECT_EQ(error_message(DegreeRipsBifiltration::from_graph(triangle, parameters)),
            "degree-Rips vertex count exceeds its limit");
  parameters = {};
  // The default grid of this triangle has two scales, 0 and 1, one more than allowed.
  parameters.limits.scales = 1;
  EXPECT_EQ(error_message(DegreeRipsBifiltration::from_graph(triangle, parameters)),
            "degree-Rips scale count exceeds its limit");
  parameters = {};
  parameters.dimension = UINT64_MAX;
  EXPECT_EQ(error_message(DegreeRipsBifiltration::from_graph(triangle, parameters)),
            "degree-Rips dimension overflows");
  // The flag complex refuses before the grid is looked at.
  parameters = {};
  parameters.limits.triangles = 0;
  // The scales 1, 0.5, 1 are not increasing and would be refused as well; the triangle limit has
  // to be reported first.
  EXPECT_EQ(error_message(DegreeRipsBifiltration::from_graph_on_grid(triangle, {1.0, 0.5, 1.0}, {0},
                                                                     parameters)),
            "filtered complex: flag-complex dimension 2 exceeds the simplex limit");
  // Seven births of vertices, three of edges, one of the triangle.
  parameters = {};
  parameters.limits.birth_grades = 6;
  EXPECT_EQ(error_message(DegreeRipsBifiltration::from_graph_on_grid(triangle, {1.0}, {2, 0}, parameters)),
            "bifiltration birth-grade count exceeds its limit");
  // At scale 1 each vertex has degree 2, so each simplex has a single birth at the first minimum
  // degree: 3 vertices, 3 edges and 1 triangle make 7. A count equal to the limit is allowed.
  parameters.limits.birth_grades = 7;
  EXPECT_TRUE(DegreeRipsBifiltration::from_graph_on_grid(triangle, {1.0}, {2, 0}, parameters).has_value());
}

// The caller's grid check: asked once with the grid's counts when the grid
// is fixed and passes the bifiltration's grid checks, before the flag
// complex; a grid those checks refuse is refused by them as without the
// check, in the same order.
struct GridCheckCase {
  const char* name;
  // Absent: the default grid.
  std::optional<std::vector<double>> scales;
  std::vector<std::uint64_t> minimum_degrees;
  // Set to 1 or 0 to make the flag complex refuse, which shows whether the grid check comes before
  // it.
  std::uint64_t edge_limit;
  bool refuse;
  // The counts the check is asked with, if it is asked.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> asked;
};

class GridCheckTest : public testing::TestWithParam<GridCheckCase> {};

TEST_P(GridCheckTest, AskedAsSoonAsTheGridIsFixed) {
  const GridCheckCase& c = GetParam();
  const SparseDistanceMatrix triangle = graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}});
  DegreeRipsParameters parameters;
  parameters.limits.edges = c.edge_limit;
  auto build = [&](const DegreeRipsParameters& with) {
    return c.scales ? DegreeRipsBifiltration::from_graph_on_grid(triangle, *c.scales, c.minimum_degrees, with)
                    : DegreeRipsBifiltration::from_graph(triangle, with);
  };
  // The result without a check is the baseline: an admitting check, or one that is not asked, must
  // leave the outcome as it is here.
  const std::string unchecked = error_message(build(parameters));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // Records each call before answering, so the comparison below also catches a second call with
  // the same counts.
  parameters.admit_grid = [&](std::uint64_t scales, std::uint64_t levels) -> kyven::Result<void> {
    calls.emplace_back(scales, levels);
    if (c.refuse) {
      return kyven::fail(kyven::Error::invalid_input("refused {} x {}", scales, levels));
    }
    return {};
  };
  const std::string checked = error_message(build(parameters));
  // These cases would refuse if asked, so a wrongly placed call would also change the message.
  if (!c.asked) {
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(checked, unchecked);
    return;
  }
  ASSERT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{*c.asked}));
  EXPECT_EQ(checked, c.refuse ? fmt::format("refused {} x {}", c.asked->first, c.asked->second) : unchecked);
}

// The weights 1, 2, 3 give the default grid 4 scales (0 to 3) and 3 minimum degrees (2, 1, 0). In
// invalid_grid_not_asked the degree 3 lies outside the range for three vertices. In
// invalid_grid_after_the_flag_complex the last scale 1 still admits one edge, which exceeds the
// limit of 0, so the flag complex refuses before the falling scales do.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridCheckTest,
    testing::Values(
        GridCheckCase{"default_admitted", std::nullopt, {}, 20, false, std::pair{4, 3}},
        GridCheckCase{"default_refused", std::nullopt, {}, 20, true, std::pair{4, 3}},
        GridCheckCase{"refused_before_the_flag_complex", std::nullopt, {}, 1, true, std::pair{4, 3}},
        GridCheckCase{"admitted_then_the_flag_complex", std::nullopt, {}, 1, false, std::pair{4, 3}},
        GridCheckCase{"declared_refused", std::vector<double>{1.0, 3.0}, {1, 0}, 20, true, std::pair{2, 2}},
        GridCheckCase{"invalid_grid_not_asked", std::vector<double>{3.0}, {3, 0}, 20, true, std::nullopt},
        GridCheckCase{"invalid_grid_after_the_flag_complex", std::vector<double>{3.0, 1.0}, {0}, 0, true,
                      std::nullopt},
        GridCheckCase{"declared_grid_checks_first", std::vector<double>{1.0}, {1}, 20, true, std::nullopt}),
    kyven::testing_support::CaseName());

// The refusals found from n and the largest weight alone are the builders'
// own, in their order, for a graph over the vertex limit.
TEST(DegreeRipsTest, SizeCheckGivesTheBuildersRefusals) {
  const SparseDistanceMatrix triangle = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 2.5}});
  // An absent scales list means the default grid, while an empty one is a declared grid without
  // scales; the two are refused differently.
  struct SizeCase {
    std::optional<double> threshold;
    std::optional<std::vector<double>> scales;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const SizeCase& c : std::vector<SizeCase>{{{}, {}},
                                                 {inf, {}},
                                                 {-1.0, {}},
                                                 {{}, std::vector<double>{}},
                                                 {inf, std::vector<double>{}},
                                                 {{}, std::vector<double>{2.5}},
                                                 {inf, std::vector<double>{inf}}}) {
    DegreeRipsParameters parameters;
    parameters.threshold = c.threshold;
    // One below the three vertices, so each build is refused and its message can be compared.
    parameters.limits.vertices = 2;
    const auto built = c.scales ? DegreeRipsBifiltration::from_graph_on_grid(triangle, *c.scales, {0}, parameters)
                                : DegreeRipsBifiltration::from_graph(triangle, parameters);
    std::optional<std::span<const double>> declared;
    if (c.scales) {
      // Built only for a declared grid, so an empty list stays a present but empty span. It points
      // into the case's own vector, which lives until the loop ends.
      declared.emplace(*c.scales);
    }
    const auto checked = check_degree_rips_size(3, 2.5, declared, parameters);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), error_message(built));
    // With the vertex count allowed, the check must accept exactly when the parameters are valid
    // for the graph and a declared grid has at least one scale.
    parameters.limits.vertices = 3;
    EXPECT_EQ(check_degree_rips_size(3, 2.5, declared, parameters).has_value(),
              validate_degree_rips_params(triangle, parameters).has_value() &&
                  !(c.scales && c.scales->empty()));
  }
}

// The births by the rule as first stated: a table of every vertex's degree
// at every scale, every scale from the diameter's up.
std::vector<Bigrade> table_births(const SparseDistanceMatrix& graph, const std::vector<std::uint64_t>& vertices,
                                  const std::vector<double>& scales,
                                  const std::vector<std::uint64_t>& minimum_degrees) {
  // One row a scale and one column a vertex, counting the edges of weight up to that scale at both
  // of their ends.
  std::vector<std::vector<std::uint64_t>> table(scales.size(), std::vector<std::uint64_t>(graph.n, 0));
  for (std::size_t s = 0; s < scales.size(); ++s) {
    for (const Triplet& edge : graph.edges()) {
      if (edge.d <= scales[s]) {
        ++table[s][edge.i];
        ++table[s][edge.j];
      }
    }
  }
  // The diameter, the largest weight between two vertices of the simplex. A single vertex has no
  // pair and keeps 0.
  double h = 0.0;
  for (auto u : vertices)
    for (auto v : vertices)
      if (u < v) h = std::max(h, graph.get(u, v));
  std::vector<Bigrade> kept;
  // No scale below the diameter can hold the simplex, so the scan starts at the first one that
  // reaches it.
  std::size_t s0 = 0;
  while (s0 < scales.size() && !(h <= scales[s0])) ++s0;
  for (std::size_t s = s0; s < scales.size(); ++s) {
    // The vertex of lowest degree decides; the maximum is only a start value for the minimum.
    std::uint64_t d = UINT64_MAX;
    for (auto v : vertices) d = std::min(d, table[s][v]);
    // The first index whose minimum degree is met. The search ends because the minimum degrees end
    // in zero.
    std::uint64_t j = 0;
    while (minimum_degrees[j] > d) ++j;
    const Bigrade candidate{s, j};
    // A grade is dropped when an earlier one is no larger in both indices. A vertex of degrees 0,
    // 1, 2, 2 over four scales gives the indices 2, 1, 0, 0; the first three are kept and {3, 0}
    // falls to {2, 0}.
    if (std::any_of(kept.begin(), kept.end(), [&](const Bigrade& k) { return k.scale <= s && k.density <= j; }))
      continue;
    std::erase_if(kept, [&](const Bigrade& k) { return k.scale >= s && k.density >= j; });
    kept.push_back(candidate);
  }
  return kept;
}

// The births by the definition: the minimal grid points where the simplex is
// present.
std::vector<Bigrade> minimal_points(const SparseDistanceMatrix& graph, const std::vector<std::uint64_t>& vertices,
                                    const std::vector<double>& scales,
                                    const std::vector<std::uint64_t>& minimum_degrees) {
  // A simplex is present when each of its vertices has the required degree at the scale and each
  // of its pairs is within the scale.
  auto present = [&](std::size_t s, std::size_t j) {
    for (auto u : vertices) {
      std::uint64_t degree = 0;
      // Degrees count neighbours in the whole graph, not only those in the simplex.
      for (std::uint64_t w = 0; w < graph.n; ++w)
        if (w != u && graph.get(u, w) <= scales[s]) ++degree;
      if (degree < minimum_degrees[j]) return false;
      for (auto v : vertices)
        if (u < v && !(graph.get(u, v) <= scales[s])) return false;
    }
    return true;
  };
  std::vector<Bigrade> minimal;
  // Looking one step back in each direction is enough: a larger scale only adds edges, and a
  // larger index only lowers the required degree, so presence is never lost going up. The points
  // come out by rising scale, the order the births are compared in.
  for (std::size_t s = 0; s < scales.size(); ++s)
    for (std::size_t j = 0; j < minimum_degrees.size(); ++j)
      if (present(s, j) && !(s > 0 && present(s - 1, j)) && !(j > 0 && present(s, j - 1)))
        minimal.push_back({s, j});
  return minimal;
}

TEST(DegreeRipsTest, BirthsAgreeWithTableAndDefinition) {
  // The fixed seed gives the same graphs on each run. Values are reduced with % and not by a
  // standard distribution, whose results may differ between libraries.
  std::mt19937_64 random(2024);
  // Repeated weights make ties likely, and zero puts some edges at the first default scale.
  const std::vector<double> weights{0.0, 1.0, 1.0, 2.0, 3.0};
  for (int round = 0; round < 150; ++round) {
    const std::uint64_t n = 1 + random() % 8;
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = i + 1; j < n; ++j)
        if (random() % 3 != 0) triplets.push_back({i, j, weights[random() % weights.size()]});
    const SparseDistanceMatrix graph = graph_of(n, triplets);
    // Even rounds use the default grid and odd rounds a random declared one.
    kyven::Result<DegreeRipsBifiltration> built = round % 2 == 0
        ? DegreeRipsBifiltration::from_graph(graph, DegreeRipsParameters{})
        : [&] {
            std::vector<double> scales;
            // The half steps fall between the weights, so some scales add no edge, and skipped
            // ones let several weights arrive at once.
            for (double s : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0})
              if (random() % 2 == 0) scales.push_back(s);
            // Added in each round, so the list is never empty and ends at the threshold. It lies
            // above the largest weight 3, so no edge is cut off.
            scales.push_back(3.5);
            // Starts from the required zero; rising values inserted at the front leave the list
            // strictly decreasing, and m < n keeps them in range.
            std::vector<std::uint64_t> degrees{0};
            for (std::uint64_t m = 1; m < n; ++m)
              if (random() % 2 == 0) degrees.insert(degrees.begin(), m);
            DegreeRipsParameters parameters;
            parameters.threshold = 3.5;
            return DegreeRipsBifiltration::from_graph_on_grid(graph, scales, degrees, parameters);
          }();
    ASSERT_TRUE(built.has_value()) << error_message(built);
    const auto& scales = built->bifiltration.scales();
    const auto& degrees = built->bifiltration.minimum_degrees();
    for (const auto& [vertices, births] : births_of(*built)) {
      ASSERT_EQ(births, table_births(graph, vertices, scales, degrees)) << "round " << round;
      ASSERT_EQ(births, minimal_points(graph, vertices, scales, degrees)) << "round " << round;
    }
  }
}

TEST(DegreeRipsTest, InterruptedConstruction) {
  std::vector<Triplet> path;
  for (std::uint64_t v = 0; v + 1 < 20000; ++v) path.push_back({v, v + 1, static_cast<double>(v % 7)});
  const SparseDistanceMatrix graph = graph_of(20000, path);
  // Stops at the first question and at the third, so the interruption is also met after the work
  // has gone on past earlier ones.
  for (std::uint64_t stop_at : {1, 3}) {
    std::uint64_t calls = 0;
    // Answers yes at exactly one call, with a zero interval between questions, so the stopping
    // point depends on the count and not on the clock.
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    // The scope is declared after the token and so ends before it in each round; the token must
    // outlive the scope that points to it.
    kyven::core::cancel::Scope scope(&token);
    auto built = DegreeRipsBifiltration::from_graph(graph, DegreeRipsParameters{});
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), kyven::core::cancel::interrupted());
  }
}

}  // namespace
