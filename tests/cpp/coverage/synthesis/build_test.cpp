#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "coverage/synthesis/problems.hpp"
#include "coverage/synthesis/synthesis.hpp"
#include "search/proof/helpers.hpp"
#include "support/error_text.hpp"
#include "support/failing_allocation.hpp"
#include "support/stops.hpp"

namespace synthesis_build_cases {
namespace {

using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::synthesis::CoverageSynthesisArtifact;
using kyven::coverage::synthesis::CoverageSynthesisStatus;
using kyven::coverage_test::cones;
using kyven::coverage_test::limits_with;
using kyven::coverage_test::random_problem;
using kyven::coverage_test::reference_optimum;
using kyven::coverage_test::reference_plan_covers;
using kyven::coverage_test::Vertices;
using kyven::search::proof::SelectionLimitLeaf;
using kyven::testing_support::error_message;

const CoverageSynthesisLimits limits{};

std::vector<CoverageAction> centres(std::vector<std::uint64_t> costs, std::uint64_t states = 1) {
  Vertices all;
  for (std::uint64_t s = 0; s < states; ++s) all.push_back(s);
  std::vector<CoverageAction> actions;
  for (std::uint64_t k = 0; k < costs.size(); ++k) actions.push_back({4 + k, costs[k], all});
  return actions;
}

// Every selection within the cap decided by the dense reference: the
// optimal cost and infeasibility are build's, an incomplete result
// brackets the optimum, and every build verifies. Some rounds run under
// small limits so that searches stop.
TEST(BruteForce, BuildFindsTheCheapestCoveringPlan) {
  std::mt19937_64 random(1260);
  int answers[3] = {0, 0, 0};
  int composed = 0;
  int chosen = 0;
  for (int round = 0; round < 120; ++round) {
    const std::uint64_t states = 1 + random() % 4;
    auto problem = random_problem(random, states, random() % 3, round % 2 == 0 ? 2 : 3, 5, 1 + round % 2);
    const std::uint64_t cap = random() % 5;
    CoverageSynthesisLimits bounded;
    if (round % 4 == 3) {
      bounded.oracle_limit = 2 + random() % 6;
      bounded.node_limit = 1 + random() % 4;
    }
    const auto expected = reference_optimum(problem.instance, problem.actions, cap);
    const auto parts = problem.instance.components(problem.actions);
    ASSERT_TRUE(parts.has_value());
    composed += parts->size() >= 2;
    auto built = CoverageSynthesisArtifact::build(problem.instance, problem.actions, cap, bounded);
    if (!built) {
      // Small limits may leave a finished search without the checks its
      // proof needs.
      EXPECT_EQ(error_message(built), "monotone proof checks exceed their limit") << "round " << round;
      EXPECT_LT(bounded.oracle_limit, limits.oracle_limit);
      continue;
    }
    ++answers[static_cast<int>(built->status)];
    chosen += !built->selection.empty() && built->status == CoverageSynthesisStatus::Optimal;
    switch (built->status) {
      case CoverageSynthesisStatus::Optimal:
        EXPECT_EQ(built->upper_bound, expected) << "round " << round;
        EXPECT_TRUE(reference_plan_covers(built->instance, built->actions, built->selection));
        break;
      case CoverageSynthesisStatus::Infeasible:
        EXPECT_FALSE(expected.has_value()) << "round " << round;
        break;
      case CoverageSynthesisStatus::Incomplete:
        if (expected) {
          EXPECT_LE(built->lower_bound.value_or(0), *expected) << "round " << round;
          if (built->upper_bound) {
            EXPECT_GE(*built->upper_bound, *expected) << "round " << round;
          }
        } else {
          EXPECT_FALSE(built->upper_bound.has_value()) << "round " << round;
        }
        break;
    }
    EXPECT_TRUE(CoverageSynthesisArtifact::verify(*built, bounded).has_value()) << "round " << round;
    EXPECT_EQ(built->digest, CoverageSynthesisArtifact::compute_digest(*built));
  }
  // The rounds reach every status and both routes.
  EXPECT_GT(answers[0], 0);
  EXPECT_GT(answers[1], 0);
  EXPECT_GT(answers[2], 0);
  EXPECT_GT(composed, 0);
  EXPECT_GT(chosen, 0);
}

TEST(Edges, ACapOfZeroIsInfeasibleWithASelectionLimitRoot) {
  auto built = CoverageSynthesisArtifact::build(cones(3, 0), centres({1, 1, 1}), 0, limits);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Infeasible);
  EXPECT_FALSE(built->lower_bound.has_value());
  EXPECT_FALSE(built->upper_bound.has_value());
  EXPECT_TRUE(built->selection.empty());
  ASSERT_TRUE(built->proof.has_value());
  EXPECT_TRUE(std::holds_alternative<SelectionLimitLeaf>(built->proof->kind));
  EXPECT_EQ(built->proof_nodes, 1u);
  EXPECT_EQ(built->proof_checks, 1u);
}

TEST(Edges, BaseSensorsThatCoverGiveAnEmptyOptimalPlan) {
  auto built = CoverageSynthesisArtifact::build(cones(3, 0, 1, {0, 1, 2, 3, 4}), {{5, 1, {0}}}, 2, limits);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Optimal);
  EXPECT_TRUE(built->selection.empty());
  EXPECT_EQ(built->lower_bound, 0u);
  EXPECT_EQ(built->upper_bound, 0u);
  EXPECT_TRUE(built->base_evaluation.covered);
  EXPECT_TRUE(built->plan_evaluation.covered);
}

TEST(Edges, TheCapIsKeptAsGivenAndTheSelectionLimitIsTheActionCount) {
  // Under one failure two of the three centres must stay: all three are
  // within a cap of 3 and of a cap of 100.
  auto built = CoverageSynthesisArtifact::build(cones(3, 1), centres({2, 3, 4}), 100, limits);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->max_activations, 100u);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Optimal);
  EXPECT_EQ(built->selection, (Vertices{0, 1}));
  EXPECT_EQ(built->upper_bound, 5u);
  EXPECT_FALSE(built->root_blockers.empty());
}

TEST(Edges, ZeroSearchLimitsAreRefusedAfterTheProblemIsValidated) {
  for (auto bounded : {limits_with(0, 1), limits_with(1, 0)}) {
    EXPECT_EQ(error_message(CoverageSynthesisArtifact::build(cones(3, 0), centres({1, 1}), 1, bounded)),
              "coverage synthesis search limits must be positive");
    // An action on a fence vertex is refused first.
    EXPECT_EQ(error_message(CoverageSynthesisArtifact::build(cones(3, 0), {{0, 1, {0}}}, 1, bounded)),
              "coverage actions exceed their limit or are not canonical activations");
  }
}

TEST(Edges, ANodeLimitStopIsIncompleteWithoutProof) {
  CoverageSynthesisLimits bounded;
  bounded.node_limit = 1;
  auto built = CoverageSynthesisArtifact::build(cones(4, 1), centres({2, 3, 4, 5}), 4, bounded);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Incomplete);
  EXPECT_FALSE(built->proof.has_value());
  EXPECT_EQ(built->proof_nodes + built->proof_checks + built->proof_terms, 0u);
  EXPECT_LE(built->nodes, 1u);
  EXPECT_TRUE(CoverageSynthesisArtifact::verify(*built, bounded).has_value());
}

// Two states, each with its own actions: the composed route, which keeps
// no root blockers, and its proof spans every action.
TEST(Routes, IndependentComponentsAreComposed) {
  const std::vector<CoverageAction> actions{{4, 3, {0}}, {5, 1, {0}}, {6, 2, {1}}};
  auto built = CoverageSynthesisArtifact::build(cones(3, 0, 2), actions, 5, limits);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Optimal);
  EXPECT_EQ(built->selection, (Vertices{1, 2}));
  EXPECT_EQ(built->upper_bound, 3u);
  EXPECT_TRUE(built->root_blockers.empty());
  EXPECT_TRUE(built->proof.has_value());
  // One action over both states joins them: the single route, with root
  // blockers.
  const std::vector<CoverageAction> joined{{4, 3, {0, 1}}, {5, 1, {0}}, {6, 2, {1}}};
  auto single = CoverageSynthesisArtifact::build(cones(3, 0, 2), joined, 5, limits);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->upper_bound, 3u);
  EXPECT_FALSE(single->root_blockers.empty());
}

TEST(Routes, AnIncompleteCompositionStoresLowerBoundZero) {
  const std::vector<CoverageAction> actions{{4, 3, {0}}, {5, 1, {0}}, {6, 2, {1}}};
  CoverageSynthesisLimits bounded;
  bounded.oracle_limit = 2;
  auto built = CoverageSynthesisArtifact::build(cones(3, 0, 2), actions, 5, bounded);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Incomplete);
  EXPECT_EQ(built->lower_bound, 0u);
  EXPECT_FALSE(built->upper_bound.has_value());
  EXPECT_TRUE(built->selection.empty());
  EXPECT_TRUE(built->root_blockers.empty());
}

// Base sensors cover both states, but the oracle budget ends after the
// first component's one call: the composition is incomplete, and the record
// keeps the empty plan's cost as its upper bound, which verify asks of an
// unfinished result whose plan covers.
TEST(Routes, AnUnfinishedCompositionWhoseEmptyPlanCoversKeepsItsCost) {
  const std::vector<CoverageAction> actions{{5, 1, {0}}, {6, 2, {1}}};
  auto built = CoverageSynthesisArtifact::build(cones(3, 0, 2, {0, 1, 2, 3, 4}), actions, 2, limits_with(1, 100));
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->status, CoverageSynthesisStatus::Incomplete);
  EXPECT_EQ(built->oracle_calls, 1u);
  EXPECT_EQ(built->lower_bound, 0u);
  EXPECT_EQ(built->upper_bound, 0u);
  EXPECT_TRUE(built->selection.empty());
  EXPECT_TRUE(built->plan_evaluation.covered);
}

// The proof asks without a memo under the same oracle limit as the search:
// a search that finished within the limit can leave its proof without the
// checks it needs, and the build fails. A larger limit is the remedy.
TEST(ProofBudget, AFinishedSearchCanLeaveItsProofShortOfChecks) {
  const auto instance = cones(4, 1);
  const auto actions = centres({2, 3, 4, 5});
  auto roomy = CoverageSynthesisArtifact::build(instance, actions, 4, limits);
  ASSERT_TRUE(roomy.has_value()) << error_message(roomy);
  ASSERT_EQ(roomy->status, CoverageSynthesisStatus::Optimal);
  CoverageSynthesisLimits tight;
  tight.oracle_limit = roomy->oracle_calls;
  EXPECT_EQ(error_message(CoverageSynthesisArtifact::build(instance, actions, 4, tight)),
            "monotone proof checks exceed their limit");
}

TEST(Stops, ATokenStoppingAtAnyPollEndsBuildAndVerify) {
  const auto instance = cones(3, 1);
  const auto actions = centres({2, 3, 4});
  kyven::testing_support::expect_stops_at_every_poll(
      [&] { return CoverageSynthesisArtifact::build(instance, actions, 3, limits); });
  const auto built = *CoverageSynthesisArtifact::build(instance, actions, 3, limits);
  kyven::testing_support::expect_stops_at_every_poll(
      [&] { return CoverageSynthesisArtifact::verify(built, limits); });
  // The composed route polls as well.
  const std::vector<CoverageAction> parts{{4, 3, {0}}, {5, 1, {0}}, {6, 2, {1}}};
  const auto two = cones(3, 0, 2);
  kyven::testing_support::expect_stops_at_every_poll(
      [&] { return CoverageSynthesisArtifact::build(two, parts, 3, limits); });
}

TEST(Memory, EveryAllocationFailureReachesTheCaller) {
  const auto instance = cones(3, 0, 2);
  const std::vector<CoverageAction> actions{{4, 3, {0}}, {5, 1, {0}}, {6, 2, {1}}};
  kyven::Result<CoverageSynthesisArtifact> built = kyven::fail(kyven::Error::invalid_input("not run"));
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation(
      [&] { built = CoverageSynthesisArtifact::build(instance, actions, 2, limits); });
  EXPECT_GT(allocations, 0u);
  ASSERT_TRUE(built.has_value()) << error_message(built);
  EXPECT_EQ(built->upper_bound, 3u);
}

}  // namespace
}  // namespace synthesis_build_cases
