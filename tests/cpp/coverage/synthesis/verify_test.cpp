/*
 * Builds small coverage synthesis results, breaks one or two of their fields and checks that
 * verification refuses them with the exact message expected. The first test pins the values of the
 * built artifacts that the later edits rely on. Each table row then edits a fresh artifact and
 * runs both verify and encode on it, so the two must agree. The last tests look at the recorded
 * proof check count alone and at limits the caller passes in, as opposed to those stored in the
 * artifact.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "coverage/synthesis/problems.hpp"
#include "coverage/synthesis/synthesis.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace synthesis_verify_cases {
namespace {

using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::synthesis::CoverageSynthesisArtifact;
using kyven::coverage::synthesis::CoverageSynthesisStatus;
using kyven::coverage::synthesis::verify_coverage_proof_checks;
using kyven::coverage_test::cones;
using kyven::search::proof::BlockerLeaf;
using kyven::search::proof::Branch;
using kyven::search::proof::CostLeaf;
using kyven::search::proof::ProofNode;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;

// The caller's limits at their defaults, separate from the oracle_limit and node_limit stored in
// the artifact, which the shape rows edit.
const CoverageSynthesisLimits limits{};
const std::string accepted(kyven::testing_support::succeeded);

enum class Kind { Optimal, Infeasible, Incomplete };

// Centres 4, 5, 6 of costs 2, 3, 4 under one failure: two must stay, so
// the optimum is {0, 1} at 5, with the root blocker {1, 2} of bound 3 and
// the tree Branch [1, 2] over two blocker leaves. A cap of 0 makes it
// infeasible, a node limit of 1 stops it.
CoverageSynthesisArtifact built(Kind kind) {
  // Selections and blockers name actions by position, so 0, 1 and 2 stand for the centres 4, 5 and
  // 6. A single centre leaves the square open once it fails, so the cheapest choices are the pairs
  // {0, 1} at 5, {0, 2} at 6 and {1, 2} at 7.
  std::vector<CoverageAction> actions{{4, 2, {0}}, {5, 3, {0}}, {6, 4, {0}}};
  CoverageSynthesisLimits bounded;
  // One node is enough to hold an incumbent at cost 5 but not to prove that nothing is cheaper.
  if (kind == Kind::Incomplete) bounded.node_limit = 1;
  auto artifact =
      CoverageSynthesisArtifact::build(cones(3, 1), actions, kind == Kind::Infeasible ? 0 : 3, bounded);
  EXPECT_TRUE(artifact.has_value()) << error_message(artifact);
  return *artifact;
}

// Returns a reference into the artifact, so edits through it change the tree itself. The proof
// must be present with a Branch at its root, since std::get throws on another node kind.
Branch& root_branch(CoverageSynthesisArtifact& artifact) { return std::get<Branch>(artifact.proof->kind); }

// If the search came to return another tree or bound, the edits below could hit a different check
// or none. This test then shows that the fixture moved and not the verifier.
TEST(Fixture, IsWhatTheTamperCasesAssume) {
  auto optimal = built(Kind::Optimal);
  EXPECT_EQ(optimal.selection, (std::vector<std::uint64_t>{0, 1}));
  // Without actions 1 and 2 only action 0 is left, and centre 4 alone does not survive a failure.
  // One of the two is thus necessary, at a cost of at least min(3, 4) = 3.
  EXPECT_EQ(optimal.root_blockers, (std::vector<std::vector<std::uint64_t>>{{1, 2}}));
  ASSERT_TRUE(std::holds_alternative<Branch>(optimal.proof->kind));
  EXPECT_EQ(root_branch(optimal).blocker, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(built(Kind::Infeasible).status, CoverageSynthesisStatus::Infeasible);
  const auto stopped = built(Kind::Incomplete);
  EXPECT_EQ(stopped.status, CoverageSynthesisStatus::Incomplete);
  // The incumbent {0, 1} costs 2 + 3 = 5. The incomplete rows depend on it: a lower bound of 6
  // lies above it, and an upper bound of 4 is not the cost.
  EXPECT_EQ(stopped.upper_bound, 5u);
}

struct TamperCase {
  std::string name;
  Kind kind;
  std::function<void(CoverageSynthesisArtifact&)> tamper;
  std::string expected;
};

class Tamper : public testing::TestWithParam<TamperCase> {};

// The unedited artifact must pass first, so that a later refusal comes from the edit. Building
// anew for each row keeps edits from carrying over.
TEST_P(Tamper, FailsWithTheFirstBrokenClaim) {
  const TamperCase& c = GetParam();
  auto artifact = built(c.kind);
  ASSERT_EQ(error_message(CoverageSynthesisArtifact::verify(artifact, limits)), accepted);
  c.tamper(artifact);
  EXPECT_EQ(error_message(CoverageSynthesisArtifact::verify(artifact, limits)), c.expected);
  // The encoding verifies first and writes nothing.
  EXPECT_EQ(error_message(artifact.encode(limits)), c.expected);
}

using A = CoverageSynthesisArtifact;
// Covers counters over their stored limits, limits of zero, and a selection out of order, out of
// range or over the cap. The zero-limit rows clear the counter too, so that it is not the counter
// that exceeds its limit.
const std::string shape = "coverage synthesis result shape or producer work is invalid";
// The stored evaluations must match the exact checks. Selection {0} is well formed and within the
// cap but leaves the square open when centre 4 fails, so the evaluation stored for {0, 1} no
// longer fits.
const std::string claims = "coverage synthesis evaluation claims differ from exact checks";
// Covers form and meaning alike. {0} is well formed but not necessary, as {1, 2} covers without
// it; {1, 3} names an action that does not exist, and {1, 2} with {2} uses action 2 twice.
const std::string blocker = "monotone root blocker is not a necessary selection set";
// A lower bound of 4 clears the blocker bound of 3 but does not meet the cost of 5, so it fails
// here. A lower bound of 2 fails on the blocker certificate instead.
const std::string optimal_bound = "optimal coverage result has an invalid incumbent or bound";
const std::string work = "coverage proof work differs from the checked tree";

// The rows with two edits pin the order of the checks: shape before claims, claims before the
// status rules, and those before the proof work. A row with one edit has to leave the earlier
// checks satisfied to reach the message it names. Row names must differ, as gtest rejects repeated
// test names.
INSTANTIATE_TEST_SUITE_P(
    Table, Tamper,
    testing::Values(
        TamperCase{"digest_is_not_read", Kind::Optimal, [](A& a) { a.digest.bytes[0] ^= 1; }, accepted},
        TamperCase{"oracle_calls_over_limit", Kind::Optimal, [](A& a) { a.oracle_calls = a.oracle_limit + 1; }, shape},
        TamperCase{"nodes_over_limit", Kind::Optimal, [](A& a) { a.nodes = a.node_limit + 1; }, shape},
        TamperCase{"oracle_limit_zero", Kind::Optimal, [](A& a) { a.oracle_limit = 0; a.oracle_calls = 0; }, shape},
        TamperCase{"node_limit_zero", Kind::Optimal, [](A& a) { a.node_limit = 0; a.nodes = 0; }, shape},
        TamperCase{"selection_unordered", Kind::Optimal, [](A& a) { a.selection = {1, 0}; }, shape},
        TamperCase{"selection_outside", Kind::Optimal, [](A& a) { a.selection = {0, 3}; }, shape},
        TamperCase{"selection_over_cap", Kind::Optimal, [](A& a) { a.max_activations = 1; }, shape},
        TamperCase{"selection_uncovering", Kind::Optimal, [](A& a) { a.selection = {0}; }, claims},
        TamperCase{"base_checks", Kind::Optimal, [](A& a) { ++a.base_evaluation.checks; }, claims},
        TamperCase{"base_covered", Kind::Optimal, [](A& a) { a.base_evaluation.covered = true; }, claims},
        TamperCase{"plan_witness", Kind::Optimal, [](A& a) { a.plan_evaluation.smallest_witness.reset(); }, claims},
        TamperCase{"plan_checks", Kind::Optimal, [](A& a) { --a.plan_evaluation.checks; }, claims},
        TamperCase{"root_blocker_empty", Kind::Optimal, [](A& a) { a.root_blockers = {{}}; }, blocker},
        TamperCase{"root_blocker_unneeded", Kind::Optimal, [](A& a) { a.root_blockers = {{0}}; }, blocker},
        TamperCase{"root_blocker_unordered", Kind::Optimal, [](A& a) { a.root_blockers = {{2, 1}}; }, blocker},
        TamperCase{"root_blocker_repeated", Kind::Optimal, [](A& a) { a.root_blockers = {{1, 2}, {2}}; }, blocker},
        TamperCase{"root_blocker_outside", Kind::Optimal, [](A& a) { a.root_blockers = {{1, 3}}; }, blocker},
        TamperCase{"lower_below_blockers", Kind::Optimal, [](A& a) { a.lower_bound = 2; },
                   "monotone lower bound is below its blocker certificate"},
        TamperCase{"lower_bound", Kind::Optimal, [](A& a) { a.lower_bound = 4; }, optimal_bound},
        TamperCase{"upper_bound", Kind::Optimal, [](A& a) { a.upper_bound = 6; }, optimal_bound},
        TamperCase{"upper_bound_missing", Kind::Optimal, [](A& a) { a.upper_bound.reset(); }, optimal_bound},
        TamperCase{"status_infeasible", Kind::Optimal, [](A& a) { a.status = CoverageSynthesisStatus::Infeasible; },
                   "infeasible coverage result has an incumbent or finite bound"},
        TamperCase{"status_incomplete", Kind::Optimal, [](A& a) { a.status = CoverageSynthesisStatus::Incomplete; },
                   "incomplete coverage result has an invalid gap"},
        TamperCase{"proof_missing", Kind::Optimal, [](A& a) { a.proof.reset(); },
                   "optimal coverage result has no proof tree"},
        TamperCase{"proof_nodes", Kind::Optimal, [](A& a) { ++a.proof_nodes; }, work},
        TamperCase{"proof_checks", Kind::Optimal, [](A& a) { ++a.proof_checks; }, work},
        TamperCase{"proof_terms", Kind::Optimal, [](A& a) { --a.proof_terms; }, work},
        TamperCase{"proof_root_cost_leaf", Kind::Optimal, [](A& a) { a.proof = ProofNode{CostLeaf{}}; },
                   "monotone cost leaf does not reach the incumbent"},
        TamperCase{"proof_leaf_kind", Kind::Optimal,
                   [](A& a) { std::get<BlockerLeaf>(root_branch(a).children[0].kind).kind = 1; },
                   "monotone blocker leaf does not close its branch"},
        TamperCase{"proof_leaf_family", Kind::Optimal,
                   [](A& a) { std::get<BlockerLeaf>(root_branch(a).children[0].kind).blockers = {{2, 0}}; },
                   "monotone blocker family is not canonical and disjoint"},
        TamperCase{"proof_child_missing", Kind::Optimal, [](A& a) { root_branch(a).children.pop_back(); },
                   "monotone branch child count differs from its blocker"},
        // Two broken fields: the earlier step speaks.
        TamperCase{"checks_before_status", Kind::Optimal,
                   [](A& a) { ++a.base_evaluation.checks; a.status = CoverageSynthesisStatus::Incomplete; }, claims},
        TamperCase{"status_before_proof_work", Kind::Optimal,
                   [](A& a) { a.lower_bound = 4; ++a.proof_checks; }, optimal_bound},
        TamperCase{"shape_before_claims", Kind::Optimal,
                   [](A& a) { ++a.base_evaluation.checks; a.nodes = a.node_limit + 1; }, shape},
        TamperCase{"infeasible_with_upper", Kind::Infeasible, [](A& a) { a.upper_bound = 0; },
                   "infeasible coverage result has an incumbent or finite bound"},
        TamperCase{"infeasible_with_lower", Kind::Infeasible, [](A& a) { a.lower_bound = 3; },
                   "infeasible coverage result has an incumbent or finite bound"},
        // The root blockers (bound 3) are checked against a lower bound
        // before the status rules.
        TamperCase{"infeasible_lower_below_blockers", Kind::Infeasible, [](A& a) { a.lower_bound = 0; },
                   "monotone lower bound is below its blocker certificate"},
        TamperCase{"infeasible_proof_missing", Kind::Infeasible, [](A& a) { a.proof.reset(); },
                   "infeasible coverage result has no proof tree"},
        TamperCase{"infeasible_cost_leaf", Kind::Infeasible, [](A& a) { a.proof = ProofNode{CostLeaf{}}; },
                   "monotone cost leaf does not reach the incumbent"},
        TamperCase{"incomplete_proof_work", Kind::Incomplete, [](A& a) { a.proof_nodes = 1; },
                   "incomplete coverage result has an invalid gap"},
        TamperCase{"incomplete_upper_missing", Kind::Incomplete, [](A& a) { a.upper_bound.reset(); },
                   "incomplete coverage result has an invalid gap"},
        TamperCase{"incomplete_upper_below_lower", Kind::Incomplete, [](A& a) { a.lower_bound = 6; },
                   "incomplete coverage result has an invalid gap"},
        TamperCase{"incomplete_upper_not_cost", Kind::Incomplete, [](A& a) { a.upper_bound = 4; },
                   "incomplete coverage result has an invalid gap"}),
    CaseName{});

TEST(ProofChecks, ARecordedCountMustBeTheTreesOwn) {
  auto artifact = built(Kind::Optimal);
  EXPECT_EQ(error_message(verify_coverage_proof_checks(artifact)), accepted);
  ++artifact.proof_checks;
  EXPECT_EQ(error_message(verify_coverage_proof_checks(artifact)),
            "coverage proof check count differs from its tree");
  // The count is still one too high, yet there is no tree left to compare it with, so the check
  // accepts it.
  artifact.proof.reset();
  EXPECT_EQ(error_message(verify_coverage_proof_checks(artifact)), accepted);
}

TEST(CallerLimits, TheCallersOracleLimitBoundsTheProofsChecks) {
  const auto artifact = built(Kind::Optimal);
  CoverageSynthesisLimits tight;
  // One check fewer than the tree needs is refused and exactly as many is accepted, so the limit
  // is inclusive.
  tight.oracle_limit = artifact.proof_checks - 1;
  EXPECT_EQ(error_message(CoverageSynthesisArtifact::verify(artifact, tight)),
            "monotone proof checks exceed their limit");
  tight.oracle_limit = artifact.proof_checks;
  // The stored oracle calls need not fit the caller's limit, only its own.
  EXPECT_EQ(error_message(CoverageSynthesisArtifact::verify(artifact, tight)), accepted);
  // The leaves sit one level under the root Branch, so a depth of 0 cannot hold the tree.
  CoverageSynthesisLimits shallow;
  shallow.max_proof_depth = 0;
  EXPECT_EQ(error_message(CoverageSynthesisArtifact::verify(artifact, shallow)),
            "monotone proof exceeds its node or depth limit");
}

}  // namespace
}  // namespace synthesis_verify_cases
