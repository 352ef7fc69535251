/*
 * Exercises the evaluation of a sensor selection under failure sets, the checks on actions and
 * sources, cancellation, and the union-find lookup. Small problems built around a square fence go
 * either through the real evaluation, whose witness sizes are known by hand, or through
 * `evaluate_states_with` and a stub check, which exposes the order and number of failure sets
 * apart from the geometry. Selections hold indices into the action list, and failures are reported
 * as vertices, so the expected values mix both numberings. The union-find tests compare against a
 * plain recursion.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "coverage/evaluate.hpp"
#include "coverage/model.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace evaluate_cases {
namespace {

using kyven::Result;
using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageEdge;
using kyven::coverage::CoverageFailure;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageLimits;
using kyven::coverage::CoveragePlanEvaluation;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::PlanarCoverageResult;
using kyven::coverage::evaluate::evaluate_coverage_plan;
using kyven::coverage::evaluate::find_set;
using kyven::coverage::evaluate::survives;
using kyven::coverage::evaluate::validate_actions;
using kyven::coverage::evaluate::validate_source;
using kyven::coverage::evaluate::detail::evaluate_states_with;
using kyven::distances::SparseDistanceMatrix;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;

using Vertices = std::vector<std::uint64_t>;
const CoverageLimits limits{};
const std::string accepted(kyven::testing_support::succeeded);

// A square fence 0..3 and centres 4, 5, 6, each joined to the four fence
// vertices only: any one live centre covers the square, none leaves it
// open. Every state has the fence as its base.
std::vector<CoverageEdge> cones(std::uint64_t centres) {
  // The fence edges of the square: 0-1, 1-2, 2-3 and the closing 0-3, each written with the
  // smaller vertex first.
  std::vector<CoverageEdge> edges{{0, 1}, {0, 3}, {1, 2}, {2, 3}};
  for (std::uint64_t c = 4; c < 4 + centres; ++c) {
    for (std::uint64_t v = 0; v < 4; ++v) edges.push_back({v, c});
  }
  // The loop pushes centre by centre, which leaves {3, 4} before {0, 5}. Sorting brings the list
  // back to row order.
  std::sort(edges.begin(), edges.end());
  return edges;
}

// The states are equal apart from their last field, so a test with several states repeats the same
// geometry. The result of `create` is dereferenced unchecked, here and in the other builders, so
// new arguments must be ones it accepts.
CoverageSpecification cones_problem(std::uint64_t budget, std::uint64_t states = 1) {
  std::vector<CoverageState> list;
  for (std::uint64_t s = 0; s < states; ++s) list.push_back(CoverageState{{0, 1, 2, 3}, cones(3), 0, s});
  return *CoverageSpecification::create(7, 3, *CoverageFence::create({0, 1, 2, 3}), {4, 5, 6}, budget, 1.0, 1.0,
                                        list, limits);
}

// Action i switches on vertex 4 + i at cost 1 in every state. Selection {0, 2} therefore means
// centres 4 and 6. Pass the same state count as to `cones_problem`, or the actions name states the
// problem lacks.
std::vector<CoverageAction> centre_actions(std::uint64_t states = 1) {
  Vertices all;
  for (std::uint64_t s = 0; s < states; ++s) all.push_back(s);
  return {{4, 1, all}, {5, 1, all}, {6, 1, all}};
}

// The fields of `expected` are, in order, the smallest witness size, the first failure with its
// failed sensors and state, the number of checks, and whether the plan is covered.
struct PlanCase {
  std::string name;
  std::uint64_t budget;
  Vertices selection;
  CoveragePlanEvaluation expected;
};

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, IsEvaluatedUnderEveryFailureSetOfItsSize) {
  const PlanCase& c = GetParam();
  auto evaluation = evaluate_coverage_plan(cones_problem(c.budget), centre_actions(), c.selection, limits);
  ASSERT_TRUE(evaluation.has_value()) << error_message(evaluation);
  EXPECT_EQ(*evaluation, c.expected);
}

// One live centre fills the square with four triangles, hence the witness size 4. The checks count
// the failure sets tried: budget 0 still has one, the empty set; two centres with budget 1 give
// {4} and {5}; three centres with budget 2 give C(3, 2) = 3. An uncovered plan stops at its first
// hole and reports no witness size.
INSTANTIATE_TEST_SUITE_P(
    Table, Plan,
    testing::Values(PlanCase{"nothing_selected", 0, {}, {std::nullopt, CoverageFailure{{}, 0}, 1, false}},
                    PlanCase{"budget_zero", 0, {0}, {4, std::nullopt, 1, true}},
                    PlanCase{"one_centre_fails", 1, {0}, {std::nullopt, CoverageFailure{{4}, 0}, 1, false}},
                    PlanCase{"two_centres_one_fails", 1, {0, 1}, {4, std::nullopt, 2, true}},
                    // Only sets of exactly two: {4, 5} at once.
                    PlanCase{"two_centres_both_fail", 2, {0, 1}, {std::nullopt, CoverageFailure{{4, 5}, 0}, 1, false}},
                    PlanCase{"three_centres_two_fail", 2, {0, 1, 2}, {4, std::nullopt, 3, true}},
                    // A budget above the live failable sensors fails them all once.
                    PlanCase{"budget_above_live", 3, {0, 2}, {std::nullopt, CoverageFailure{{4, 6}, 0}, 1, false}}),
    CaseName{});

// Each check as the stub sees it: the live sensors, in order.
struct Recorder {
  // One entry per check. The entry is appended before `covered` runs, so a predicate that reads
  // `seen.size()` gets the number of the current check, counted from 1.
  std::vector<Vertices> seen;
  std::function<bool(const Vertices&)> covered = [](const Vertices&) { return true; };

  // The returned callable keeps a pointer to this recorder, so the recorder must stay alive and in
  // place while the evaluation runs.
  kyven::coverage::evaluate::detail::Check check() {
    return [this](const SparseDistanceMatrix&, std::span<const std::uint64_t> alive) -> Result<PlanarCoverageResult> {
      // A span owns nothing, so the live sensors are copied to be compared after the call.
      seen.emplace_back(alive.begin(), alive.end());
      PlanarCoverageResult result;
      result.covered = covered(seen.back());
      // The witness length is tied to the live count so that a test can tell which number the
      // evaluation reports as smallest.
      if (result.covered) result.witness.resize(seen.back().size());
      return result;
    };
  }
};

std::vector<std::uint64_t> all_states(const CoverageSpecification& instance) {
  Vertices states;
  for (std::uint64_t s = 0; s < instance.states.size(); ++s) states.push_back(s);
  return states;
}

TEST(FailureSets, AreVisitedInLexicographicOrderOfExactlyTheBudget) {
  const auto problem = cones_problem(2);
  Recorder recorder;
  // With 4, 5 and 6 live and two failing, the sets run {4, 5}, {4, 6}, {5, 6}. The survivors are
  // thus 6, then 5, then 4, which is why the recorded lists look reversed.
  auto evaluation = evaluate_states_with(problem, centre_actions(), Vertices{0, 1, 2}, Vertices{0}, limits,
                                         recorder.check());
  ASSERT_TRUE(evaluation.has_value());
  EXPECT_EQ(recorder.seen, (std::vector<Vertices>{{0, 1, 2, 3, 6}, {0, 1, 2, 3, 5}, {0, 1, 2, 3, 4}}));
  EXPECT_EQ(evaluation->checks, 3u);
  // The stub's witness is as long as the live list.
  EXPECT_EQ(evaluation->smallest_witness, 5u);
}

TEST(FailureSets, AnUncoveredCheckStopsEveryLaterSetAndState) {
  const auto problem = cones_problem(1, 3);
  Recorder recorder;
  // The second set of the second state is uncovered.
  recorder.covered = [&](const Vertices&) { return recorder.seen.size() != 5; };
  auto evaluation = evaluate_states_with(problem, centre_actions(3), Vertices{0, 1, 2}, Vertices{0, 1, 2}, limits,
                                         recorder.check());
  ASSERT_TRUE(evaluation.has_value());
  EXPECT_EQ(recorder.seen.size(), 5u);
  EXPECT_EQ(*evaluation, (CoveragePlanEvaluation{std::nullopt, CoverageFailure{{5}, 1}, 5, false}));
}

TEST(FailureSets, AnActionCountsOnlyInItsStatesAndAnActiveVertexOnce) {
  // Budget 0 means nothing fails, so the recorded lists are exactly the live sensors of each
  // state. State 0 gets vertex 4 from action 0; state 1 has it in its base and gets 5 from action
  // 1.
  auto problem = cones_problem(0, 2);
  problem.states[1].base = {0, 1, 2, 3, 4};
  Recorder recorder;
  const std::vector<CoverageAction> actions{{4, 1, {0}}, {5, 1, {1}}};
  auto evaluation = evaluate_states_with(problem, actions, Vertices{0, 1}, Vertices{0, 1}, limits, recorder.check());
  ASSERT_TRUE(evaluation.has_value());
  EXPECT_EQ(recorder.seen, (std::vector<Vertices>{{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}}));
}

TEST(FailureSets, AnEmptyStateListIsCoveredWithoutChecks) {
  Recorder recorder;
  auto evaluation = evaluate_states_with(cones_problem(1), centre_actions(), Vertices{}, Vertices{}, limits,
                                         recorder.check());
  ASSERT_TRUE(evaluation.has_value());
  // With no state to refute it the plan counts as covered, and without a check there is no witness
  // size to report.
  EXPECT_EQ(*evaluation, (CoveragePlanEvaluation{std::nullopt, std::nullopt, 0, true}));
}

// A budget of k over k live failable sensors is one set k deep: a
// recursion per position would need as many frames.
TEST(FailureSets, ADeepSetIsOneCheck) {
  const std::uint64_t k = 100000;
  Vertices base{0, 1, 2, 3};
  Vertices failable;
  for (std::uint64_t v = 4; v < 4 + k; ++v) {
    base.push_back(v);
    failable.push_back(v);
  }
  // All k sensors are in the base and failable, so there is one set, C(k, k) = 1, and only the
  // fence survives it.
  auto problem = *CoverageSpecification::create(4 + k, 2, *CoverageFence::create({0, 1, 2, 3}), failable, k, 1.0,
                                                1.0, {CoverageState{base, {}, 0, 0}}, limits);
  Recorder recorder;
  auto evaluation = evaluate_states_with(problem, {}, Vertices{}, Vertices{0}, limits, recorder.check());
  ASSERT_TRUE(evaluation.has_value());
  EXPECT_EQ(recorder.seen, (std::vector<Vertices>{{0, 1, 2, 3}}));
}

// After step i the result is C(m - k + i, i), a whole number, so the division is exact. For
// choose(5, 2) the steps give 4, then 4 * 5 / 2 = 10. It needs k <= m, since m - k is unsigned and
// would wrap.
std::uint64_t choose(std::uint64_t m, std::uint64_t k) {
  std::uint64_t result = 1;
  for (std::uint64_t i = 1; i <= k; ++i) result = result * (m - k + i) / i;
  return result;
}

// States whose failure sets of 13 number exactly total: C(m, 13) sets for
// m live failable sensors, and a single check below 13 of them.
CoverageSpecification counted_problem(std::uint64_t total) {
  const std::uint64_t budget = 13;
  Vertices failable;
  for (std::uint64_t v = 4; v < 4 + 26; ++v) failable.push_back(v);
  std::vector<CoverageState> states;
  // Greedy: take a state of m sensors while its count fits, otherwise lower m. For a total of 20,
  // m falls to 14 and takes C(14, 13) = 14, then six states with m = 13 take one each. C(13, 13) =
  // 1 fits any remainder, so the loop ends at exactly zero.
  for (std::uint64_t m = 25; total > 0;) {
    const std::uint64_t sets = m >= budget ? choose(m, budget) : 1;
    if (sets > total) {
      --m;
      continue;
    }
    Vertices base{0, 1, 2, 3};
    for (std::uint64_t v = 4; v < 4 + m; ++v) base.push_back(v);
    states.push_back(CoverageState{base, {}, 0, states.size()});
    total -= sets;
  }
  return *CoverageSpecification::create(30, 2, *CoverageFence::create({0, 1, 2, 3}), failable, budget, 1.0, 1.0,
                                        states, limits);
}

TEST(FailureSets, TheLimitAllowsExactlyItsChecks) {
  for (std::uint64_t extra : {0, 1}) {
    const auto problem = counted_problem(limits.max_failure_sets + extra);
    std::uint64_t calls = 0;
    auto evaluation = evaluate_states_with(problem, {}, Vertices{}, all_states(problem), limits,
                                           [&](const SparseDistanceMatrix&, std::span<const std::uint64_t>) {
                                             ++calls;
                                             return Result<PlanarCoverageResult>(PlanarCoverageResult{{}, 0, 0, 0, true});
                                           });
    // The call count is the same for both values of `extra`: the limit is inclusive, and the
    // refusal comes in place of the next check, after the allowed ones have run. The stub always
    // covers, so no hole ends the run early.
    EXPECT_EQ(calls, limits.max_failure_sets);
    if (extra == 0) {
      ASSERT_TRUE(evaluation.has_value());
      EXPECT_EQ(evaluation->checks, limits.max_failure_sets);
    } else {
      EXPECT_EQ(error_message(evaluation), "coverage failure sets exceed their limit");
    }
  }
}

TEST(Selection, RefusesIndicesThatAreNotCanonical) {
  const std::string message = "coverage selected action or state indices are not canonical";
  const auto problem = cones_problem(1, 2);
  const auto actions = centre_actions(2);
  // Out of order, repeated, and one past the last of the three actions. The state lists below
  // break the same three rules, with two states.
  for (const Vertices& selection : {Vertices{2, 1}, Vertices{1, 1}, Vertices{3}}) {
    EXPECT_EQ(error_message(evaluate_coverage_plan(problem, actions, selection, limits)), message);
  }
  for (const Vertices& states : {Vertices{1, 0}, Vertices{0, 0}, Vertices{2}}) {
    EXPECT_EQ(error_message(kyven::coverage::evaluate::evaluate_coverage_plan_states_prevalidated(
                  problem, actions, Vertices{0}, states, limits)),
              message);
  }
}

// --- actions ---

struct ActionsCase {
  std::string name;
  std::vector<CoverageAction> actions;
  std::uint64_t max_actions;
  std::string message;
};

class Actions : public testing::TestWithParam<ActionsCase> {};

TEST_P(Actions, AreCanonicalActivations) {
  const ActionsCase& c = GetParam();
  auto problem = cones_problem(1, 2);
  // Vertex 6 is in the base of state 1 but not of state 0, so an action on 6 is valid for state 0
  // alone.
  problem.states[1].base = {0, 1, 2, 3, 6};
  EXPECT_EQ(error_message(validate_actions(problem, c.actions, c.max_actions)), c.message);
}

const std::string not_actions = "coverage actions exceed their limit or are not canonical activations";

// The valid row shows that actions need not be sorted by vertex and that the action limit is
// inclusive. A vertex may appear in one action only, even when the state lists are disjoint. A
// cost sum of exactly UINT64_MAX is accepted and one more is refused. In the last row the sum
// would overflow at the second action, yet the repeated vertex 4 in the third decides the message.
INSTANTIATE_TEST_SUITE_P(
    Table, Actions,
    testing::Values(ActionsCase{"valid", {{5, 1, {0, 1}}, {4, 2, {1}}, {6, 1, {0}}}, 3, accepted},
                    ActionsCase{"too_many", {{5, 1, {0, 1}}, {4, 2, {1}}}, 1, not_actions},
                    ActionsCase{"same_vertex", {{5, 1, {0}}, {5, 2, {1}}}, 9, not_actions},
                    ActionsCase{"fence_vertex", {{2, 1, {0}}}, 9, not_actions},
                    ActionsCase{"base_sensor_of_its_state", {{6, 1, {1}}}, 9, not_actions},
                    ActionsCase{"zero_cost", {{5, 0, {0}}}, 9, not_actions},
                    ActionsCase{"no_states", {{5, 1, {}}}, 9, not_actions},
                    ActionsCase{"state_outside", {{5, 1, {2}}}, 9, not_actions},
                    ActionsCase{"vertex_outside", {{7, 1, {0}}}, 9, not_actions},
                    // The evaluation bisects a state list.
                    ActionsCase{"states_unsorted", {{5, 1, {1, 0}}}, 9, not_actions},
                    ActionsCase{"states_repeated", {{5, 1, {0, 0}}}, 9, not_actions},
                    ActionsCase{"cost_sum_at_the_top", {{5, UINT64_MAX - 1, {0}}, {4, 1, {0}}}, 9, accepted},
                    ActionsCase{"cost_sum_overflows", {{5, UINT64_MAX, {0}}, {4, 1, {0}}}, 9,
                                "coverage action cost sum overflows"},
                    ActionsCase{"canonical_before_the_sum", {{5, UINT64_MAX, {0}}, {4, 1, {0}}, {4, 1, {0}}}, 9,
                                not_actions}),
    CaseName{});

// --- the oracle ---

TEST(Oracle, SupersetsOfACoveredPlanStayCovered) {
  std::mt19937_64 random(17);
  for (std::uint64_t budget = 0; budget <= 2; ++budget) {
    const auto problem = cones_problem(budget, 2);
    const std::vector<CoverageAction> actions{{4, 1, {0, 1}}, {5, 1, {1}}, {6, 1, {0}}};
    // Bit a of the mask selects action a, so 5 stands for {0, 2}, and the indices come out
    // ascending as the evaluation requires.
    for (std::uint64_t small = 0; small < 8; ++small) {
      Vertices selection;
      for (std::uint64_t a = 0; a < 3; ++a) {
        if (small >> a & 1) selection.push_back(a);
      }
      auto hole = survives(problem, actions, selection, limits);
      ASSERT_TRUE(hole.has_value());
      // True means some failure set leaves a hole. At budget 0 masks 1, 3, 5, 6 and 7 are covered;
      // at budget 1 only 7 is, as both states then have two live centres; at budget 2 none is.
      if (*hole) continue;
      // A superset's mask is never numerically smaller, so the search can start at `small`. For 3
      // the filter keeps 3 and 7.
      for (std::uint64_t large = small; large < 8; ++large) {
        if ((large & small) != small) continue;
        Vertices more;
        for (std::uint64_t a = 0; a < 3; ++a) {
          if (large >> a & 1) more.push_back(a);
        }
        EXPECT_EQ(survives(problem, actions, more, limits), false) << budget << " " << small << " " << large;
      }
    }
  }
}

TEST(Oracle, AProblemNoPlanCoversSurvivesEverything) {
  const auto problem = cones_problem(2);
  const std::vector<CoverageAction> actions{{4, 1, {0}}, {5, 1, {0}}};
  // Selecting every action gives two live centres, and the budget of 2 removes both. Below, a
  // centre in the base with budget 0 covers without any action.
  EXPECT_EQ(survives(problem, actions, Vertices{0, 1}, limits), true);
  auto based = cones_problem(0);
  based.states[0].base = {0, 1, 2, 3, 4};
  EXPECT_EQ(survives(based, {}, Vertices{}, limits), false);
}

TEST(Oracle, ATokenStoppingAtAnyPollEndsTheEvaluation) {
  const auto problem = cones_problem(1, 3);
  const auto actions = centre_actions(3);
  const auto expected = evaluate_coverage_plan(problem, actions, Vertices{0, 1, 2}, limits);
  ASSERT_TRUE(expected.has_value());
  std::uint64_t stops = 0;
  // Each round stops one poll later than the round before. The loop ends when a run finishes
  // before reaching `stop_at`, and that run must match the result computed without a token.
  for (std::uint64_t stop_at = 1;; ++stop_at) {
    std::uint64_t calls = 0;
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    kyven::core::cancel::Scope scope(&token);
    auto evaluation = evaluate_coverage_plan(problem, actions, Vertices{0, 1, 2}, limits);
    if (evaluation.has_value()) {
      EXPECT_EQ(*evaluation, *expected);
      break;
    }
    EXPECT_EQ(evaluation.error(), kyven::core::cancel::interrupted());
    ++stops;
  }
  // Three states with three failure sets each make nine checks, so at least one poll per check is
  // expected.
  EXPECT_GE(stops, 9u);
}

// --- the affine source ---

kyven::kinetic::KineticFiltration moving_centre() {
  std::vector<kyven::kinetic::KineticEdge> edges{{0, 1, 0.5, 0.0}, {1, 2, 0.5, 0.0}, {2, 3, 0.5, 0.0},
                                                 {0, 3, 0.5, 0.0}};
  for (std::uint64_t v = 0; v < 4; ++v) edges.push_back({v, 4, 2.0, -1.0});
  return *kyven::kinetic::KineticFiltration::create(5, edges, {}, 0.0, 2.0);
}

CoverageSpecification affine_problem() {
  return *CoverageSpecification::from_kinetic(moving_centre(), 0, 2, *CoverageFence::create({0, 1, 2, 3}), {}, 1.0,
                                              1.0, 0, {0, 1, 2, 3}, limits);
}

// Each refusal starts from a fresh problem and changes one thing, so its message has one cause. A
// specification from `create`, without a kinetic schedule, is accepted too. The edits index states
// 2 and 3, so a changed `moving_centre` must still yield at least four states.
TEST(Source, TheStatesOfItsScheduleAndNoOthers) {
  const CoverageSynthesisLimits synthesis{};
  EXPECT_EQ(error_message(validate_source(affine_problem(), synthesis)), accepted);
  EXPECT_EQ(error_message(validate_source(cones_problem(0), synthesis)), accepted);

  auto edited = affine_problem();
  edited.states[3].edges.pop_back();
  EXPECT_EQ(error_message(validate_source(edited, synthesis)),
            "coverage affine states differ from the complete threshold schedule");
  auto shortened = affine_problem();
  shortened.states.pop_back();
  EXPECT_EQ(error_message(validate_source(shortened, synthesis)),
            "coverage affine states differ from the complete threshold schedule");
  auto rebased = affine_problem();
  rebased.states[2].base.push_back(4);
  EXPECT_EQ(error_message(validate_source(rebased, synthesis)), "coverage affine source changes its base sensor set");
  auto emptied = affine_problem();
  emptied.states.clear();
  EXPECT_EQ(error_message(validate_source(emptied, synthesis)), "coverage affine source has no states");
  auto moved = affine_problem();
  // The start stays at 0.0, so the interval now ends before it begins; the states themselves are
  // left as built.
  moved.source->end = -1.0;
  EXPECT_EQ(error_message(validate_source(moved, synthesis)), "kinetic times must be finite with start below end");
}

// --- union-find ---

std::uint64_t find_recursively(std::vector<std::uint64_t>& parents, std::uint64_t index) {
  if (parents[index] == index) return index;
  parents[index] = find_recursively(parents, parents[index]);
  return parents[index];
}

TEST(FindSet, CompressesAsTheRecursionDoes) {
  std::mt19937_64 random(23);
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t size = 1 + random() % 40;
    std::vector<std::uint64_t> parents(size);
    // Parents point at smaller indices or at themselves: a forest.
    for (std::uint64_t v = 0; v < size; ++v) parents[v] = random() % 3 == 0 ? v : random() % (v + 1);
    std::vector<std::uint64_t> expected = parents;
    for (int query = 0; query < 5; ++query) {
      const std::uint64_t index = random() % size;
      EXPECT_EQ(find_set(parents, index), find_recursively(expected, index));
      // Comparing the whole arrays pins the compression, not just the root. On the chain 3, 2, 1,
      // 0 path halving would also return 0 but leave 2 pointing at 1. Both arrays carry over to
      // the next query, so later ones start from compressed paths.
      EXPECT_EQ(parents, expected);
    }
  }
}

// Starting from the far end makes the path pass through all million vertices, so full compression
// must leave every parent at 0.
TEST(FindSet, ALongChainNeedsNoDeepStack) {
  const std::uint64_t size = 1000000;
  std::vector<std::uint64_t> parents(size);
  parents[0] = 0;
  for (std::uint64_t v = 1; v < size; ++v) parents[v] = v - 1;
  EXPECT_EQ(find_set(parents, size - 1), 0u);
  EXPECT_TRUE(std::all_of(parents.begin(), parents.end(), [](std::uint64_t p) { return p == 0; }));
}

}  // namespace
}  // namespace evaluate_cases
