/*
 * Checks that a cocycle on a graph becomes a circular coordinate with the right integral lift,
 * potential, phases and period. Small cycles have answers that can be worked out by hand and are
 * compared exactly, and a table of bad inputs fixes which error is reported first. The noisy
 * circle and the random graphs have no such known answer, so they go through expect_certified,
 * which recomputes the defining equations from the graph, the input cocycle and the returned
 * coordinate. The phase reduction and the integral period are also tested directly, at the edges
 * of double and 64-bit integer range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/fixtures.hpp"
#include "circular/harmonic.hpp"
#include "classes/persistence.hpp"
#include "cohomology/api.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace kyven::circular_test {
namespace {

using circular::api::circular_coordinate;

TEST(CircularCoordinate, FourCycleSolvesExactly) {
  const auto graph = four_cycle();
  auto coordinate = circular_coordinate(graph, four_cycle_cocycle(), {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  EXPECT_EQ(coordinate->modulus, 47u);
  EXPECT_EQ(coordinate->multiplier, 1u);
  // Vertex 0 is grounded, which leaves three unknowns. The case TooFewIterations below stops the
  // same solve after one step, at a residual of 0.5.
  EXPECT_EQ(coordinate->iterations, 3u);
  // The potential spreads the single value 1 evenly around the cycle. With value + potential[v] -
  // potential[u], edge (0, 1) keeps 1 - 0.75 - 0 = 0.25, (1, 2) and (2, 3) also keep 0.25, and (0,
  // 3) keeps -0.25. What enters each vertex then leaves it, and the energy is 4 * 0.25² = 0.25.
  const std::vector<double> potential{0.0, -0.75, -0.5, -0.25};
  const std::vector<double> phases{0.0, 0.25, 0.5, 0.75};
  ASSERT_EQ(coordinate->potential.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Comparing bit patterns also tells 0.0 from -0.0, which compare equal as doubles.
    EXPECT_EQ(bits(coordinate->potential[i]), bits(potential[i])) << i;
    EXPECT_EQ(bits(coordinate->phases[i]), bits(phases[i])) << i;
  }
  EXPECT_EQ(coordinate->energy, 0.25);
  EXPECT_EQ(coordinate->max_residual, 0.0);
  EXPECT_EQ(coordinate->relative_residual, 0.0);
  EXPECT_EQ(coordinate->period, 1u);
  EXPECT_EQ(coordinate->tolerance, 1e-10);
  EXPECT_EQ(coordinate->lift_terms, (std::vector<IntegralCocycleTerm>{{0, 1, 1}}));
  EXPECT_EQ(coordinate->cocycle_terms, four_cycle_cocycle().terms);
  EXPECT_EQ(coordinate->class_terms, (std::vector<CircularClassTerm>{{0, 1}}));
  auto space = cohomology::api::cohomology_space(graph, 1, 1.0, 47, {});
  ASSERT_TRUE(space);
  EXPECT_EQ(coordinate->space_id, space->id);
}


// The 5-cycle 0-1-2-3-4-0 with the chord (2, 4), which fills the triangle
// 2, 3, 4, and the class of the edge (0, 1) plus the coboundary of the
// vertex function f = (0, 0, 0, 2, 4) over Z/5: on the filled triangle the
// values are 2, 2 and 4, whose centred representatives add up only after
// doubling.
SparseDistanceMatrix chorded_cycle() { return unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 4}, {2, 4}}); }
// On the triangle 2, 3, 4 the centred representatives over Z/5 are 2, 2 and -1, and 2 + 2 is not
// -1, so the multiplier 1 is rejected.
Cocycle doubled_class() { return Cocycle{{{0, 1, 1}, {0, 4, 4}, {2, 3, 2}, {2, 4, 4}, {3, 4, 2}}, 1.0, 5}; }

// The same over Z/3 with f = (0, 0, 0, 1, 2): no multiple has closed centred
// representatives.
Cocycle unliftable_class() { return Cocycle{{{0, 1, 1}, {0, 4, 2}, {2, 3, 1}, {2, 4, 2}, {3, 4, 1}}, 1.0, 3}; }

TEST(CircularCoordinate, TakesTheFirstClosedMultiple) {
  auto coordinate = circular_coordinate(chorded_cycle(), doubled_class(), {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  EXPECT_EQ(coordinate->multiplier, 2u);
  // Doubling gives 4, 4 and 8 on the triangle, centred to -1, -1 and -2, which now add up. Around
  // the loop 0-1-2-4-0 the lift sums to 2 + 0 - 2 + 2 = 2.
  EXPECT_EQ(coordinate->lift_terms, (std::vector<IntegralCocycleTerm>{{0, 1, 2}, {0, 4, -2}, {2, 3, -1}, {2, 4, -2}, {3, 4, -1}}));
  // Twice a generator winds twice around the loop 0-1-2-4-0.
  EXPECT_EQ(coordinate->period, 2u);
}

TEST(CircularCoordinate, ModulusThreeWorksWhenTheCocycleItselfLifts) {
  // The 4-cycle has no triangle, so there is no closedness condition to break and the first
  // multiple is accepted even over this small field.
  auto coordinate = circular_coordinate(four_cycle(), four_cycle_cocycle(3), {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  EXPECT_EQ(coordinate->multiplier, 1u);
  EXPECT_EQ(coordinate->potential, (std::vector<double>{0.0, -0.75, -0.5, -0.25}));
}

// With a tolerance of 1 or more the start is already certified.
TEST(CircularCoordinate, LooseToleranceTakesNoStep) {
  CircularCoordinateOptions options;
  options.tolerance = 1.0;
  auto coordinate = circular_coordinate(four_cycle(), four_cycle_cocycle(), options);
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  EXPECT_EQ(coordinate->iterations, 0u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bits(coordinate->potential[i]), bits(0.0));
    EXPECT_EQ(bits(coordinate->phases[i]), bits(0.0));
  }
  EXPECT_LE(coordinate->relative_residual, 1.0);
  // With a zero potential the edge (0, 1) keeps its whole value 1 and the others keep 0, so the
  // energy is 1² = 1.
  EXPECT_EQ(coordinate->energy, 1.0);
}

TEST(CircularCoordinate, IsolatedVerticesAreGrounded) {
  // The 4-cycle is moved to the vertices 1 to 4 while 0, 5 and 6 have no edge. Vertex 1 is the
  // smallest of its component and is therefore grounded too, and vertex 2 takes the value -0.75
  // that vertex 1 has in the unshifted cycle.
  const auto graph = unit_graph(7, {{1, 2}, {2, 3}, {3, 4}, {1, 4}});
  auto coordinate = circular_coordinate(graph, Cocycle{{{1, 2, 1}}, 1.0, 47}, {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  for (const std::uint64_t v : {0, 1, 5, 6}) {
    EXPECT_EQ(bits(coordinate->potential[v]), bits(0.0)) << v;
    EXPECT_EQ(bits(coordinate->phases[v]), bits(0.0)) << v;
  }
  EXPECT_EQ(coordinate->potential[2], -0.75);
}

struct FailureCase {
  std::string name;
  SparseDistanceMatrix (*graph)();
  Cocycle cocycle;
  double tolerance;
  std::uint64_t max_iterations;
  std::string error;
};

class CircularCoordinateFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CircularCoordinateFailure, ReportsTheFirstFailingCheck) {
  const FailureCase& c = GetParam();
  CircularCoordinateOptions options;
  options.tolerance = c.tolerance;
  options.max_iterations = c.max_iterations;
  EXPECT_EQ(outcome(circular_coordinate(c.graph(), c.cocycle, options)), c.error);
}

using kyven::testing_support::nan;
using kyven::testing_support::inf;
// This cocycle is itself invalid, so the cases that pair it with a bad option prove that the
// options are checked before the cocycle.
const Cocycle no_terms{{}, 1.0, 47};
// This and the next constant hold the expected messages, not option values.
const std::string tolerance = "invalid input: circular residual tolerance must be finite and positive";
const std::string iterations = "invalid input: circular maximum iteration count must be positive";

// NaNTolerance also passes 0 iterations, so tolerance must be checked first. Coboundary is the
// difference of the function that is 1 at vertex 1 and 0 elsewhere: 1 on (0, 1) and -1 = 46 mod 47
// on (1, 2). NoClosedCentredLift fails for both multiples over Z/3: the triangle holds 1, 1, -1
// and then -1, -1, 1, and neither adds up.
INSTANTIATE_TEST_SUITE_P(
    Failures, CircularCoordinateFailure,
    testing::Values(
        FailureCase{"ZeroTolerance", four_cycle, no_terms, 0.0, 10, tolerance},
        FailureCase{"NegativeZeroTolerance", four_cycle, no_terms, -0.0, 10, tolerance},
        FailureCase{"NegativeTolerance", four_cycle, no_terms, -1.0, 10, tolerance},
        FailureCase{"InfiniteTolerance", four_cycle, no_terms, inf, 10, tolerance},
        FailureCase{"NaNTolerance", four_cycle, no_terms, nan, 0, tolerance},
        FailureCase{"NoIterations", four_cycle, no_terms, 1e-10, 0, iterations},
        FailureCase{"InvalidCocycle", four_cycle, no_terms, 1e-10, 10, "invalid input: cocycle has no terms"},
        FailureCase{"Coboundary", four_cycle, Cocycle{{{0, 1, 1}, {1, 2, 46}}, 1.0, 47}, 1e-10, 10,
                    "invalid input: cocycle is a vertex coboundary at its scale"},
        FailureCase{"ModulusTwo", four_cycle, four_cycle_cocycle(2), 1e-10, 10,
                    "invalid input: automatic circular lifting requires an odd prime; use modulus 47 or supply an "
                    "integral lift"},
        FailureCase{"NoClosedCentredLift", chorded_cycle, unliftable_class(), 1e-10, 10,
                    "invalid input: no centered scalar integral lift is closed; supply a checked integral lift"},
        FailureCase{"TooFewIterations", four_cycle, four_cycle_cocycle(), 1e-10, 1,
                    "invalid input: circular relative harmonic residual 0.5 exceeds tolerance 0.0000000001 after 1 "
                    "iterations"}),
    testing_support::CaseName());

struct PhaseCase {
  std::string name;
  double potential;
  double phase;
};

class Phase : public testing::TestWithParam<PhaseCase> {};

TEST_P(Phase, IsThePotentialModuloOne) {
  // Bits are compared because the potential -0.0 must give the phase +0.0. Near a whole turn, 1 -
  // 2^-54 is a tie that rounds to 1.0 and must become 0, while 1 - 2^-53 is representable and must
  // stay.
  EXPECT_EQ(bits(circular::harmonic::phase(GetParam().potential)), bits(GetParam().phase));
}

// A negative potential so close to an integer that adding 1 rounds to 1.0
// is a full turn: phase 0, so that every phase lies in [0, 1).
INSTANTIATE_TEST_SUITE_P(
    Phases, Phase,
    testing::Values(PhaseCase{"NegativeInteger", -3.0, 0.0}, PhaseCase{"NegativeQuarter", -0.25, 0.75},
                    PhaseCase{"PositiveHalf", 2.5, 0.5}, PhaseCase{"NegativeZero", -0.0, 0.0},
                    PhaseCase{"Zero", 0.0, 0.0}, PhaseCase{"TinyNegativeIsAFullTurn", -1e-20, 0.0},
                    PhaseCase{"JustBelowAnInteger", -2.0 - 0x1p-51, 1.0 - 0x1p-51},
                    PhaseCase{"RoundsToAFullTurn", -0x1p-54, 0.0},
                    PhaseCase{"SmallestRepresentableBelow", -0x1p-53, 1.0 - 0x1p-53},
                    PhaseCase{"TinyPositive", 1e-20, 1e-20}, PhaseCase{"Huge", -1e300, 0.0}),
    testing_support::CaseName());

// What the coordinate promises, checked without the library's own code:
// the grounded vertices (the smallest of each component, found here by
// union-find) sit at 0; every other vertex satisfies the grounded Laplace
// equation within the tolerance, recomputed in long double; the lift is
// closed on every active triangle and reduces to m times the cocycle.
void expect_certified(const SparseDistanceMatrix& graph, const Cocycle& cocycle, const CircularCoordinate& c) {
  const std::uint64_t n = graph.n;
  const double s = cocycle.scale;
  std::map<Edge, std::int64_t> z;
  for (const auto& term : c.lift_terms) z[{term.u, term.v}] = term.value;
  // Reads the lift as an antisymmetric function on ordered pairs, with 0 for an edge that has no
  // term. The keys are looked up as (smaller, larger), so the lift terms must be stored with u <
  // v.
  auto at = [&](std::uint64_t a, std::uint64_t b) -> std::int64_t {
    if (a < b) return z.count({a, b}) ? z[{a, b}] : 0;
    return z.count({b, a}) ? -z[{b, a}] : 0;
  };
  std::vector<std::uint64_t> root(n);
  std::iota(root.begin(), root.end(), 0);
  // Finds a component's root and shortens the path on the way by pointing vertices at their
  // grandparents.
  auto find = [&](std::uint64_t v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  std::vector<Edge> edges;
  for (const auto& t : graph.edges())
    if (t.d <= s) {
      edges.push_back({t.i, t.j});
      const auto a = find(t.i), b = find(t.j);
      // Joining towards the smaller index keeps each root the smallest vertex of its component,
      // which is what makes find(v) == v a test for grounded vertices below.
      root[std::max(a, b)] = std::min(a, b);
    }
  long double largest_b = 0;
  std::vector<long double> b(n, 0), residual(n, 0);
  for (const auto& [u, v] : edges) {
    const long double w = at(u, v);
    b[u] += w;
    b[v] -= w;
    // The edge's value after the potential is applied. It is taken from u and added to v, so a
    // vertex's residual is its net inflow: vertex 1 of the 4-cycle gets 0.25 from (0, 1) and loses
    // 0.25 to (1, 2).
    const long double delta = w + c.potential[v] - static_cast<long double>(c.potential[u]);
    residual[u] -= delta;
    residual[v] += delta;
  }
  for (std::uint64_t v = 0; v < n; ++v) {
    if (find(v) == v) {
      EXPECT_EQ(bits(c.potential[v]), bits(0.0)) << "grounded " << v;
      // No equation is solved at a grounded vertex, so its b must not enter the norm either.
      continue;
    }
    largest_b = std::max(largest_b, std::fabs(b[v]));
  }
  // The floor of 1 keeps the division below defined when b is zero at all other vertices.
  const long double norm = std::max<long double>(largest_b, 1);
  for (std::uint64_t v = 0; v < n; ++v) {
    if (find(v) != v) {
      // Twice the tolerance leaves room for the difference between this long double sum and the
      // solver's own rounding.
      EXPECT_LE(std::fabs(residual[v]) / norm, 2 * c.tolerance) << "vertex " << v;
    }
  }

  for (std::uint64_t a = 0; a < n; ++a) {
    for (std::uint64_t m = a + 1; m < n; ++m) {
      for (std::uint64_t t = m + 1; t < n; ++t) {
        // With a < m < t all three pairs are in increasing order, so closedness reads z(a, m) +
        // z(m, t) = z(a, t) without sign changes. The test relies on get returning more than the
        // scale for a pair without an edge.
        if (graph.get(a, m) <= s && graph.get(m, t) <= s && graph.get(a, t) <= s) {
          EXPECT_EQ(at(a, m) + at(m, t), at(a, t)) << a << " " << m << " " << t;
        }
      }
    }
  }
  std::map<Edge, std::uint64_t> field;
  for (const auto& term : cocycle.terms) field[{term.u, term.v}] = term.coefficient;
  const std::int64_t p = cocycle.modulus;
  for (const auto& [u, v] : edges) {
    const std::uint64_t expected = field.count({u, v}) ? c.multiplier * field[{u, v}] % p : 0;
    // In C++ the remainder keeps the sign of the dividend, hence the added p. In the doubled Z/5
    // class the lift -2 on (0, 4) becomes 3, which matches 2 * 4 mod 5.
    EXPECT_EQ(static_cast<std::uint64_t>(((at(u, v) % p) + p) % p), expected) << u << " " << v;
  }
}

// Points around a noisy circle, their longest H1 class from explained
// persistence over Z/47 taken at the scale it was found at: the phases follow
// the angle up to orientation and rotation, and go once around.
TEST(CircularCoordinate, NoisyCircleFollowsTheAngle) {
  const double threshold = 0.8;
  const NoisyCircle circle = noisy_circle(60, threshold, 7);
  core::model::RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.modulus = 47;
  auto explained = classes::persistence::rips_persistence_with_classes_sparse(circle.graph, parameters);
  ASSERT_TRUE(explained) << explained.error().display();
  ASSERT_FALSE(explained->spaces.empty());
  const auto longest = std::max_element(explained->spaces.begin(), explained->spaces.end(), [](const auto& a, const auto& b) {
    return a.bar.death - a.bar.birth < b.bar.death - b.bar.birth;
  });
  const Cocycle& cocycle = longest->classes.front().cocycle;
  auto coordinate = circular_coordinate(circle.graph, cocycle, {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  EXPECT_EQ(coordinate->period, 1u);
  expect_certified(circle.graph, cocycle, *coordinate);

  const std::uint64_t n = circle.angles.size();
  // Takes the short way round between two phases: a step from 0.95 to 0.02 is -0.93, which wraps
  // to 0.07.
  auto wrap = [](double x) { return x - std::round(x); };
  double winding = 0;
  // The steps run through the points in order of angle and return to the first, so their sum is a
  // whole number of turns up to rounding. The fixture's jitter of at most 0.3 of a step keeps that
  // order.
  for (std::uint64_t i = 0; i < n; ++i) winding += wrap(coordinate->phases[(i + 1) % n] - coordinate->phases[i]);
  EXPECT_NEAR(std::fabs(winding), 1.0, 1e-9);
  // A class and its negative describe the same loop, so either direction of travel is accepted.
  const double orientation = winding > 0 ? 1.0 : -1.0;
  // The offsets phase - orientation * angle / 2π all lie near one value.
  std::vector<double> offsets;
  for (std::uint64_t i = 0; i < n; ++i)
    offsets.push_back(coordinate->phases[i] - orientation * circle.angles[i] / (2 * std::numbers::pi));
  // The offsets are compared modulo a whole turn, and 0.05 of a turn is 18 degrees.
  for (std::uint64_t i = 0; i < n; ++i) EXPECT_LT(std::fabs(wrap(offsets[i] - offsets[0])), 0.05) << i;
}

// Random graphs and classes: every coordinate that comes out is certified.
TEST(CircularCoordinate, CertifiesRandomClasses) {
  // The fixed seed, with the raw generator output reduced by %, gives the same graphs on every
  // run.
  std::mt19937_64 random(1814);
  int solved = 0;
  for (int round = 0; round < 60; ++round) {
    const std::uint64_t n = 6 + random() % 10;
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = i + 1; j < n; ++j)
        if (random() % 10 < 4) triplets.push_back({i, j, random() % 5 == 0 ? 1.5 : 1.0});
    const auto graph = graph_of(n, triplets);
    auto space = cohomology::api::cohomology_space(graph, 1, 1.0, 47, {});
    ASSERT_TRUE(space);
    // A graph without a degree 1 class at this scale has nothing to solve.
    if (space->classes.empty()) continue;
    auto terms = space->cocycle_from_coordinates(std::vector<bytes::SparseTerm>{{random() % space->classes.size(), 1}});
    ASSERT_TRUE(terms);
    Cocycle cocycle{{}, 1.0, 47};
    for (const auto& term : *terms) cocycle.terms.push_back({term.simplex[0], term.simplex[1], term.coefficient});
    auto coordinate = circular_coordinate(graph, cocycle, {});
    ASSERT_TRUE(coordinate) << coordinate.error().display();
    ++solved;
    expect_certified(graph, cocycle, *coordinate);
  }
  // Keeps the test from passing with hardly anything checked if most rounds were skipped.
  EXPECT_GT(solved, 20);
}

// The entry values[k] belongs to edges[k], and outcome is either the period in decimal or the
// error text. The vertices must be 0 to 2, because the test builds its adjacency for three.
struct PeriodCase {
  std::string name;
  std::vector<Edge> edges;
  std::vector<std::int64_t> values;
  std::string outcome;
};

class IntegralPeriod : public testing::TestWithParam<PeriodCase> {};

TEST_P(IntegralPeriod, IsTheGcdLeftAfterThePotentials) {
  const PeriodCase& c = GetParam();
  const auto adjacency = circular::harmonic::active_adjacency(3, c.edges);
  auto period = circular::harmonic::integral_period(adjacency, c.edges, c.values);
  EXPECT_EQ(period ? std::to_string(*period) : period.error().display(), c.outcome);
}

// Fits in 64 signed bits on its own, while twice its value is one more than the largest
// std::int64_t.
constexpr std::int64_t two_62 = std::int64_t{1} << 62;

// Potentials follow potential[v] = potential[u] - value from vertex 0. In Triangle they are 0, -1
// and 1, which leaves 1 + 1 + 1 = 3 on (1, 2). In PotentialOverflow they run 0, 2^62, 2^63, and
// the last does not fit. In PeriodOverflow the potentials 2^62 and -2^62 fit, but the remainder on
// (1, 2) is -3 * 2^62.
INSTANTIATE_TEST_SUITE_P(
    Periods, IntegralPeriod,
    testing::Values(PeriodCase{"Triangle", {{0, 1}, {0, 2}, {1, 2}}, {1, -1, 1}, "3"},
                    PeriodCase{"TreeIsZero", {{0, 1}, {1, 2}}, {5, 7}, "invalid input: integral cocycle represents the zero integer class"},
                    PeriodCase{"PotentialOverflow", {{0, 1}, {1, 2}}, {-two_62, -two_62}, "invalid input: integral cocycle potential overflows"},
                    PeriodCase{"PeriodOverflow", {{0, 1}, {0, 2}, {1, 2}}, {-two_62, two_62, -two_62},
                               "invalid input: integral cocycle period overflows"}),
    testing_support::CaseName());

}  // namespace
}  // namespace kyven::circular_test
