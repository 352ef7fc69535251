/*
 * Checks the portfolio selection functions: the rule that picks the winning score vector, the
 * validation of a request, the early refusal by byte limit, and the scoring of a graph. The first
 * three are table driven, with a case struct feeding one parameterized body. Refusals are compared
 * as whole display strings, so a case pins which check fires first as well as the fact that one
 * fires. Graph scores are held against an independent brute-force count on random graphs and
 * against values worked out by hand.
 */
#include "collapse/portfolio/selection.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "collapse/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

namespace selection = kyven::collapse::portfolio::selection;
using kyven::collapse::portfolio::model::PortfolioArtifactLimits;
using kyven::collapse::portfolio::model::PortfolioCandidate;
using kyven::collapse::portfolio::model::PortfolioLimits;
using kyven::collapse::portfolio::model::PortfolioScore;
using kyven::collapse::portfolio::model::Score;
using kyven::collapse::fixtures::graph;
using kyven::core::model::CollapseObjective;

using kyven::testing_support::u64_max;

// Success maps to the empty string, so a single EXPECT_EQ covers both outcomes and an empty
// expected message means that the call must succeed. Overload resolution prefers this function to
// the template below for Result<void>.
std::string message_of(const kyven::Result<void>& result) {
  return result ? std::string() : result.error().display();
}

// The value is dropped, so a caller that cares about it has to inspect the result itself.
template <class T>
std::string message_of(const kyven::Result<T>& result) {
  return result ? std::string() : result.error().display();
}

// --- selection rule ---

struct SelectionCase {
  const char* name;
  std::vector<Score> scores;
  // Index into scores, not a score value.
  std::uint64_t selected;
};

class SelectionRuleTest : public testing::TestWithParam<SelectionCase> {};

// Vectors are compared from the last element towards the first, the first difference decides, and
// a full tie keeps the lower index. For {10, 5} and {8, 6} the last elements 5 < 6 settle it, so
// index 0 wins although 8 < 10.
TEST_P(SelectionRuleTest, PicksTheSmallestFromTheLastElement) {
  EXPECT_EQ(selection::select(GetParam().scores), GetParam().selected);
}

// In OnlyStrictlySmallerReplaces the 5 at index 1 replaces the 9, the equal 5 at index 2 changes
// nothing and 6 is larger, so the answer is 1. A comparison with <= would give 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionRuleTest,
    testing::Values(
        SelectionCase{"OneCandidate", {{7, 3}}, 0},
        // Triangles are compared before edges.
        SelectionCase{"TrianglesBeforeEdges", {{10, 5}, {8, 6}}, 0},
        SelectionCase{"FewerTrianglesWin", {{8, 6}, {10, 5}}, 1},
        SelectionCase{"TieKeepsTheEarlier", {{4, 2}, {4, 2}, {4, 2}}, 0},
        SelectionCase{"OnlyStrictlySmallerReplaces", {{9}, {5}, {5}, {6}}, 1},
        SelectionCase{"EdgesDecideOnEqualTriangles", {{9, 1}, {8, 1}}, 1},
        // Compared from the end: [3, 2, 1] against [3, 2], which runs out.
        SelectionCase{"ShorterListIsSmaller", {{1, 2, 3}, {2, 3}}, 1}),
    kyven::testing_support::CaseName());

// --- the request ---

struct RequestCase {
  const char* name;
  std::vector<PortfolioCandidate> candidates;
  PortfolioScore score;
  PortfolioLimits limits;
  std::string message;  // empty: accepted
};

class ValidateRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ValidateRequestTest, RefusesInOrder) {
  const auto& c = GetParam();
  // The table holds only the text after the common prefix. An empty message has to stay empty,
  // since adding the prefix would turn an accepted case into an expected refusal.
  const std::string message =
      c.message.empty() ? c.message : "invalid input: collapse portfolio: " + c.message;
  EXPECT_EQ(message_of(selection::validate_request(c.candidates, c.score, c.limits)), message);
}

const PortfolioCandidate serial_candidate = PortfolioCandidate::serial();
const PortfolioCandidate h1 = PortfolioCandidate::adaptive(CollapseObjective::H1, std::nullopt);
// The first number caps the candidates and the second the score dimension, as the rows that lower
// them show: {1, 2, 100} refuses two candidates, while {16, 0, 100} still takes an edges score.
const PortfolioLimits roomy{16, 2, 100};
const std::string count_message = "candidate count is zero or exceeds the portfolio limit";
const std::string dimension_message = "portfolio homology dimension exceeds its limit";
// Also used by the admission table further down, which adds the prefix itself.
const std::string worker_message = "rounds candidate needs at least one worker";
const std::string duplicate_message = "portfolio contains a duplicate candidate";

// Rows that break two rules pin the order: count, dimension, then the candidates in list order,
// each checked for workers before it is compared with earlier ones. Two serials followed by
// rounds(0) report the duplicate, because the second candidate fails before the third is reached;
// two rounds(0) report the workers at the first. Parameters are part of equality: rounds(1)
// differs from rounds(2), and H1 without a limit differs from H1 with limit 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateRequestTest,
    testing::Values(
        RequestCase{"ThreeSchedules",
                    {serial_candidate, PortfolioCandidate::rounds(4), h1},
                    PortfolioScore::columns(1),
                    roomy,
                    ""},
        RequestCase{"NoCandidate", {}, PortfolioScore::edges(), roomy, count_message},
        RequestCase{"AboveTheCandidateLimit",
                    {serial_candidate, h1},
                    PortfolioScore::edges(),
                    {1, 2, 100},
                    count_message},
        RequestCase{"ColumnsAtTheDimensionLimit", {serial_candidate}, PortfolioScore::columns(2), roomy, ""},
        RequestCase{"ColumnsAboveTheDimensionLimit",
                    {serial_candidate},
                    PortfolioScore::columns(3),
                    roomy,
                    dimension_message},
        RequestCase{"EdgesHaveNoDimension", {serial_candidate}, PortfolioScore::edges(), {16, 0, 100}, ""},
        RequestCase{"CountBeforeDimension",
                    {},
                    PortfolioScore::columns(3),
                    roomy,
                    count_message},
        RequestCase{"DimensionBeforeWorkers",
                    {PortfolioCandidate::rounds(0)},
                    PortfolioScore::columns(3),
                    roomy,
                    dimension_message},
        RequestCase{"RoundsWithoutWorkers",
                    {serial_candidate, PortfolioCandidate::rounds(0)},
                    PortfolioScore::edges(),
                    roomy,
                    worker_message},
        RequestCase{"RepeatedSerial", {serial_candidate, h1, serial_candidate}, PortfolioScore::edges(), roomy,
                    duplicate_message},
        RequestCase{"DuplicateBeforeALaterIdleRounds",
                    {serial_candidate, serial_candidate, PortfolioCandidate::rounds(0)},
                    PortfolioScore::edges(),
                    roomy,
                    duplicate_message},
        RequestCase{"IdleRoundsBeforeItsRepeat",
                    {PortfolioCandidate::rounds(0), PortfolioCandidate::rounds(0)},
                    PortfolioScore::edges(),
                    roomy,
                    worker_message},
        RequestCase{"RoundsWithOtherWorkerCounts",
                    {PortfolioCandidate::rounds(1), PortfolioCandidate::rounds(2)},
                    PortfolioScore::edges(),
                    roomy,
                    ""},
        RequestCase{"RepeatedRounds",
                    {PortfolioCandidate::rounds(2), PortfolioCandidate::rounds(2)},
                    PortfolioScore::edges(),
                    roomy,
                    duplicate_message},
        RequestCase{"AdaptiveSameObjectiveNoLimit", {h1, h1}, PortfolioScore::edges(), roomy,
                    duplicate_message},
        RequestCase{"AdaptiveWithAndWithoutLimit",
                    {h1, PortfolioCandidate::adaptive(CollapseObjective::H1, 100)},
                    PortfolioScore::edges(),
                    roomy,
                    ""},
        RequestCase{"AdaptiveSameLimit",
                    {PortfolioCandidate::adaptive(CollapseObjective::H1, 100),
                     PortfolioCandidate::adaptive(CollapseObjective::H1, 100)},
                    PortfolioScore::edges(),
                    roomy,
                    duplicate_message},
        RequestCase{"AdaptiveOtherObjective",
                    {h1, PortfolioCandidate::adaptive(CollapseObjective::H2, std::nullopt)},
                    PortfolioScore::edges(),
                    roomy,
                    ""}),
    kyven::testing_support::CaseName());

// --- the early refusal of score vectors larger than the artifact may be ---

struct AdmitCase {
  const char* name;
  std::vector<PortfolioCandidate> candidates;
  PortfolioScore score;
  // Full text with its prefix, unlike the message in RequestCase.
  std::string message;
};

class AdmitRequestTest : public testing::TestWithParam<AdmitCase> {};

// Three candidates of 8 x (d + 1) bytes each fit 2400 bytes up to d = 99.
TEST_P(AdmitRequestTest, RefusesScoresBeyondTheByteLimit) {
  const auto& c = GetParam();
  // The dimension limit is the largest possible, so the dimension check cannot fire and hide the
  // byte limit.
  const PortfolioLimits limits{16, u64_max, 100};
  // The limit is inclusive: d = 99 needs exactly 3 x 8 x 100 = 2400 bytes and passes, d = 100
  // needs 2424 and fails.
  const PortfolioArtifactLimits artifact_limits{2400, 16, {}};
  EXPECT_EQ(message_of(selection::admit_request(c.candidates, c.score, limits, artifact_limits)),
            c.message);
}

// The three are distinct and the rounds candidate has workers, so the request itself is valid and
// only the byte limit can refuse it.
const std::vector<PortfolioCandidate> three_selected{serial_candidate, PortfolioCandidate::rounds(2), h1};
const std::string too_large = "invalid input: collapse portfolio: portfolio exceeds its byte limit";

// A single candidate has all 2400 bytes to itself: 8 x 300 fits at d = 299, 8 x 301 = 2408 does
// not. For d = u64_max a wrapped d + 1 would be 0 and seem to fit, yet a refusal is expected. The
// last row breaks both rules and must report the missing workers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmitRequestTest,
    testing::Values(AdmitCase{"LargestDimensionThatFits", three_selected, PortfolioScore::columns(99), ""},
                    AdmitCase{"NextDimension", three_selected, PortfolioScore::columns(100), too_large},
                    AdmitCase{"OneCandidateFitsMore", {serial_candidate}, PortfolioScore::columns(299), ""},
                    AdmitCase{"OneCandidateNextDimension",
                              {serial_candidate},
                              PortfolioScore::columns(300),
                              too_large},
                    // d + 1 wraps.
                    AdmitCase{"LargestDimension", three_selected, PortfolioScore::columns(u64_max),
                              too_large},
                    // d + 1 holds, 8 x (d + 1) wraps.
                    AdmitCase{"EightTimesWraps", {serial_candidate}, PortfolioScore::columns(u64_max - 1),
                              too_large},
                    AdmitCase{"EdgesNeverTooLarge", three_selected, PortfolioScore::edges(), ""},
                    AdmitCase{"RequestChecksFirst",
                              {PortfolioCandidate::rounds(0)},
                              PortfolioScore::columns(u64_max),
                              "invalid input: collapse portfolio: " + worker_message}),
    kyven::testing_support::CaseName());

// --- scores ---

// Every vertex subset of 2 to d + 2 vertices that is a clique, by size.
Score brute_force_cliques(const kyven::distances::SparseDistanceMatrix& g, std::uint64_t d) {
  // Entry k counts the cliques of k + 2 vertices: edges at 0, triangles at 1.
  Score counts(d + 1, 0);
  const std::uint64_t n = g.n;
  // Each mask is one vertex subset, bit i standing for vertex i. The shift needs n below 64 and
  // the work doubles with each vertex; the caller stays at n = 12 or less, which is at most 4095
  // subsets.
  for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << n); ++mask) {
    const auto size = static_cast<std::uint64_t>(std::popcount(mask));
    // Skipping single vertices keeps size - 2 from wrapping below, and the upper bound keeps that
    // index at d or less, inside the vector.
    if (size < 2 || size > d + 2) {
      continue;
    }
    bool clique = true;
    for (std::uint64_t i = 0; i < n && clique; ++i) {
      for (std::uint64_t j = i + 1; j < n && clique; ++j) {
        // One pair inside the subset without a finite distance rules the clique out, and the flag
        // then ends both loops.
        if ((mask >> i & 1) && (mask >> j & 1) && !std::isfinite(g.get(i, j))) {
          clique = false;
        }
      }
    }
    counts[size - 2] += clique ? 1 : 0;
  }
  return counts;
}

std::uint64_t total(const Score& score) {
  std::uint64_t sum = 0;
  for (std::uint64_t count : score) {
    sum += count;
  }
  return sum;
}

TEST(ScoreGraphTest, CliqueCountsEqualABruteForceCount) {
  std::mt19937_64 random(29);
  for (int trial = 0; trial < 40; ++trial) {
    // n runs through 4 to 12 and the third argument below through 0.3 to 0.8. The pair repeats
    // every 18 trials, so each of those 18 pairs comes up at least twice in 40.
    const std::uint64_t n = 4 + trial % 9;
    const auto g = kyven::collapse::fixtures::random_graph(random, n, 0.3 + 0.1 * (trial % 6), 3);
    for (std::uint64_t d : {0, 1, 2, 4}) {
      auto scored = selection::score_graph(g, PortfolioScore::columns(d), u64_max);
      ASSERT_TRUE(scored.has_value()) << scored.error().display();
      const Score expected = brute_force_cliques(g, d);
      EXPECT_EQ(*scored, expected) << "trial " << trial << ", d " << d;
      // Exactly max_cliques cliques pass; one fewer allowed fails.
      const std::uint64_t cliques = total(expected);
      EXPECT_TRUE(selection::score_graph(g, PortfolioScore::columns(d), cliques).has_value());
      // With no cliques, cliques - 1 would wrap to u64_max, a limit that refuses nothing.
      if (cliques > 0) {
        EXPECT_EQ(message_of(selection::score_graph(g, PortfolioScore::columns(d), cliques - 1)),
                  "invalid input: collapse portfolio: portfolio clique count exceeds its "
                  "candidate limit");
      }
    }
    // An edges score is not held to the clique limit: 0 is accepted however many edges there are.
    auto edges = selection::score_graph(g, PortfolioScore::edges(), 0);
    ASSERT_TRUE(edges.has_value());
    // Braces make a vector of one element; parentheses would make edge_count() zeros.
    EXPECT_EQ(*edges, Score{g.edge_count()});
  }
}

TEST(ScoreGraphTest, GraphWithoutEdges) {
  const auto g = graph(5, {});
  EXPECT_EQ(*selection::score_graph(g, PortfolioScore::edges(), 0), Score{0});
  // Parentheses here, for four zeros: the length is d + 1 even when the graph has nothing to
  // count.
  EXPECT_EQ(*selection::score_graph(g, PortfolioScore::columns(3), 0), Score(4, 0));
}

// A complete graph on 6 vertices: C(6, k) cliques of k vertices.
TEST(ScoreGraphTest, CompleteGraph) {
  std::vector<kyven::distances::Triplet> triplets;
  for (std::uint64_t i = 0; i < 6; ++i) {
    for (std::uint64_t j = i + 1; j < 6; ++j) {
      triplets.push_back({i, j, 1.0});
    }
  }
  const auto g = graph(6, triplets);
  // The values run from C(6, 2) = 15 to C(6, 6) = 1. The last entry asks for 7 vertices out of 6
  // and is 0.
  EXPECT_EQ(*selection::score_graph(g, PortfolioScore::columns(5), u64_max),
            (Score{15, 20, 15, 6, 1, 0}));
  // The limit is met exactly by 15 + 20 = 35. Larger cliques must not count towards it, since all
  // sizes together make 57.
  EXPECT_EQ(*selection::score_graph(g, PortfolioScore::columns(1), 35), (Score{15, 20}));
}

TEST(ScoreGraphTest, LargestDimensionIsRefusedNotWrapped) {
  const auto g = graph(3, {{0, 1, 1.0}});
  EXPECT_EQ(message_of(selection::score_graph(g, PortfolioScore::columns(u64_max), 10)),
            "invalid input: collapse portfolio: portfolio score dimension overflows");
  // Here d + 1 still holds as u64_max, but the largest clique size, d + 2, wraps to 0. The call
  // above already wraps at d + 1.
  EXPECT_EQ(message_of(selection::score_graph(g, PortfolioScore::columns(u64_max - 1), 10)),
            "invalid input: collapse portfolio: portfolio score dimension overflows");
}

}  // namespace
