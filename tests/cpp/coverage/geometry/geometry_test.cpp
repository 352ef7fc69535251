/*
 * Checks the planar predicates and the geometry validator against a reference that computes in
 * wide integers. Test points are drawn as integers and scaled by a power of two into doubles,
 * while the reference judges the unscaled integers. Such scaling changes no sign and no distance
 * comparison, so one expected answer holds from tiny to huge coordinates. The helper check() runs
 * the validator and reduces its outcome to a bare message, empty on success, that can be compared
 * with the reference text. Fixed cases and the GeometryVerify tests add chosen shapes, the order
 * of refusals and stopping midway.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coverage/geometry/model.hpp"
#include "coverage/geometry/reference.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"

namespace coverage_geometry_cases {
namespace {

using kyven::coverage::AffineCoverageSource;
using kyven::coverage::CoverageEdge;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::coverage::geometry::CoverageGeometry;
using kyven::coverage::geometry::ExactPoint;
using kyven::coverage::geometry::GeometryLimits;
using kyven::coverage::geometry::on_segment;
using kyven::coverage::geometry::orientation;
using kyven::coverage::geometry::orientation_sign;
using kyven::coverage::geometry::PlanarPoint;
using kyven::coverage::geometry::validate_state_geometry;
using kyven::coverage_geometry_test::Int;
using kyven::coverage_geometry_test::IntPoint;
using kyven::coverage_geometry_test::reference_check;
using kyven::coverage_geometry_test::reference_edges;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;
using Vertices = std::vector<std::uint64_t>;

// The validator puts this in front of its messages and the reference does not, so check() removes
// it before comparing.
constexpr std::string_view prefix = "coverage geometry: ";

// Integer coordinates times 2^exponent: the floats are exact as long as the
// integers stay within 53 bits.
PlanarPoint planar(IntPoint p, int exponent) {
  // The cast goes through 64 bits first, then ldexp shifts the exponent, which leaves the digits
  // of the number alone unless the result underflows or overflows.
  return {std::ldexp(static_cast<double>(static_cast<std::int64_t>(p.x)), exponent),
          std::ldexp(static_cast<double>(static_cast<std::int64_t>(p.y)), exponent)};
}

std::vector<PlanarPoint> planar(const std::vector<IntPoint>& points, int exponent) {
  std::vector<PlanarPoint> result;
  for (const IntPoint p : points) result.push_back(planar(p, exponent));
  return result;
}

// An instance that holds one state on the points, unchecked: the
// geometry is what these tests judge.
CoverageSpecification instance(std::uint64_t n, const Vertices& fence, double radius) {
  // The members are filled directly and the state list stays empty, because
  // validate_state_geometry takes the edges and points as arguments of their own. The verify test
  // adds a state by itself.
  return CoverageSpecification{*CoverageFence::create(fence), {}, {}, std::nullopt, n, radius,
                               radius, 0, 2};
}

std::string check(const std::vector<IntPoint>& points, const Vertices& fence,
                  const std::vector<CoverageEdge>& edges, Int reach, int exponent,
                  std::uint64_t max_pairs = 100000000) {
  // The radius is scaled with the same exponent as the points, so which pairs are in reach does
  // not change: a reach of 5 at exponent -1 is 2.5 against halved coordinates.
  const double radius = std::ldexp(static_cast<double>(static_cast<std::int64_t>(reach)), exponent);
  auto checked = validate_state_geometry(instance(points.size(), fence, radius), edges,
                                         planar(points, exponent), max_pairs);
  if (checked) return "";
  const std::string text = error_message(checked);
  // A message without the prefix is marked and not passed through, so it cannot equal a reference
  // text by accident.
  return text.starts_with(prefix) ? text.substr(prefix.size()) : "unprefixed: " + text;
}

// ---- The predicates against 128-bit integers --------------------------

struct Scale {
  const char* name;
  int exponent;
  // Coordinates drawn below 2^bits.
  int bits;
  // Third points within one unit of the line through the first two.
  bool near_line;
};

class PredicateScales : public testing::TestWithParam<Scale> {};

TEST_P(PredicateScales, SignsAndSegmentsAgreeWithIntegers) {
  const Scale scale = GetParam();
  std::mt19937_64 random(17);
  // With 50 bits, coordinate differences stay near 2^51 and their products near 2^102, which fits
  // a 128-bit integer.
  const std::int64_t top = std::int64_t{1} << scale.bits;
  std::uniform_int_distribution<std::int64_t> coordinate(-top, top);
  std::uniform_int_distribution<std::int64_t> step(-3, 3);
  for (int trial = 0; trial < 4000; ++trial) {
    IntPoint a{coordinate(random), coordinate(random)};
    IntPoint b{coordinate(random), coordinate(random)};
    IntPoint c{coordinate(random), coordinate(random)};
    if (scale.near_line) {
      // b and c on the line a + t d, c nudged off it by at most one unit.
      const std::int64_t dx = coordinate(random) >> 3, dy = coordinate(random) >> 3;
      const std::int64_t t = step(random), s = step(random);
      // The step d was shifted right by 3 bits, so with 50 bits a coordinate is at most about 2^50
      // + 3 * 2^47 and still converts to a double exactly. When t is 0, b equals a, which also
      // tests segments of no length.
      b = {a.x + t * dx, a.y + t * dy};
      // The remainder is -1, 0 or 1. The cross product then shrinks to t times the cross of d with
      // that nudge, far smaller than the two products it is the difference of, and this is where
      // plain rounding can give the wrong sign.
      c = {a.x + s * dx + step(random) % 2, a.y + s * dy + step(random) % 2};
    }
    const PlanarPoint pa = planar(a, scale.exponent), pb = planar(b, scale.exponent),
                      pc = planar(c, scale.exponent);
    using kyven::coverage_geometry_test::sign;
    // The version on doubles and the one on exact points below are each held to the integer sign,
    // so neither serves as the proof of the other.
    ASSERT_EQ(orientation_sign(pa, pb, pc), sign(kyven::coverage_geometry_test::cross(a, b, c)))
        << "trial " << trial;
    ASSERT_EQ(sgn(orientation(ExactPoint::of(pa), ExactPoint::of(pb), ExactPoint::of(pc))),
              sign(kyven::coverage_geometry_test::cross(a, b, c)));
    // The reference takes the point first, then the two ends of the segment, as on_segment does.
    const bool expected = kyven::coverage_geometry_test::on_edge(c, a, b);
    ASSERT_EQ(on_segment(pc, pa, pb), expected) << "trial " << trial;
    ASSERT_EQ(on_segment(ExactPoint::of(pc), ExactPoint::of(pa), ExactPoint::of(pb)), expected);
  }
}

// At exponent -1000 with 20 bits, coordinates are near 2^-980 and products near 2^-1960, while the
// smallest double is 2^-1074. At exponent 900 with 40 bits, products are near 2^1880, beyond the
// limit of 2^1024. The coordinates themselves can be represented in both cases.
INSTANTIATE_TEST_SUITE_P(
    Geometry, PredicateScales,
    testing::Values(Scale{"small_grid", -3, 3, false}, Scale{"wide_near_line", 0, 50, true},
                    Scale{"wide_near_line_scaled_down", -60, 50, true},
                    // Products far below the smallest float.
                    Scale{"underflowing", -1000, 20, true},
                    // Products far beyond the largest float.
                    Scale{"overflowing", 900, 40, true}),
    CaseName{});

// ---- Whole states against the reference -------------------------------

struct Family {
  const char* name;
  int exponent;
  // Fence corners anywhere on the grid, or on the boundary of its box.
  bool box_fence;
  // Grid coordinates run from 0 to this value, and the reach is drawn from 1 to this value.
  std::int64_t side;
};

class StateFamilies : public testing::TestWithParam<Family> {};

TEST_P(StateFamilies, EveryVerdictIsTheReferences) {
  const Family family = GetParam();
  std::mt19937_64 random(29);
  std::uniform_int_distribution<std::int64_t> grid(0, family.side);
  std::uniform_int_distribution<int> coin(0, 3);
  int passed = 0;
  std::map<std::string, int> verdicts;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint64_t corners = 3 + random() % 6;
    // Three to eight corners come first and zero to four further sensors follow, so a state has at
    // most 12 vertices.
    const std::uint64_t n = corners + random() % 5;
    std::vector<IntPoint> points;
    for (std::uint64_t v = 0; v < n; ++v) {
      IntPoint p{grid(random), grid(random)};
      if (family.box_fence && v < corners) {
        // Corners walk the box's boundary in order, so most fences are
        // simple, with collinear runs and repeats now and then.
        const std::int64_t perimeter = 4 * family.side;
        // Spreads the corners evenly along the boundary and moves each by 0 or 1. With side 6 and
        // four corners the starting places are 0, 6, 12 and 18.
        const std::int64_t at = static_cast<std::int64_t>(v) * perimeter /
                                    static_cast<std::int64_t>(corners) +
                                (grid(random) % 2);
        const std::int64_t side = family.side, along = at % side;
        // The quotient picks the side and the remainder the distance along it, counter-clockwise
        // from the origin. With side 6, place 13 is on the third side at distance 1, which is the
        // point (5, 6).
        switch ((at / side) % 4) {
          case 0: p = {along, 0}; break;
          case 1: p = {side, along}; break;
          case 2: p = {side - along, side}; break;
          default: p = {0, side - along}; break;
        }
      }
      // The coin shifts each coordinate by -1 to 2, so a sensor may land inside the box, on its
      // boundary or outside.
      if (family.box_fence && v >= corners) {
        // Sensors a unit beyond the box now and then.
        p = {grid(random) + coin(random) - 1, grid(random) + coin(random) - 1};
      }
      points.push_back(p);
    }
    // The partner is drawn from the other corners, so no sensor is moved. With three corners the
    // swap only reverses the direction of the polygon.
    if (family.box_fence && coin(random) == 0) {
      // Two corners out of turn: a crossing, mostly.
      std::swap(points[0], points[1 + random() % (corners - 1)]);
    }
    Vertices fence;
    for (std::uint64_t v = 0; v < corners; ++v) fence.push_back(v);
    const Int reach = 1 + static_cast<Int>(random() % static_cast<std::uint64_t>(family.side));
    auto edges = reference_edges(points, reach * reach);
    // Starts from the right edges, then drops the last one in a quarter of the trials and
    // exchanges the first and last in another quarter. The other half stays correct.
    switch (coin(random)) {
      case 0:
        if (!edges.empty()) edges.pop_back();
        break;
      case 1:
        // Keeps the same set of pairs but breaks their order, which counts as a difference too.
        if (edges.size() > 1) std::swap(edges.front(), edges.back());
        break;
      default: break;
    }
    // check() builds the fence through create, so the reference has to be given the corner order
    // that create returns, or the two would judge different polygons.
    const Vertices canonical = CoverageFence::create(fence)->vertices();
    // The reference compares squared distances with the squared reach, so it needs no square root
    // and stays in integers.
    const std::string expected = reference_check(points, canonical, edges, reach * reach, 100000000);
    ASSERT_EQ(check(points, fence, edges, reach, family.exponent), expected) << "trial " << trial;
    passed += expected.empty();
    // Success is counted as well, under the empty message.
    ++verdicts[expected];
  }
  // The family must reach every verdict, or it tests less than it says.
  EXPECT_GT(passed, 0);
  // The five are acceptance, a degenerate fence, a crossing fence, a sensor outside and a
  // differing graph. The pair limit cannot show up here, since 12 vertices make only 66 pairs.
  EXPECT_EQ(verdicts.size(), 5u);
}

// Squared distances at exponent -1060 vanish in doubles and those at 1000 overflow, while the
// coordinates remain exact. Both must give the verdicts of the plain grid.
INSTANTIATE_TEST_SUITE_P(Geometry, StateFamilies,
                         testing::Values(Family{"free_grid", -1, false, 4},
                                         Family{"box_grid", -1, true, 6},
                                         Family{"box_tiny", -1060, true, 8},
                                         Family{"box_huge", 1000, true, 8}),
                         CaseName{});

// ---- The Part's fixtures ----------------------------------------------

struct Fixture {
  const char* name;
  std::vector<IntPoint> points;
  Vertices fence;
  // Edges: those of the reference unless given.
  std::optional<std::vector<CoverageEdge>> edges;
  // The plain radius, not its square; the tests square it for the reference.
  Int reach;
  std::string message;
  std::uint64_t max_pairs = 100000000;
};

class Fixtures : public testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, GiveTheirVerdict) {
  const Fixture& fixture = GetParam();
  // The reference edges stand in when a fixture gives none, so such a case can only be refused for
  // its fence, its sensors or the pair limit.
  const auto edges = fixture.edges.value_or(reference_edges(fixture.points, fixture.reach * fixture.reach));
  EXPECT_EQ(check(fixture.points, fixture.fence, edges, fixture.reach, 0, fixture.max_pairs),
            fixture.message);
  const Vertices canonical = CoverageFence::create(fixture.fence)->vertices();
  // The reference has to give the written message too, so the table also guards the code that the
  // random trials rely on.
  EXPECT_EQ(reference_check(fixture.points, canonical, edges, fixture.reach * fixture.reach,
                            fixture.max_pairs),
            fixture.message);
}

const std::string degenerate = "fence coordinates do not form a nondegenerate polygon";
const std::string crossing = "fence polygon intersects itself";
const std::string outside = "geometry places a sensor outside the fence polygon";
const std::string differs = "coverage state differs from its complete Euclidean radius graph";
const std::vector<IntPoint> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
// Sides of 3 and 4 make both diagonals exactly 5, for the cases at the edge of the radius.
const std::vector<IntPoint> rectangle{{0, 0}, {3, 0}, {3, 4}, {0, 4}};

// Sensors are added after the four corners and so take the vertex numbers from 4 on.
std::vector<IntPoint> square_with(std::vector<IntPoint> sensors) {
  auto points = square;
  points.insert(points.end(), sensors.begin(), sensors.end());
  return points;
}

// The symmetric bow tie has a signed area of zero and is refused as degenerate before its crossing
// is looked for. The lopsided one has terms -4 and 2, a sum of -2, and so gets the crossing
// message. Both pair limit cases have 6 vertices and thus 15 pairs: a limit of 14 refuses them,
// while a limit of 10 goes unmentioned when a sensor at (9, 9) is already outside.
INSTANTIATE_TEST_SUITE_P(
    Geometry, Fixtures,
    testing::Values(
        Fixture{"sensor_on_an_edge_and_a_corner", square_with({{2, 0}, {4, 4}, {0, 3}}),
                {0, 1, 2, 3}, std::nullopt, 9, ""},
        Fixture{"clockwise_corners", square, {0, 3, 2, 1}, std::nullopt, 9, ""},
        Fixture{"counter_clockwise_corners", square, {0, 1, 2, 3}, std::nullopt, 9, ""},
        // A diamond whose side corners stand on the sensors' line: only an
        // edge reaching strictly above may switch the count.
        Fixture{"line_through_a_corner_inside",
                {{2, 0}, {4, 2}, {2, 4}, {0, 2}, {1, 2}, {3, 2}}, {0, 1, 2, 3}, std::nullopt, 9,
                ""},
        Fixture{"line_through_a_corner_left", {{2, 0}, {4, 2}, {2, 4}, {0, 2}, {-1, 2}},
                {0, 1, 2, 3}, std::nullopt, 9, outside},
        Fixture{"line_through_a_corner_right", {{2, 0}, {4, 2}, {2, 4}, {0, 2}, {5, 2}},
                {0, 1, 2, 3}, std::nullopt, 9, outside},
        Fixture{"line_through_a_pit", {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}, {3, 2}, {1, 2}},
                {0, 1, 2, 3, 4}, std::nullopt, 9, ""},
        Fixture{"collinear_triangle", {{0, 0}, {1, 1}, {3, 3}}, {0, 1, 2}, std::nullopt, 9,
                degenerate},
        Fixture{"repeated_corner", {{0, 0}, {4, 0}, {4, 0}, {0, 4}}, {0, 1, 2, 3}, std::nullopt,
                9, degenerate},
        Fixture{"symmetric_bow_tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, {0, 1, 2, 3},
                std::nullopt, 9, degenerate},
        Fixture{"lopsided_bow_tie", {{0, 0}, {2, 2}, {2, 0}, {0, 1}}, {0, 1, 2, 3},
                std::nullopt, 9, crossing},
        Fixture{"edge_touching_a_far_corner",
                {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}, {0, 1, 2, 3, 4}, std::nullopt, 9,
                crossing},
        Fixture{"three_collinear_corners", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}},
                {0, 1, 2, 3, 4}, std::nullopt, 9, ""},
        Fixture{"sensor_beyond_the_fence", square_with({{5, 1}}), {0, 1, 2, 3}, std::nullopt, 9,
                outside},
        // 3-4-5: the diagonals' squared distance 25 is exactly the reach's.
        Fixture{"pair_at_exactly_the_radius_kept", rectangle, {0, 1, 2, 3}, std::nullopt, 5, ""},
        Fixture{"pair_at_exactly_the_radius_dropped", rectangle, {0, 1, 2, 3},
                std::vector<CoverageEdge>{{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, 5, differs},
        Fixture{"right_pairs_in_another_order", square, {0, 1, 2, 3},
                std::vector<CoverageEdge>{{0, 3}, {0, 1}, {1, 2}, {2, 3}}, 4, differs},
        Fixture{"pair_limit_after_the_inside_test", square_with({{1, 1}, {9, 9}}), {0, 1, 2, 3},
                std::nullopt, 9, outside, 10},
        Fixture{"pair_limit", square_with({{1, 1}, {2, 2}}), {0, 1, 2, 3}, std::nullopt, 9,
                "geometry vertex pairs exceed their state limit", 14}),
    CaseName{});

// ---- verify ----------------------------------------------------------

TEST(GeometryVerify, RefusesInTheOrderOfItsSteps) {
  auto spec = instance(4, {0, 1, 2, 3}, 4.0);
  // With a radius of 4 only the sides are edges; the diagonals are about 5.66 long.
  spec.states.push_back(CoverageState{{0, 1, 2, 3}, {{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 0, 0});
  const std::vector<PlanarPoint> points{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const GeometryLimits limits{};
  // Returns the full message with its prefix, unlike check(), because these cases call verify
  // directly and have no reference text.
  auto text = [&](const CoverageGeometry& geometry, const CoverageSpecification& s,
                  const GeometryLimits& l) {
    auto verified = CoverageGeometry::verify(geometry, s, l);
    return verified ? std::string() : error_message(verified);
  };
  EXPECT_EQ(text({{points}}, spec, limits), "");
  auto affine = spec;
  // Setting the source alone turns the specification into an affine one; its state stays as it
  // was.
  affine.source = AffineCoverageSource{};
  // The source is refused before the mismatched count is looked at.
  EXPECT_EQ(text({}, affine, limits),
            "coverage geometry: geometry binding accepts finite coverage states only");
  const std::string count =
      "coverage geometry: geometry state or vertex count is empty, mismatched, or over its limit";
  // Two point lists are offered for one state.
  EXPECT_EQ(text({{points, points}}, spec, limits), count);
  EXPECT_EQ(text({{points}}, spec, GeometryLimits{.max_states = 0}), count);
  // The limit on vertices counts one state, while the limit on points below counts all states
  // together. The four corners exceed each of them when it is 3.
  EXPECT_EQ(text({{points}}, spec, GeometryLimits{.max_vertices = 3}), count);
  EXPECT_EQ(text({{points}}, spec, GeometryLimits{.max_points = 3}),
            "coverage geometry: geometry coordinates exceed their total limit");
  // The number of states is right here but one vertex has no point, which has a message of its
  // own.
  const std::vector<PlanarPoint> short_state(points.begin(), points.end() - 1);
  EXPECT_EQ(text({{short_state}}, spec, limits),
            "coverage geometry: geometry state does not have one point per vertex");
  auto infinite = points;
  infinite[2].y = INFINITY;
  EXPECT_EQ(text({{infinite}}, spec, limits),
            "coverage geometry: planar coordinates must be finite");
}

// A state far beyond the pair limit whose fence fails first still gets the
// fence's message, and one whose fence is sound gets the pair limit's.
TEST(GeometryVerify, LargeStateKeepsTheOrderOfItsTests) {
  // 20000 vertices make 199,990,000 pairs, about twice the limit of 100,000,000 passed below.
  const std::uint64_t n = 20000;
  std::vector<PlanarPoint> points{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
  std::mt19937_64 random(3);
  // Keeps the sensors at least one unit away from the fence, so the first call can only fail on
  // the pair limit.
  std::uniform_real_distribution<double> inside(1.0, 999.0);
  while (points.size() < n) points.push_back({inside(random), inside(random)});
  const auto spec = instance(n, {0, 1, 2, 3}, 1.0);
  EXPECT_EQ(error_message(validate_state_geometry(spec, {}, points, 100000000)),
            "coverage geometry: geometry vertex pairs exceed their state limit");
  // Only the last sensor leaves the square, so the inside test has to reach the end of the list
  // before the verdict can change.
  points[n - 1] = {2000, 2};
  EXPECT_EQ(error_message(validate_state_geometry(spec, {}, points, 100000000)),
            "coverage geometry: geometry places a sensor outside the fence polygon");
}

TEST(GeometryVerify, StopsAtEveryPoll) {
  // A fence of many corners around a ring of sensors: every stage polls.
  const std::uint64_t corners = 5000, n = corners + 600;
  std::vector<PlanarPoint> points;
  Vertices fence;
  for (std::uint64_t k = 0; k < corners; ++k) {
    // Corners are spaced evenly around a circle of radius 1000, in counter-clockwise order, which
    // gives a simple fence that passes the earlier tests.
    const double angle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(corners);
    points.push_back({1000 * std::cos(angle), 1000 * std::sin(angle)});
    fence.push_back(k);
  }
  // The sensors stand on the x axis from 0 to 599, well within the circle, so the inside test
  // accepts them all.
  for (std::uint64_t k = corners; k < n; ++k) points.push_back({static_cast<double>(k - corners), 0});
  // A radius no pair reaches keeps the edge list empty.
  const auto spec = instance(n, fence, 1e-6);
  // The 5600 vertices make 15,677,200 pairs, under the limit of 1,000,000,000, so the run is not
  // cut short by a refusal and gets as far as comparing pairs.
  kyven::testing_support::expect_stops_at_every_poll(
      [&] { return validate_state_geometry(spec, {}, points, 1000000000); });
}

}  // namespace
}  // namespace coverage_geometry_cases
