/*
 * Tests how integer lifts of cocycles modulo a prime are checked, formed and searched for. A table
 * of small cases on one fixed graph pins down which broken rule check_integral_lift reports, and a
 * random test compares its open-triangle report with a search over vertex triples. centred_lift is
 * tested on worked values modulo 7. The search tests build on both: running the check on the
 * centred lift of one multiplier after another gives the answer that automatic_lift must match.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/fixtures.hpp"
#include "circular/lift.hpp"
#include "cohomology/api.hpp"
#include "support/case_name.hpp"

namespace kyven::circular_test {
namespace {

using circular::lift::centred_lift;
using circular::lift::check_integral_lift;

// The filled triangle 0, 1, 2 and the edge (2, 3) at distance 1, the edge
// (3, 4) at 2.
SparseDistanceMatrix lift_graph() {
  // Edge (2, 3) lies in no triangle, so a value there cannot break closedness and cases on it
  // isolate the other rules. At scale 1.0 the edge (3, 4) exists but is inactive, whereas (0, 3)
  // is absent.
  return graph_of(5, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}, {2, 3, 1.0}, {3, 4, 2.0}});
}

// The integers in lift must be congruent to multiplier times field, modulo 47, on the active
// edges. outcome is "ok" or the full error text.
struct LiftCase {
  std::string name;
  std::vector<CocycleTerm> field;
  double scale;
  std::uint32_t multiplier;
  std::vector<IntegralCocycleTerm> lift;
  std::string outcome;
};

class CheckIntegralLift : public testing::TestWithParam<LiftCase> {};

TEST_P(CheckIntegralLift, DecidesInOrder) {
  const LiftCase& c = GetParam();
  const Cocycle field{c.field, c.scale, 47};
  EXPECT_EQ(outcome(check_integral_lift(lift_graph(), field, c.multiplier, c.lift)), c.outcome);
}

// Some cases break two rules, and the expected text fixes which one is reported.
// MultiplierBeforeTerms has a zero multiplier and no terms, and must name the multiplier.
// ValueTooLarge is out of range and also leaves residue 22 where 1 is needed, and must name the
// active-edge term.
const std::string multiplier = "invalid input: circular field multiplier must be nonzero and below the modulus";
const std::string canonical = "invalid input: integral cocycle terms are empty or not canonical";
const std::string active = "invalid input: integral cocycle has an invalid active-edge term";
const std::string reduces = "invalid input: integral cocycle does not reduce to the multiplied field cocycle";
// The magnitude limit 2^31 is itself allowed with either sign, and one step beyond it is refused.
// 2^31 leaves 21 modulo 47, so the field value that matches -2^31 is 47 - 21 = 26.
constexpr std::int64_t two_31 = std::int64_t{1} << 31;
constexpr std::uint32_t two_31_mod_47 = static_cast<std::uint32_t>(two_31 % 47);

// PassesWithAnyRepresentative accepts -44 for 3 because they differ by 47, so a lift need not use
// the smallest representative. ReversedEdge puts (2, 1) after (0, 1), which keeps the terms in
// increasing order and leaves the orientation to be refused. ClosedOnlyModuloP compares 1 + 1 = 2
// with -45: equal modulo 47 but not as integers, and closedness is an integer condition.
// FieldTermNotLifted omits (0, 1), which then counts as 0 against the field's 1.
INSTANTIATE_TEST_SUITE_P(
    Lifts, CheckIntegralLift,
    testing::Values(
        LiftCase{"Passes", {{2, 3, 1}}, 1.0, 1, {{2, 3, 1}}, "ok"},
        LiftCase{"PassesMultiplied", {{2, 3, 1}}, 1.0, 3, {{2, 3, 3}}, "ok"},
        LiftCase{"PassesWithAnyRepresentative", {{2, 3, 1}}, 1.0, 3, {{2, 3, -44}}, "ok"},
        LiftCase{"PassesClosedTriangle", {{0, 1, 1}, {0, 2, 2}, {1, 2, 1}}, 1.0, 1, {{0, 1, 1}, {0, 2, 2}, {1, 2, 1}}, "ok"},
        LiftCase{"LargestPositiveValue", {{2, 3, two_31_mod_47}}, 1.0, 1, {{2, 3, two_31}}, "ok"},
        LiftCase{"LargestNegativeValue", {{2, 3, 47 - two_31_mod_47}}, 1.0, 1, {{2, 3, -two_31}}, "ok"},
        LiftCase{"MultiplierZero", {{2, 3, 1}}, 1.0, 0, {{2, 3, 1}}, multiplier},
        LiftCase{"MultiplierAtModulus", {{2, 3, 1}}, 1.0, 47, {{2, 3, 1}}, multiplier},
        LiftCase{"MultiplierBeforeTerms", {{2, 3, 1}}, 1.0, 0, {}, multiplier},
        LiftCase{"Empty", {{2, 3, 1}}, 1.0, 1, {}, canonical},
        LiftCase{"RepeatedEdge", {{0, 1, 1}}, 1.0, 1, {{0, 1, 1}, {0, 1, 1}}, canonical},
        LiftCase{"Decreasing", {{0, 1, 1}}, 1.0, 1, {{1, 2, 1}, {0, 1, 1}}, canonical},
        LiftCase{"ReversedEdge", {{1, 2, 1}}, 1.0, 1, {{0, 1, 1}, {2, 1, 1}}, active},
        LiftCase{"ZeroValue", {{2, 3, 1}}, 1.0, 1, {{2, 3, 0}}, active},
        LiftCase{"ValueTooLarge", {{2, 3, 1}}, 1.0, 1, {{2, 3, two_31 + 1}}, active},
        LiftCase{"ValueTooNegative", {{2, 3, 1}}, 1.0, 1, {{2, 3, -two_31 - 1}}, active},
        LiftCase{"InactiveEdge", {{3, 4, 1}}, 1.0, 1, {{3, 4, 1}}, active},
        LiftCase{"MissingEdge", {{0, 3, 1}}, 1.0, 1, {{0, 3, 1}}, active},
        LiftCase{"VertexOutOfRange", {{2, 3, 1}}, 1.0, 1, {{2, 9, 1}}, active},
        LiftCase{"NoActiveEdges", {{2, 3, 1}}, 0.5, 1, {{2, 3, 1}}, active},
        LiftCase{"OpenTriangle", {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}}, 1.0, 1, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}},
                 "invalid input: integral cocycle is not closed on triangle (0, 1, 2)"},
        LiftCase{"ClosedOnlyModuloP", {{0, 1, 1}, {0, 2, 2}, {1, 2, 1}}, 1.0, 1, {{0, 1, 1}, {0, 2, -45}, {1, 2, 1}},
                 "invalid input: integral cocycle is not closed on triangle (0, 1, 2)"},
        LiftCase{"WrongResidue", {{2, 3, 1}}, 1.0, 1, {{2, 3, 2}}, reduces},
        LiftCase{"FieldTermNotLifted", {{0, 1, 1}, {2, 3, 1}}, 1.0, 1, {{2, 3, 1}}, reduces},
        LiftCase{"FieldTermOnInactiveEdgeIgnored", {{2, 3, 1}, {3, 4, 5}}, 1.0, 1, {{2, 3, 1}}, "ok"}),
    testing_support::CaseName());

// Random graphs and random integer functions on their active edges: the
// first open triangle reported is the first in vertex order among all active
// triangles, found here by trying every triple.
TEST(CheckIntegralLift, ReportsTheFirstOpenTriangle) {
  std::mt19937_64 random(18);
  int open = 0;
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t n = 4 + random() % 7;
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = i + 1; j < n; ++j)
        if (random() % 10 < 6) triplets.push_back({i, j, random() % 4 == 0 ? 2.0 : 1.0});
    const auto graph = graph_of(n, triplets);
    std::map<Edge, std::int64_t> z;
    std::vector<IntegralCocycleTerm> lift;
    std::vector<CocycleTerm> field;
    for (const auto& t : graph.edges()) {
      if (t.d > 1.0 || random() % 3 == 0) continue;
      const std::int64_t value = static_cast<std::int64_t>(random() % 5) - 2;
      if (value == 0) continue;
      z[{t.i, t.j}] = value;
      lift.push_back({t.i, t.j, value});
      // Adding 47 first keeps the remainder non-negative: -2 becomes 45 and 2 stays 2. The field
      // is the lift's own reduction, so with multiplier 1 the residue rule holds and closedness
      // decides the outcome, provided edges() comes in increasing order.
      field.push_back({t.i, t.j, static_cast<std::uint32_t>((value + 47) % 47)});
    }
    // An empty lift is refused as not canonical, an outcome that expected does not model.
    if (lift.empty()) continue;
    std::string expected = "ok";
    auto at = [&](std::uint64_t a, std::uint64_t b) { return z.count({a, b}) ? z[{a, b}] : 0; };
    // The loops stop once expected changes, so it names the lexicographically smallest open
    // triple. An edge without a term counts as 0.
    for (std::uint64_t a = 0; a < n && expected == "ok"; ++a)
      for (std::uint64_t b = a + 1; b < n && expected == "ok"; ++b)
        for (std::uint64_t c = b + 1; c < n && expected == "ok"; ++c)
          if (graph.get(a, b) <= 1.0 && graph.get(b, c) <= 1.0 && graph.get(a, c) <= 1.0 &&
              at(a, b) + at(b, c) != at(a, c))
            expected = "invalid input: integral cocycle is not closed on triangle (" + std::to_string(a) + ", " +
                       std::to_string(b) + ", " + std::to_string(c) + ")";
    open += expected != "ok";
    EXPECT_EQ(outcome(check_integral_lift(graph, Cocycle{field, 1.0, 47}, 1, lift)), expected) << "round " << round;
  }
  EXPECT_GT(open, 100);
}

// The centred lift keeps the term order, leaves zeros out and takes the
// representative of least magnitude.
TEST(CentredLift, TakesTheSmallestRepresentatives) {
  // Modulo 7 the representatives run from -3 to 3, so 3 stays and 4 becomes -3. With multiplier 2
  // the products 2, 6, 8 and 4 become 2, -1, 1 and -3.
  const Cocycle cocycle{{{0, 1, 1}, {0, 2, 3}, {1, 2, 4}, {2, 3, 2}}, 1.0, 7};
  EXPECT_EQ(centred_lift(cocycle, 1), (std::vector<IntegralCocycleTerm>{{0, 1, 1}, {0, 2, 3}, {1, 2, -3}, {2, 3, 2}}));
  EXPECT_EQ(centred_lift(cocycle, 2), (std::vector<IntegralCocycleTerm>{{0, 1, 2}, {0, 2, -1}, {1, 2, 1}, {2, 3, -3}}));
  EXPECT_EQ(centred_lift(Cocycle{{{0, 1, 7}, {1, 2, 1}}, 1.0, 7}, 1), (std::vector<IntegralCocycleTerm>{{1, 2, 1}}));
}

// The search reads the triangles at the cocycle's terms once for every
// multiplier; what it finds must be what trying each multiplier's centred
// lift with the full check finds: the same first multiplier, or none. The
// cocycles are classes of random graphs plus random coboundaries, so that
// the first multipliers often fail.
TEST(AutomaticLift, FindsTheFirstMultiplierThatTheFullCheckPasses) {
  std::mt19937_64 random(1815);
  int above_one = 0;
  int none = 0;
  int found = 0;
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t p = std::vector<std::uint32_t>{3, 5, 7, 11, 47}[random() % 5];
    const std::uint64_t n = 5 + random() % 6;
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = i + 1; j < n; ++j)
        if (random() % 10 < 5) triplets.push_back({i, j, 1.0});
    const auto graph = graph_of(n, triplets);
    auto space = cohomology::api::cohomology_space(graph, 1, 1.0, p, {});
    ASSERT_TRUE(space);
    if (space->classes.empty()) continue;
    std::vector<bytes::SparseTerm> coordinates;
    // The first class is taken without a draw, so the combination is never empty, and its
    // coefficients lie between 1 and p - 1.
    for (std::uint64_t k = 0; k < space->classes.size(); ++k)
      if (coordinates.empty() || random() % 2) coordinates.push_back({k, static_cast<std::uint32_t>(1 + random() % (p - 1))});
    auto terms = space->cocycle_from_coordinates(coordinates);
    ASSERT_TRUE(terms);
    std::map<Edge, std::uint64_t> values;
    for (const auto& term : *terms) values[{term.simplex[0], term.simplex[1]}] = term.coefficient;
    std::vector<std::uint64_t> f(n);
    for (auto& x : f) x = random() % p;
    // Adds the coboundary f[j] - f[i], which changes the values but not the class. Adding p before
    // subtracting keeps the unsigned arithmetic from wrapping: with p = 5, value 0, f[j] = 1 and
    // f[i] = 4 the result is 2. Edges without a term enter the map as 0, and the map's order later
    // sorts the terms.
    for (const auto& t : graph.edges()) values[{t.i, t.j}] = (values[{t.i, t.j}] + f[t.j] + p - f[t.i]) % p;
    Cocycle cocycle{{}, 1.0, p};
    for (const auto& [edge, value] : values)
      if (value != 0) cocycle.terms.push_back({edge.first, edge.second, static_cast<std::uint32_t>(value)});

    std::string expected = "invalid input: no centered scalar integral lift is closed; supply a checked integral lift";
    std::uint32_t first = 0;
    // The reference answer: multipliers rise from 1 and the loop ends at the first that passes, so
    // first stays 0 exactly when none does.
    for (std::uint32_t m = 1; m < p && first == 0; ++m)
      if (check_integral_lift(graph, cocycle, m, centred_lift(cocycle, m))) first = m;
    const circular::lift::ActiveGraph active_graph(graph, 1.0);
    auto lift = circular::lift::automatic_lift(active_graph, cocycle);
    if (first == 0) {
      ++none;
      ASSERT_FALSE(lift) << "round " << round;
      EXPECT_EQ(lift.error().display(), expected);
    } else {
      ++found;
      above_one += first > 1;
      ASSERT_TRUE(lift) << "round " << round << ": " << lift.error().display();
      EXPECT_EQ(lift->multiplier, first) << "round " << round;
      EXPECT_EQ(lift->terms, centred_lift(cocycle, first)) << "round " << round;
    }
  }
  // Without these bounds the test could pass while hardly reaching a search that goes past 1 or
  // fails.
  EXPECT_GT(above_one, 20);
  EXPECT_GT(none, 20);
  EXPECT_GT(found, 100);
}

TEST(AutomaticLift, RefusesFieldsWithoutACentredLift) {
  const auto graph = four_cycle();
  const circular::lift::ActiveGraph active_graph(graph, 1.0);
  EXPECT_EQ(outcome(circular::lift::automatic_lift(active_graph, four_cycle_cocycle(2))),
            "invalid input: automatic circular lifting requires an odd prime; use modulus 47 or supply an integral lift");
  const std::string no_lift = "invalid input: no centered scalar integral lift is closed; supply a checked integral lift";
  // An empty cocycle has an empty centred lift for every multiplier, which the full check refuses,
  // so it ends like a search that finds nothing.
  EXPECT_EQ(outcome(circular::lift::automatic_lift(active_graph, Cocycle{{}, 1.0, 47})), no_lift);
  EXPECT_EQ(outcome(circular::lift::automatic_lift(active_graph, four_cycle_cocycle(1))), no_lift);
  EXPECT_EQ(outcome(circular::lift::automatic_lift(active_graph, four_cycle_cocycle(9))), no_lift);
  EXPECT_EQ(outcome(circular::lift::automatic_lift(active_graph, Cocycle{{{0, 2, 1}}, 1.0, 47})), no_lift);
}

}  // namespace
}  // namespace kyven::circular_test
