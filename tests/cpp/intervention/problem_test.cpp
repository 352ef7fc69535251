/*
 * Feeds tables of inputs to the cohomology intervention's entry checks: from_graph cuts a weighted
 * graph down to the edges active at a scale, validate_problem and check_scale judge the numbers
 * and lists, and TopologyOracle::build refuses a target beyond the rank. Failures are compared as
 * text through error_message, where the constant succeeded stands for no error. The validation
 * cases start from one valid Problem and change it; where a case plants two faults, the expected
 * message tells which check must come first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "distances/sparse.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "intervention/cohomology/problem.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

// The scenario of a graph at a scale, and every check of a problem in its
// order, with the limits record and the caps it never passes.
namespace problem_cases {
namespace {

using kyven::intervention::cohomology::check_scale;
using kyven::intervention::cohomology::CohomologyInterventionCandidate;
using kyven::intervention::cohomology::CohomologyInterventionLimits;
using kyven::intervention::cohomology::CohomologyInterventionScenario;
using kyven::intervention::cohomology::Edge;
using kyven::intervention::cohomology::validate_problem;
using kyven::testing_support::error_message;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Edges 0-1 at 1, 1-2 at 2, 0-2 at 2.5 and 2-3 at 1.
kyven::distances::SparseDistanceMatrix weighted() {
  // Edge 0-1 is given as 1, 0 on purpose: the expected lists below have it with the lower vertex
  // first, in sorted order.
  return *kyven::distances::SparseDistanceMatrix::from_triplets(
      4, std::vector<kyven::distances::Triplet>{{1, 0, 1.0}, {1, 2, 2.0}, {0, 2, 2.5}, {2, 3, 1.0}});
}

struct ScenarioCase {
  std::string name;
  double scale;
  std::vector<Edge> edges;  // empty with a refusal
  // Empty when the scenario is expected to be built.
  std::string error;
};

class FromGraphTest : public testing::TestWithParam<ScenarioCase> {};

TEST_P(FromGraphTest, KeepsTheEdgesWithinTheScale) {
  const auto& c = GetParam();
  // Target 7 is far out of range, as four edges on four vertices carry at most one independent
  // cycle. It is stored unchanged: from_graph checks the scale, and the range of the target is
  // left to TopologyOracle::build.
  auto scenario = CohomologyInterventionScenario::from_graph(weighted(), 7, c.scale);
  if (!c.error.empty()) {
    EXPECT_EQ(error_message(scenario), c.error);
    return;
  }
  ASSERT_TRUE(scenario.has_value()) << scenario.error().display();
  EXPECT_EQ(scenario->edges, c.edges);
  EXPECT_EQ(scenario->target, 7u);
}

const std::string bad_scale = "cohomology intervention scale must be finite and non-negative";

// The comparison with the scale is inclusive: 2.0 keeps the edge of weight 2, and the next double
// below 2.5 drops 0-2. Negative zero is a valid scale that keeps nothing, since the lightest edge
// weighs 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromGraphTest,
    testing::Values(ScenarioCase{"NegativeZeroKeepsNothing", -0.0, {}, ""},
                    ScenarioCase{"EdgeAtTheScaleKept", 2.0, {{0, 1}, {1, 2}, {2, 3}}, ""},
                    ScenarioCase{"EdgeJustAboveDropped", std::nextafter(2.5, 0.0),
                                 {{0, 1}, {1, 2}, {2, 3}}, ""},
                    ScenarioCase{"Everything", 2.5, {{0, 1}, {0, 2}, {1, 2}, {2, 3}}, ""},
                    ScenarioCase{"NaN", nan, {}, bad_scale},
                    ScenarioCase{"Infinite", inf, {}, bad_scale},
                    ScenarioCase{"Negative", -1.0, {}, bad_scale}),
    kyven::testing_support::CaseName());

// A valid problem on 5 vertices: two scenarios, three candidates.
struct Problem {
  std::uint64_t n = 5;
  // The first scenario is the cycle 0-1-2-3 with vertex 4 left alone; the second adds the edge
  // 1-4, which closes no new cycle. Both aim at basis class 0.
  std::vector<CohomologyInterventionScenario> scenarios{
      {{{0, 1}, {1, 2}, {2, 3}, {0, 3}}, 0}, {{{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 4}}, 0}};
  // Written as lower vertex, higher vertex, cost. The pairs 0-2, 1-3 and 2-4 increase and are
  // active in neither scenario, as validation demands.
  std::vector<CohomologyInterventionCandidate> candidates{{0, 2, 3}, {1, 3, 1}, {2, 4, 2}};
  double scale = 1.0;
  // May be at most the number of candidates, here 3.
  std::uint64_t max_edits = 2;
  std::uint64_t oracle_limit = 1000;
  std::uint64_t node_limit = 1000;
  // Starts with its default values; cases lower a field to make the problem too large, or raise it
  // to reach a cap that the record does not control.
  CohomologyInterventionLimits limits;
};

struct ValidationCase {
  std::string name;
  std::function<void(Problem&)> change;
  std::string error;
};

class ValidateProblemTest : public testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateProblemTest, FirstFailedCheckIsTheError) {
  const auto& c = GetParam();
  Problem p;
  // The scenario edges are sorted for the test's own convenience.
  for (auto& scenario : p.scenarios) std::sort(scenario.edges.begin(), scenario.edges.end());
  // Runs after the sort, so that a case's reversed or repeated edge is not put back in order.
  // After sorting, the first scenario ends in 2-3, which is why pushing 2-3 again makes a repeat.
  c.change(p);
  auto valid = validate_problem(p.n, p.scenarios, p.candidates, p.scale, p.max_edits,
                                p.oracle_limit, p.node_limit, p.limits);
  EXPECT_EQ(error_message(valid), c.error.empty() ? std::string(kyven::testing_support::succeeded)
                                                  : c.error);
}

const std::string vertices = "cohomology intervention vertex count exceeds its limit";
const std::string scenarios = "cohomology intervention scenario count is invalid";
// Shared by too many edges, a reversed pair, a vertex not below n and a repeat, so a case with
// this message has to plant one fault of the list at a time.
const std::string edges = "cohomology intervention active edge list is not canonical or exceeds its limit";
// Covers the count, a zero cost, a loop, an endpoint not below n, and wrong order. Order looks at
// the endpoints alone: 0-2 with cost 9 after 0-2 with cost 3 is still a repeat.
const std::string candidates = "cohomology intervention candidate list is not canonical";
const std::string active = "cohomology intervention candidate is active in a scenario";
const std::string edit_limit = "cohomology intervention edit limit exceeds the candidate count";
const std::string search_limits = "cohomology intervention search limits are invalid";

// The single edge 0-1 is valid on 5 vertices and is no candidate of the default problem, so the
// number of scenarios is what decides.
std::vector<CohomologyInterventionScenario> copies(std::size_t count) {
  return std::vector<CohomologyInterventionScenario>(count, {{{0, 1}}, 0});
}

std::vector<CohomologyInterventionCandidate> many_candidates(std::size_t count) {
  std::vector<CohomologyInterventionCandidate> list;
  // Yields 1-2, 1-3, 1-4 and so on, increasing and without repeats. The last of count candidates
  // ends at vertex count + 1, so n must be larger than that.
  for (std::uint64_t v = 2; list.size() < count; ++v) list.push_back({1, v, 1});
  return list;
}

// The limits are tested on both sides where it matters: 64 scenarios pass and 65 do not, 3 edits
// pass for 3 candidates and 4 do not. With four active edges allowed, the five edges of the second
// scenario are too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateProblemTest,
    testing::Values(
        ValidationCase{"Valid", [](Problem&) {}, ""},
        ValidationCase{"VertexCountAboveTheLimit", [](Problem& p) { p.limits.max_vertices = 4; },
                       vertices},
        ValidationCase{"VertexCountBeforeTheScale",
                       [](Problem& p) {
                         // Two faults at once: the NaN scale would be refused too, but the vertex
                         // count has to be reported.
                         p.n = 1000001;
                         p.scale = nan;
                       },
                       vertices},
        ValidationCase{"NegativeZeroScale", [](Problem& p) { p.scale = -0.0; }, ""},
        ValidationCase{"NaNScale", [](Problem& p) { p.scale = nan; }, bad_scale},
        ValidationCase{"InfiniteScale", [](Problem& p) { p.scale = inf; }, bad_scale},
        ValidationCase{"NegativeScale", [](Problem& p) { p.scale = -1.0; }, bad_scale},
        ValidationCase{"NoScenario", [](Problem& p) { p.scenarios.clear(); }, scenarios},
        ValidationCase{"SixtyFourScenarios", [](Problem& p) { p.scenarios = copies(64); }, ""},
        ValidationCase{"SixtyFiveScenarios", [](Problem& p) { p.scenarios = copies(65); },
                       scenarios},
        ValidationCase{"TwoHundredFiftySevenWhateverTheRecord",
                       [](Problem& p) {
                         // The record would allow 257 scenarios, so the refusal must come from a
                         // cap that raising the record does not lift.
                         p.limits.max_scenarios = 1000;
                         p.scenarios = copies(257);
                       },
                       scenarios},
        ValidationCase{"TooManyActiveEdges",
                       [](Problem& p) { p.limits.max_active_edges = 4; }, edges},
        ValidationCase{"ActiveEdgeReversed",
                       [](Problem& p) { p.scenarios[1].edges[0] = {1, 0}; }, edges},
        ValidationCase{"ActiveEdgeBeyondTheVertices",
                       [](Problem& p) { p.scenarios[0].edges.push_back({3, 5}); }, edges},
        ValidationCase{"ActiveEdgesRepeated",
                       [](Problem& p) { p.scenarios[0].edges.push_back({2, 3}); }, edges},
        ValidationCase{"ActiveEdgesBeforeCandidates",
                       [](Problem& p) {
                         // The repeated edge and the zero cost are both faults; the edge lists
                         // have to be reported before the candidates.
                         p.scenarios[0].edges.push_back({2, 3});
                         p.candidates[0].cost = 0;
                       },
                       edges},
        ValidationCase{"NoCandidatesNoEdits",
                       [](Problem& p) {
                         p.candidates.clear();
                         // Without this the default of 2 edits would exceed the empty candidate
                         // list.
                         p.max_edits = 0;
                       },
                       ""},
        ValidationCase{"FourThousandNinetySevenCandidates",
                       [](Problem& p) {
                         // The 4097 candidates reach vertex 4098, so n and the record are both
                         // raised out of the way and the fixed cap on the count is what refuses.
                         // Candidate 1-2 is also active in the first scenario, so if the count
                         // were let through the message would be a different one.
                         p.n = 5000;
                         p.limits.max_candidates = 10000;
                         p.candidates = many_candidates(4097);
                       },
                       candidates},
        ValidationCase{"CandidatesAboveTheRecord", [](Problem& p) { p.limits.max_candidates = 2; },
                       candidates},
        ValidationCase{"ZeroCost", [](Problem& p) { p.candidates[1].cost = 0; }, candidates},
        ValidationCase{"Loop", [](Problem& p) { p.candidates[2] = {3, 3, 1}; }, candidates},
        ValidationCase{"EndpointAtN", [](Problem& p) { p.candidates[2] = {2, 5, 1}; }, candidates},
        ValidationCase{"Decreasing",
                       [](Problem& p) { std::swap(p.candidates[0], p.candidates[1]); },
                       candidates},
        ValidationCase{"SameEdgeTwice", [](Problem& p) { p.candidates[1] = {0, 2, 9}; },
                       candidates},
        ValidationCase{"CandidateActiveInTheSecondScenario",
                       [](Problem& p) { p.candidates[2] = {1, 4, 1}; }, active},
        ValidationCase{"EditsUpToTheCandidateCount", [](Problem& p) { p.max_edits = 3; }, ""},
        ValidationCase{"EditsAboveTheCandidateCount", [](Problem& p) { p.max_edits = 4; },
                       edit_limit},
        ValidationCase{"OneEditWithoutCandidates",
                       [](Problem& p) {
                         p.candidates.clear();
                         // With no candidates, 0 is the largest edit limit that passes.
                         p.max_edits = 1;
                       },
                       edit_limit},
        ValidationCase{"ZeroOracleLimit", [](Problem& p) { p.oracle_limit = 0; }, search_limits},
        ValidationCase{"ZeroNodeLimit", [](Problem& p) { p.node_limit = 0; }, search_limits},
        ValidationCase{"OracleLimitAboveTheRecord",
                       [](Problem& p) { p.oracle_limit = 1000001; }, search_limits},
        ValidationCase{"NodeLimitAboveTheRecord", [](Problem& p) { p.node_limit = 1000001; },
                       search_limits},
        ValidationCase{"TenMillionCallsAllowed",
                       [](Problem& p) {
                         // Raising the record to twenty million leaves the fixed cap as the one in
                         // force; ten million itself still passes.
                         p.limits.max_oracle_calls = 20000000;
                         p.oracle_limit = 10000000;
                       },
                       ""},
        ValidationCase{"OracleLimitAboveTenMillionWhateverTheRecord",
                       [](Problem& p) {
                         p.limits.max_oracle_calls = 20000000;
                         // One above the fixed cap, though well within the raised record.
                         p.oracle_limit = 10000001;
                       },
                       search_limits},
        ValidationCase{"NodeLimitAboveTenMillionWhateverTheRecord",
                       [](Problem& p) {
                         // The node limit has a fixed cap of its own, tested here with the oracle
                         // limit left at its valid default.
                         p.limits.max_nodes = 20000000;
                         p.node_limit = 10000001;
                       },
                       search_limits}),
    kyven::testing_support::CaseName());

TEST(CheckScale, NegativeZeroPassesAndEveryOtherSignOfTroubleIsRefused) {
  EXPECT_TRUE(check_scale(-0.0).has_value());
  EXPECT_TRUE(check_scale(0.0).has_value());
  // The tiny -1e-300 shows that the sign check has no tolerance, while -0.0 passes because it
  // compares equal to zero.
  for (double scale : {nan, inf, -inf, -1e-300}) {
    EXPECT_EQ(error_message(check_scale(scale)), bad_scale) << scale;
  }
}

using kyven::intervention::cohomology::oracle::TopologyOracle;

struct TargetCase {
  std::string name;
  std::vector<Edge> edges;
  std::uint64_t target;
  bool accepted;
};

class TargetTest : public testing::TestWithParam<TargetCase> {};

// A 4-cycle has rank 1; a tree has rank 0 and so no target at all.
TEST_P(TargetTest, TargetMustBeBelowTheRank) {
  const auto& c = GetParam();
  const std::vector<CohomologyInterventionScenario> scenarios{{c.edges, c.target}};
  const std::vector<CohomologyInterventionCandidate> none;
  // Built without candidates, so the scenario's own edges alone decide the rank.
  auto oracle = TopologyOracle::build(4, 1, 2, scenarios, none, 1.0, {});
  EXPECT_EQ(error_message(oracle),
            c.accepted ? std::string(kyven::testing_support::succeeded)
                       : "cohomology intervention target basis is out of range");
}

// For these connected graphs without triangles the rank is edges - vertices + 1: the cycle has 4 -
// 4 + 1 = 1, so target 0 fits and 1 does not; the tree has 3 - 4 + 1 = 0, so even 0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetTest,
    testing::Values(TargetCase{"FirstOfACycle", {{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 0, true},
                    TargetCase{"RankOfACycle", {{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 1, false},
                    TargetCase{"ZeroOfATree", {{0, 1}, {1, 2}, {2, 3}}, 0, false}),
    kyven::testing_support::CaseName());

TEST(EmptySelection, AlwaysSurvives) {
  const std::vector<CohomologyInterventionScenario> scenarios{
      {{{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 0}};
  // The one candidate is a diagonal of the 4-cycle.
  const std::vector<CohomologyInterventionCandidate> candidates{{0, 2, 1}};
  auto oracle = TopologyOracle::build(4, 1, 2, scenarios, candidates, 1.0, {});
  ASSERT_TRUE(oracle.has_value());
  EXPECT_EQ(oracle->survives({}), true);
  // The selection holds positions in the candidate list, not vertices. Position 0 adds the
  // diagonal 0-2, which completes the triangles 0-1-2 and 0-2-3; together they fill the cycle, so
  // the target class is gone.
  EXPECT_EQ(oracle->survives(std::vector<std::size_t>{0}), false);
}

}  // namespace
}  // namespace problem_cases
