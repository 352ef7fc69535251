/*
 * Tests the relative coverage check, which looks for a chain of active triangles whose boundary
 * over Z/p is the fence and returns that chain as its witness. Tables fix the canonical fence, the
 * rule on the radii, the results and the order of the refusals. Brute force, a dense reference and
 * a pairwise triangle search then judge the same code on random graphs. The references must be
 * given the fence in its canonical direction, because the signs in the witness follow from it. The
 * last tests interrupt a run at successive polls and make its allocations fail.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "coverage/algebra.hpp"
#include "coverage/model.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/failing_allocation.hpp"

namespace check_cases {
namespace {

using kyven::Error;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageLimits;
using kyven::coverage::PlanarCoverageModel;
using kyven::coverage::PlanarCoverageResult;
using kyven::coverage::WitnessTerm;
using kyven::coverage::algebra::active_edges;
using kyven::coverage::algebra::active_triangles;
using kyven::coverage::algebra::check_relative_coverage;
using kyven::coverage::algebra::evaluate_planar_coverage;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_display;
using kyven::testing_support::error_message;
using namespace kyven::coverage_test;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The default bounds, for cases that are not about a limit.
const CoverageLimits limits{};

using Vertices = std::vector<std::uint64_t>;

// The defaults form a valid problem: 2 is prime and radii of 1.0 give 3 >= 1. A case that
// overrides one argument therefore tests that argument alone. The triplets are passed raw, so the
// refusals of the graph itself come back through this call too.
kyven::Result<PlanarCoverageResult> check(std::uint64_t n, const std::vector<Triplet>& triplets,
                                          const Vertices& active, const Vertices& fence,
                                          std::uint32_t p = 2, double broadcast = 1.0,
                                          double sensing = 1.0,
                                          const CoverageLimits& bounds = limits) {
  return check_relative_coverage(n, triplets, active, fence, broadcast, sensing, p, bounds);
}

// The sides here and in the square are exactly the default broadcast radius, so they are active
// only because the radius is inclusive.
const std::vector<Triplet> triangle{{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}};
const std::vector<Triplet> square{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}};
// Takes the list by value, so the shared triangle and square stay unchanged.
std::vector<Triplet> with(std::vector<Triplet> triplets, Triplet more) {
  triplets.push_back(more);
  return triplets;
}

// --- the fence ---

struct FenceCase {
  std::string name;
  Vertices input;
  // The cycle read from its smallest vertex towards the smaller of that vertex's two neighbours.
  // In {9, 4, 7, 5, 8} the neighbours of 4 are 9 and 7, so the reading goes to 7 and gives {4, 7,
  // 5, 8, 9}.
  Vertices canonical;
};

class FenceForm : public testing::TestWithParam<FenceCase> {};

TEST_P(FenceForm, EveryReadingOfOneCycleGivesOneFence) {
  const FenceCase& c = GetParam();
  auto fence = CoverageFence::create(c.input);
  ASSERT_TRUE(fence.has_value());
  EXPECT_EQ(fence->vertices(), c.canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FenceForm,
    testing::Values(FenceCase{"rotated_triangle", {3, 1, 2}, {1, 2, 3}},
                    FenceCase{"reversed_square", {0, 3, 2, 1}, {0, 1, 2, 3}},
                    FenceCase{"square_from_the_middle", {2, 3, 0, 1}, {0, 1, 2, 3}},
                    FenceCase{"reversed_square_from_the_middle", {2, 1, 0, 3}, {0, 1, 2, 3}},
                    FenceCase{"pentagon_backwards", {9, 4, 7, 5, 8}, {4, 7, 5, 8, 9}},
                    FenceCase{"pentagon_forwards", {5, 7, 4, 9, 8}, {4, 7, 5, 8, 9}},
                    FenceCase{"smaller_neighbour_last", {4, 6, 9, 5}, {4, 5, 9, 6}}),
    CaseName{});

TEST(FenceForm, EveryRotationAndReflectionOfARandomCycleAgrees) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 20; ++round) {
    // Lengths run from 3, the shortest fence accepted, to 8.
    Vertices cycle(3 + round % 6);
    // Entry k leaves the remainder k when divided by the length, so the vertices are distinct
    // whatever is drawn. With length 5, k = 2 and a draw of 7 the entry is 37. A repeat would be
    // refused, and the result below is unwrapped without a test.
    for (std::size_t k = 0; k < cycle.size(); ++k) cycle[k] = random() % 1000 * cycle.size() + k;
    const Vertices first = CoverageFence::create(cycle)->vertices();
    // A cycle of length L has 2L readings: L starting points in each of two directions.
    for (int reflect = 0; reflect < 2; ++reflect) {
      for (std::size_t shift = 0; shift < cycle.size(); ++shift) {
        Vertices reading = cycle;
        if (reflect) std::reverse(reading.begin(), reading.end());
        std::rotate(reading.begin(), reading.begin() + static_cast<std::ptrdiff_t>(shift), reading.end());
        EXPECT_EQ(CoverageFence::create(reading)->vertices(), first);
      }
    }
    // Agreement alone would also hold for some other fixed reading. These two lines pin the start
    // to the smallest vertex and the direction to its smaller neighbour.
    EXPECT_EQ(first.front(), *std::min_element(cycle.begin(), cycle.end()));
    EXPECT_LT(first[1], first.back());
  }
}

// {1, 1} is both too short and repeating, and it is the length that gets reported.
TEST(FenceForm, RefusesShortAndRepeatingCyclesInOrder) {
  EXPECT_EQ(error_message(CoverageFence::create({5, 7})), "coverage fence requires at least three vertices");
  EXPECT_EQ(error_message(CoverageFence::create({1, 1})), "coverage fence requires at least three vertices");
  EXPECT_EQ(error_message(CoverageFence::create({1, 2, 1})), "coverage fence repeats a vertex");
}

// --- the radii ---

struct RadiiCase {
  std::string name;
  double broadcast;
  double sensing;
  // The expected error text, or the accepted string where creation must succeed.
  std::string message;
};

class Radii : public testing::TestWithParam<RadiiCase> {};

TEST_P(Radii, FollowTheExactRule) {
  const RadiiCase& c = GetParam();
  EXPECT_EQ(error_message(PlanarCoverageModel::create(c.broadcast, c.sensing)), c.message);
}

const std::string radii_bad = "coverage radii must be finite and positive";
const std::string radii_rule = "coverage radii violate 3 * sensing_radius^2 >= broadcast_radius^2";
const std::string accepted(kyven::testing_support::succeeded);

// Radii 2.0 and 1.0 break the rule because 3 < 4. The squares of 1e-300 and 1e300 lie outside the
// range of a double, so the tiny and huge rows ask for the right answer where plain squaring loses
// the values. bad_before_rule pairs a NaN with a tiny sensing radius and must report the NaN.
INSTANTIATE_TEST_SUITE_P(
    Table, Radii,
    testing::Values(RadiiCase{"zero_broadcast", 0.0, 1.0, radii_bad},
                    RadiiCase{"negative_sensing", 1.0, -1.0, radii_bad},
                    RadiiCase{"infinite_broadcast", inf, 1.0, radii_bad},
                    RadiiCase{"nan_sensing", 1.0, nan, radii_bad},
                    RadiiCase{"bad_before_rule", nan, 0.0001, radii_bad},
                    RadiiCase{"sensing_far_too_small", 2.0, 1.0, radii_rule},
                    RadiiCase{"sensing_equal_broadcast", 1.0, 1.0, accepted},
                    RadiiCase{"tiny_radii", 1e-300, 1e-300, accepted},
                    RadiiCase{"huge_radii", 1e300, 1e300, accepted}),
    CaseName{});

TEST(Radii, TheNearestFloatToTheRootOfThreeIsRefusedThoughFloatsAccept) {
  // This double lies just below the true root of 3, so in exact arithmetic 3 s^2 < 9 and the rule
  // fails. The next float up is above the root and passes.
  const double s = std::sqrt(3.0);
  // The float comparison rounds 3 s^2 up to 9.
  ASSERT_GE(3.0 * s * s, 9.0);
  EXPECT_EQ(error_message(PlanarCoverageModel::create(3.0, s)), radii_rule);
  EXPECT_TRUE(PlanarCoverageModel::create(3.0, std::nextafter(s, 2.0)).has_value());
}

// Whether 3 s^2 >= b^2 for positive finite floats, in integers: each float is
// m 2^e with a 53-bit m.
bool rule_in_integers(double b, double s) {
  int eb = 0;
  int es = 0;
  // frexp gives a fraction in [0.5, 1) and the scaling by 2^53 turns it into a whole number below
  // 2^53, so the casts lose nothing.
  const auto mb = static_cast<unsigned __int128>(std::ldexp(std::frexp(b, &eb), 53));
  const auto ms = static_cast<unsigned __int128>(std::ldexp(std::frexp(s, &es), 53));
  // Only the difference of the exponents matters, doubled by the squares. The side with the larger
  // exponent is shifted left, so no bit is dropped. For b = 2 and s = 1 both mantissas are 2^52
  // and the exponents are 2 and 1. The shift is -2, which compares 3 * 2^104 with 4 * 2^104 and
  // gives false.
  const int shift = 2 * (es - eb);
  // This product stays below 2^108, which leaves 20 spare bits. The callers keep b / s close to
  // the root of 3, so the shift is 0 or -2. Radii many powers of two apart would overflow the 128
  // bits, so this helper is not meant for the tiny or huge range.
  unsigned __int128 left = 3 * ms * ms;
  unsigned __int128 right = mb * mb;
  if (shift > 0) left <<= shift;
  if (shift < 0) right <<= -shift;
  return left >= right;
}

TEST(Radii, AgreeWithIntegerArithmeticNearTheBoundary) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> scale(0.5, 4.0);
  int accepted_count = 0;
  for (int round = 0; round < 4000; ++round) {
    const double b = scale(random);
    // Starts at the rounded boundary and moves zero to four floats away, down in odd rounds and up
    // in even ones. That is where a rounding slip would change the answer.
    double s = b / std::sqrt(3.0);
    for (int step = round % 5; step > 0; --step) s = std::nextafter(s, round % 2 ? 0.0 : inf);
    const bool expected = rule_in_integers(b, s);
    accepted_count += expected;
    EXPECT_EQ(PlanarCoverageModel::create(b, s).has_value(), expected) << b << " " << s;
  }
  // Both sides of the boundary are met.
  EXPECT_GT(accepted_count, 400);
  EXPECT_LT(accepted_count, 3600);
}

// No two floats meet 3 s^2 = b^2 (b / s would be the irrational root of
// 3), so the boundary is the first float s above b / sqrt 3: it passes and
// the float below it does not.
TEST(Radii, TheFirstFloatAboveTheBoundaryPasses) {
  const double b = 1.0;
  // The quotient may round to either side of the boundary. The loop only walks upwards, so the
  // last expectation relies on the start being no higher than the first float that passes.
  double s = 1.0 / std::sqrt(3.0);
  while (!rule_in_integers(b, s)) s = std::nextafter(s, inf);
  EXPECT_TRUE(PlanarCoverageModel::create(b, s).has_value());
  EXPECT_EQ(error_message(PlanarCoverageModel::create(b, std::nextafter(s, 0.0))), radii_rule);
}

// --- the check's cases ---

struct CheckCase {
  std::string name;
  std::uint64_t n;
  std::vector<Triplet> triplets;
  Vertices active;
  Vertices fence;
  std::uint32_t p;
  // In order: the witness, the numbers of active vertices, active edges and triangles, and whether
  // the fence is covered. An uncovered case keeps its counts and has an empty witness.
  PlanarCoverageResult expected;
};

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, GivesItsWitnessAndCounts) {
  const CheckCase& c = GetParam();
  auto result = check(c.n, c.triplets, c.active, c.fence, c.p);
  ASSERT_TRUE(result.has_value()) << error_display(result);
  EXPECT_EQ(*result, c.expected);
}

// The boundary of (a, b, c) is [a, b] + [b, c] - [a, c]. In square_with_diagonal the edge [0, 2]
// takes -1 from (0, 1, 2) and +1 from (0, 2, 3), so it cancels and the four sides remain.
// inactive_centre expects 4 vertices although n is 5, because only active ones are counted.
INSTANTIATE_TEST_SUITE_P(
    Table, Check,
    testing::Values(
        CheckCase{"one_triangle", 3, triangle, {0, 1, 2}, {0, 1, 2}, 2, {{{0, 1, 2, 1}}, 3, 3, 1, true}},
        CheckCase{"one_triangle_mod_3", 3, triangle, {0, 1, 2}, {0, 1, 2}, 3, {{{0, 1, 2, 1}}, 3, 3, 1, true}},
        CheckCase{"one_triangle_backwards_mod_3", 3, triangle, {0, 1, 2}, {2, 1, 0}, 3,
                  {{{0, 1, 2, 1}}, 3, 3, 1, true}},
        CheckCase{"square_without_diagonal", 4, square, {0, 1, 2, 3}, {0, 1, 2, 3}, 2, {{}, 4, 4, 0, false}},
        CheckCase{"square_with_diagonal", 4, with(square, {0, 2, 1.0}), {0, 1, 2, 3}, {0, 1, 2, 3}, 2,
                  {{{0, 1, 2, 1}, {0, 2, 3, 1}}, 4, 5, 2, true}},
        // The edge at exactly the broadcast radius is active.
        CheckCase{"edge_at_the_radius", 4, with(square, {1, 3, 1.0}), {0, 1, 2, 3}, {0, 1, 2, 3}, 5,
                  {{{0, 1, 3, 1}, {1, 2, 3, 1}}, 4, 5, 2, true}},
        CheckCase{"edge_beyond_the_radius", 4, with(square, {1, 3, std::nextafter(1.0, 2.0)}), {0, 1, 2, 3},
                  {0, 1, 2, 3}, 2, {{}, 4, 4, 0, false}},
        // The fence reads (0, 1, 2) whichever way it is given, and an edge
        // outside every triangle changes nothing.
        CheckCase{"pendant_edge", 4, with(triangle, {2, 3, 1.0}), {0, 1, 2, 3}, {0, 2, 1}, 3,
                  {{{0, 1, 2, 1}}, 4, 4, 1, true}},
        // A cone over the square: the side (0, 3) runs against the fence's
        // direction, so its triangle takes -1 = 2 over Z/3.
        CheckCase{"cone_mod_3", 5,
                  {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 4, 1}, {1, 4, 1}, {2, 4, 1}, {3, 4, 1}},
                  {0, 1, 2, 3, 4}, {0, 3, 2, 1}, 3,
                  {{{0, 1, 4, 1}, {0, 3, 4, 2}, {1, 2, 4, 1}, {2, 3, 4, 1}}, 5, 8, 4, true}},
        // An inactive vertex takes its edges and triangles along.
        CheckCase{"inactive_centre", 5,
                  {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 4, 1}, {1, 4, 1}, {2, 4, 1}, {3, 4, 1}},
                  {0, 1, 2, 3}, {0, 1, 2, 3}, 2, {{}, 4, 4, 0, false}}),
    CaseName{});

// --- refusals, in their order ---

struct RefusalCase {
  std::string name;
  std::uint64_t n;
  std::vector<Triplet> triplets;
  Vertices active;
  Vertices fence;
  std::uint32_t p;
  double broadcast;
  double sensing;
  CoverageLimits bounds;
  // The whole display text with the kind of error in front, so a changed kind fails the case just
  // as changed wording does.
  std::string display;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysTheFirstFailedCheck) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(error_display(check(c.n, c.triplets, c.active, c.fence, c.p, c.broadcast, c.sensing, c.bounds)),
            c.display);
}

std::string input(std::string message) { return "invalid input: " + message; }
// These three bounds sit just under what their cases need: the triangle has 3 edges, and the
// square with a diagonal has 2 triangles and 15 entries.
const CoverageLimits tight_edges{.max_edges = 2};
const CoverageLimits tight_triangles{.max_triangles = 1};
const CoverageLimits tight_entries{.max_entries = 14};
const CoverageLimits overflowing{.max_triangles = UINT64_MAX};
// Above the default vertex limit but below the 4294967295 points a sparse matrix can hold, so the
// coverage limit is what refuses it and not the matrix.
const std::uint64_t far = 100000000;

// Rows with several faults expect only the earliest, which fixes the order: triplets, fence,
// radii, modulus, vertex limit. graph_before_fence, for one, also has a short fence, NaN radii and
// modulus 0. Later on, the edge limit comes before the fence's edges. Among the moduli 32767 is 7
// * 31 * 151, while 32771 is prime and is refused for its size.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    testing::Values(
        RefusalCase{"graph_before_fence", 3, {{0, 5, 1.0}}, {0, 1, 2}, {0, 1}, 0, nan, nan, limits,
                    input("triplet 0: vertex out of range (0, 5) for n = 3")},
        RefusalCase{"fence_before_radii", 3, triangle, {0, 1, 2}, {0, 1}, 0, nan, nan, limits,
                    input("coverage fence requires at least three vertices")},
        RefusalCase{"repeat_before_radii", 3, triangle, {0, 1, 2}, {0, 1, 0}, 0, nan, nan, limits,
                    input("coverage fence repeats a vertex")},
        RefusalCase{"radii_before_modulus", 3, triangle, {0, 1, 2}, {0, 1, 2}, 0, 1.0, 0.0, limits,
                    input(radii_bad)},
        RefusalCase{"rule_before_modulus", 3, triangle, {0, 1, 2}, {0, 1, 2}, 0, 2.0, 1.0, limits,
                    input(radii_rule)},
        RefusalCase{"modulus_0", 3, triangle, {0, 1, 2}, {0, 1, 2}, 0, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_1", 3, triangle, {0, 1, 2}, {0, 1, 2}, 1, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_4", 3, triangle, {0, 1, 2}, {0, 1, 2}, 4, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_9", 3, triangle, {0, 1, 2}, {0, 1, 2}, 9, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_32767", 3, triangle, {0, 1, 2}, {0, 1, 2}, 32767, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_32768", 3, triangle, {0, 1, 2}, {0, 1, 2}, 32768, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_32771", 3, triangle, {0, 1, 2}, {0, 1, 2}, 32771, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"modulus_before_empty_graph", 0, {}, {}, {0, 1, 2}, 4, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"empty_graph", 0, {}, {}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage graph exceeds its vertex limit or is empty")},
        RefusalCase{"graph_over_its_limit", 4, triangle, {0, 1, 2}, {0, 1, 2}, 2, 1, 1, {.max_vertices = 3},
                    input("coverage graph exceeds its vertex limit or is empty")},
        // Far above the limit nothing is built: the graph's own refusals
        // keep their place, then the fence's, the radii's, the modulus's.
        RefusalCase{"far_graph", far, {{0, 1, 1.0}}, {0, 1, 2}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage graph exceeds its vertex limit or is empty")},
        RefusalCase{"far_graph_bad_triplet", far, {{0, 0, 1.0}}, {0, 1, 2}, {0, 1}, 4, nan, 1, limits,
                    input("triplet 0: self-distance for vertex 0")},
        RefusalCase{"far_graph_bad_fence", far, {{0, 1, 1.0}}, {0, 1, 2}, {0, 1}, 4, nan, 1, limits,
                    input("coverage fence requires at least three vertices")},
        RefusalCase{"far_graph_bad_radii", far, {{0, 1, 1.0}}, {0, 1, 2}, {0, 1, 2}, 4, nan, 1, limits,
                    input(radii_bad)},
        RefusalCase{"far_graph_bad_modulus", far, {{0, 1, 1.0}}, {0, 1, 2}, {0, 1, 2}, 4, 1, 1, limits,
                    input("coverage modulus must be a supported prime")},
        RefusalCase{"beyond_the_sparse_matrix", 1ULL << 40, {}, {0, 1, 2}, {0, 1}, 4, nan, 1, limits,
                    input("sparse matrix holds at most 4294967295 points, got 1099511627776")},
        RefusalCase{"repeated_active", 3, triangle, {0, 2, 2}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage active vertices are not canonical")},
        RefusalCase{"descending_active", 3, triangle, {2, 0}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage active vertices are not canonical")},
        RefusalCase{"active_outside", 3, triangle, {0, 1, 2, 3}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage active vertices are not canonical")},
        RefusalCase{"empty_active", 3, triangle, {}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage fence contains an inactive vertex")},
        RefusalCase{"inactive_fence_vertex", 3, triangle, {0, 1}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage fence contains an inactive vertex")},
        RefusalCase{"edges_over_limit", 3, triangle, {0, 1, 2}, {0, 1, 2}, 2, 1, 1, tight_edges,
                    input("coverage active edges exceed their limit")},
        RefusalCase{"edges_before_fence_edges", 4, square, {0, 1, 2, 3}, {0, 2, 1, 3}, 2, 1, 1, tight_edges,
                    input("coverage active edges exceed their limit")},
        RefusalCase{"missing_fence_edge", 4, square, {0, 1, 2, 3}, {0, 2, 1, 3}, 2, 1, 1, limits,
                    input("coverage graph omits a consecutive fence edge")},
        RefusalCase{"closing_fence_edge_too_long", 4, with({{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, {0, 3, 1.5}),
                    {0, 1, 2, 3}, {0, 1, 2, 3}, 2, 1, 1, limits,
                    input("coverage graph omits a consecutive fence edge")},
        RefusalCase{"fence_edge_through_inactive", 4, square, {0, 1, 2}, {0, 1, 2}, 2, 1, 1, limits,
                    input("coverage graph omits a consecutive fence edge")},
        RefusalCase{"triangles_over_limit", 4, with(square, {0, 2, 1.0}), {0, 1, 2, 3}, {0, 1, 2, 3}, 2, 1, 1,
                    tight_triangles, input("coverage active triangles exceed their limit")},
        // 5 edges × 3 columns = 15 entries.
        RefusalCase{"entries_over_limit", 4, with(square, {0, 2, 1.0}), {0, 1, 2, 3}, {0, 1, 2, 3}, 2, 1, 1,
                    tight_entries, input("coverage linear system exceeds its entry limit")},
        RefusalCase{"entries_at_limit", 4, with(square, {0, 2, 1.0}), {0, 1, 2, 3}, {0, 1, 2, 3}, 2, 1, 1,
                    {.max_entries = 15}, accepted}),
    CaseName{});

// 2^32 * 2^32 is 2^64, one more than 64 bits can hold. 2^31 * 2^32 is 2^63, which fits even with
// one more column. The entry limit is at its maximum in these calls, so only the overflow can
// refuse.
TEST(Refusal, ASystemSizeBeyondSixtyFourBitsOverflows) {
  EXPECT_EQ(error_message(kyven::coverage::algebra::check_matrix_size(2, UINT64_MAX, UINT64_MAX)),
            "coverage linear-system size overflows");
  EXPECT_EQ(error_message(kyven::coverage::algebra::check_matrix_size(1ULL << 32, 1ULL << 32, UINT64_MAX)),
            "coverage linear-system size overflows");
  EXPECT_EQ(error_message(kyven::coverage::algebra::check_matrix_size(1ULL << 31, 1ULL << 32, UINT64_MAX)),
            accepted);
}

// 32749 is the largest prime below 2^15; the next prime, 32771, is in the refusal table.
TEST(Check, TheLargestPrimeBelowTheBoundIsAccepted) {
  EXPECT_TRUE(check(3, triangle, {0, 1, 2}, {0, 1, 2}, 32749).has_value());
  // The star applies to the iterator, so this reads the first witness term. The rotated fence is
  // canonically (0, 1, 2), which gives the coefficient 1.
  EXPECT_EQ(*check(3, triangle, {0, 1, 2}, {2, 0, 1}, 32749)->witness.begin(), (WitnessTerm{0, 1, 2, 1}));
}

// --- brute force: every chain of a tiny complex ---

// Whether some chain of the triangles has the fence as its boundary, trying
// all p^T of them.
bool some_chain_bounds(const ReferenceComplex& complex, const Vertices& fence, std::uint64_t p) {
  const dense_zp::Vector target = reference_fence(complex, fence, p);
  const std::size_t count = complex.triangles.size();
  // One coefficient from 0 to p - 1 for each triangle, counted up like the digits of a number in
  // base p. The first chain tried is the empty one.
  std::vector<std::uint64_t> digits(count, 0);
  while (true) {
    std::vector<WitnessTerm> chain;
    for (std::size_t t = 0; t < count; ++t) {
      // A zero digit leaves the triangle out, so the chain holds nonzero coefficients only.
      if (digits[t] != 0) {
        const auto [a, b, c] = complex.triangles[t];
        chain.push_back({a, b, c, static_cast<std::uint32_t>(digits[t])});
      }
    }
    if (boundary_of(complex, chain, p) == target) return true;
    // Adds one with carry: a digit that reaches p returns to 0 and the next one steps up. With p =
    // 3, (2, 0) becomes (0, 1). When the carry runs off the end, the chains are exhausted. Without
    // triangles that happens right after the empty chain.
    std::size_t k = 0;
    while (k < count && ++digits[k] == p) digits[k++] = 0;
    if (k == count) return false;
  }
}

TEST(BruteForce, DecidesCoverageAsEveryChainDoes) {
  std::mt19937_64 random(5);
  int covered = 0;
  int uncovered = 0;
  for (int round = 0; round < 120; ++round) {
    // Six to seven vertices, a fence of the first four or five, random chords.
    const std::uint64_t n = 6 + round % 2;
    // Grows together with n, so two vertices lie off the fence in either kind of round.
    const std::uint64_t fence_size = 4 + round % 2;
    Vertices fence;
    for (std::uint64_t v = 0; v < fence_size; ++v) fence.push_back(v);
    // Vertex 0 stays in front and the others are shuffled, so the fence's edges differ between
    // rounds.
    std::shuffle(fence.begin() + 1, fence.end(), random);
    // The check reads the fence in its canonical direction.
    const Vertices canonical = CoverageFence::create(fence)->vertices();
    std::vector<Triplet> triplets;
    // Holds an edge once, with its smaller vertex first. The fence's own edges go in before the
    // random ones, because the check would refuse a graph that lacks one instead of deciding
    // coverage.
    std::set<std::pair<std::uint64_t, std::uint64_t>> have;
    for (std::size_t k = 0; k < fence.size(); ++k) {
      const std::uint64_t s = fence[k];
      const std::uint64_t t = fence[(k + 1) % fence.size()];
      have.insert({std::min(s, t), std::max(s, t)});
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        // A pair that is not a fence edge becomes an edge with a chance of one in three.
        if (!have.contains({i, j}) && random() % 3 == 0) have.insert({i, j});
      }
    }
    for (const auto& [i, j] : have) triplets.push_back({i, j, 1.0});
    const auto graph = *SparseDistanceMatrix::from_triplets(n, triplets);
    const Vertices active = every_vertex(n);
    // Seven vertices have at most 35 triangles, so the cap of 1000 cannot cut the reference short.
    const ReferenceComplex complex = reference_complex(graph, active, 1.0, 1000);
    // Keeps the search small: eight triangles over Z/5 already give 5^8 = 390625 chains.
    if (complex.triangles.size() > 8) continue;
    for (std::uint32_t p : {2U, 3U, 5U}) {
      auto result = check(n, triplets, active, fence, p);
      ASSERT_TRUE(result.has_value()) << error_display(result);
      const bool expected = some_chain_bounds(complex, canonical, p);
      EXPECT_EQ(result->covered, expected) << "round " << round << " p " << p;
      EXPECT_EQ(result->triangle_count, complex.triangles.size());
      // Several chains can share one boundary, so the witness is judged by its boundary and not
      // against a particular chain.
      if (result->covered) {
        EXPECT_EQ(boundary_of(complex, result->witness, p), reference_fence(complex, canonical, p));
      } else {
        EXPECT_TRUE(result->witness.empty());
      }
      (result->covered ? covered : uncovered) += 1;
    }
  }
  // Both answers must have turned up often enough, or the agreement above would prove little.
  EXPECT_GT(covered, 20);
  EXPECT_GT(uncovered, 20);
}

// --- the dense reference on larger networks ---

struct NetworkCase {
  std::string name;
  std::uint64_t side;
  // Passed to active_without at the middle of the grid. At 0.0 the fence must be covered; at 1.7
  // and 2.5 it must not.
  double hole;
  std::uint32_t p;
  std::uint64_t seed;
};

class DenseReference : public testing::TestWithParam<NetworkCase> {};

TEST_P(DenseReference, GivesTheSameWitness) {
  const NetworkCase& c = GetParam();
  // Within 1.8 every unit cell holds both diagonals, so only the hole can
  // leave the fence unbounded.
  const Network network = jittered_grid(c.side, 0.1, 1.8, c.seed);
  // The midpoint of 0 to side - 1: 3 for side 7, and 4.5 for side 10.
  const double middle = static_cast<double>(c.side - 1) / 2;
  const Vertices active = network.active_without(middle, middle, c.hole);
  const SparseDistanceMatrix graph = network.graph();
  const ReferenceComplex complex = reference_complex(graph, active, 1.8, 1000000);
  const CoverageFence fence = *CoverageFence::create(network.fence);
  // The radii meet the rule, since 3 * 1.1^2 = 3.63 and 1.8^2 = 3.24.
  auto result = evaluate_planar_coverage(graph, active, fence, c.p, 1.8, 1.1, limits);
  ASSERT_TRUE(result.has_value()) << error_display(result);
  EXPECT_EQ(result->active_edge_count, complex.edges.size());
  EXPECT_EQ(result->triangle_count, complex.triangles.size());
  // Empty when no chain bounds the fence. It takes the fence's canonical vertices, as the
  // evaluated check does, so that the signs agree.
  const auto expected = reference_witness(complex, fence.vertices(), c.p);
  EXPECT_EQ(result->covered, expected.has_value());
  // A second judge that does not depend on the reference: the table's hole size alone says which
  // answer is due.
  EXPECT_EQ(result->covered, c.hole < 0.5);
  if (expected) {
    // Compares term by term, which is stricter than the brute force test: where several chains
    // bound the fence, both solvers must pick the same one.
    EXPECT_EQ(result->witness, *expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DenseReference,
                         testing::Values(NetworkCase{"n49_mod2", 7, 0.0, 2, 1},
                                         NetworkCase{"n49_hole_mod3", 7, 1.7, 3, 2},
                                         NetworkCase{"n100_mod3", 10, 0.0, 3, 3},
                                         NetworkCase{"n121_hole_mod2", 11, 1.7, 2, 4},
                                         NetworkCase{"n196_mod5", 14, 0.0, 5, 5},
                                         NetworkCase{"n289_mod2", 17, 0.0, 2, 6},
                                         NetworkCase{"n289_hole_mod7", 17, 2.5, 7, 7}),
                         CaseName{});

// --- the triangle enumeration against every pair of active vertices ---

TEST(Triangles, TheSortedAdjacencyFindsThePairwiseTrianglesAndRefusesAtTheSamePlace) {
  std::mt19937_64 random(9);
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t n = 12 + round;
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        // Distances are 0, 1, 2 or 3 against a radius of 2.0, so the graph has edges inside the
        // radius, exactly on it and beyond it.
        if (random() % 3 == 0) triplets.push_back({i, j, static_cast<double>(random() % 4)});
      }
    }
    const auto graph = *SparseDistanceMatrix::from_triplets(n, triplets);
    Vertices active;
    for (std::uint64_t v = 0; v < n; ++v) {
      // Drops about one vertex in five, so edges with an inactive end must be left out.
      if (random() % 5 != 0) active.push_back(v);
    }
    const ReferenceComplex all = reference_complex(graph, active, 2.0, 1000000);
    // An ample cap, one that equals the number of triangles and must still pass, and one of half
    // that number, which is exceeded as soon as there is a triangle.
    for (std::uint64_t cap : {std::uint64_t{1000000}, all.triangles.size(), all.triangles.size() / 2}) {
      const CoverageLimits bounds{.max_triangles = cap};
      // The reference runs under the same cap, so its over_limit flag says whether the enumeration
      // has to refuse.
      const ReferenceComplex expected = reference_complex(graph, active, 2.0, cap);
      auto edges = active_edges(graph, active, 2.0, bounds);
      ASSERT_TRUE(edges.has_value());
      // The sizes are asserted first because the loop indexes both lists by the same position.
      // Equal entries at equal positions also fix the order of the edges.
      ASSERT_EQ(edges->pairs.size(), expected.edges.size());
      for (std::size_t e = 0; e < expected.edges.size(); ++e) {
        EXPECT_EQ(edges->pairs[e].u, expected.edges[e].first);
        EXPECT_EQ(edges->pairs[e].v, expected.edges[e].second);
      }
      auto triangles = active_triangles(*edges, bounds);
      if (expected.over_limit) {
        EXPECT_EQ(error_message(triangles), "coverage active triangles exceed their limit");
        continue;
      }
      ASSERT_TRUE(triangles.has_value());
      ASSERT_EQ(triangles->size(), expected.triangles.size());
      for (std::size_t t = 0; t < triangles->size(); ++t) {
        // A found triangle stores positions in the edge list and not vertices. Looking its three
        // edges up must give the pairs of the reference triangle at the same place, so the order
        // of the triangles is tested as well.
        const auto& found = (*triangles)[t];
        const auto [a, b, c] = expected.triangles[t];
        EXPECT_EQ(edges->pairs[found.ab], (kyven::coverage::CoverageEdge{a, b}));
        EXPECT_EQ(edges->pairs[found.ac], (kyven::coverage::CoverageEdge{a, c}));
        EXPECT_EQ(edges->pairs[found.bc], (kyven::coverage::CoverageEdge{b, c}));
      }
    }
  }
}

// --- stops and memory ---

TEST(Stops, ATokenStoppingAtAnyPollEndsTheCheck) {
  const Network network = jittered_grid(12, 0.2, 1.5, 8);
  const SparseDistanceMatrix graph = network.graph();
  const Vertices active = every_vertex(network.n);
  const CoverageFence fence = *CoverageFence::create(network.fence);
  // The run without this test's token, which the run that outlasts its token must reproduce.
  const auto expected = evaluate_planar_coverage(graph, active, fence, 3, 1.5, 1.0, limits);
  ASSERT_TRUE(expected.has_value());
  std::uint64_t stops = 0;
  // Has no upper bound of its own: it ends at the first run that finishes before its poll number
  // stop_at. Until then a further run is stopped one poll later than the one before.
  for (std::uint64_t stop_at = 1;; ++stop_at) {
    std::uint64_t calls = 0;
    // Says stop at exactly one call, the one numbered stop_at, and not at later ones. A check that
    // ignored that answer and went on would finish early, and the count of stops below would fall
    // short.
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    // Declared after the token it points to, so it is destroyed first.
    kyven::core::cancel::Scope scope(&token);
    auto result = evaluate_planar_coverage(graph, active, fence, 3, 1.5, 1.0, limits);
    if (result.has_value()) {
      EXPECT_EQ(*result, *expected);
      break;
    }
    // The stop must surface as the interruption error itself, not as a refusal or a partial
    // result.
    EXPECT_EQ(result.error(), kyven::core::cancel::interrupted());
    ++stops;
  }
  // The edges, the triangles and the elimination each poll.
  EXPECT_GE(stops, 3u);
}

TEST(Memory, EveryAllocationOfACheckMayFail) {
  // A square with a fifth vertex joined to its corners. The fence is covered, so a full run passes
  // through the edges, the triangles and the solving of the system.
  const std::vector<Triplet> cone{{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1},
                                  {0, 4, 1}, {1, 4, 1}, {2, 4, 1}, {3, 4, 1}};
  // Starts as an error, so the assertion below also shows that a run has replaced it.
  kyven::Result<PlanarCoverageResult> last = std::unexpected(Error::io("not run"));
  // The lambda overwrites the result on each run. What remains is the outcome of the last one,
  // which must have succeeded with the fence covered.
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation(
      [&] { last = check(5, cone, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, 3); });
  EXPECT_GT(allocations, 10u);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->covered);
}

}  // namespace
}  // namespace check_cases
