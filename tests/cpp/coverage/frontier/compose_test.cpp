/*
 * Covers the split of a coverage problem into independent components, the frontier of
 * count-and-cost trade-offs found for each one, and the table that merges those frontiers under an
 * activation cap. The early tests drive each step alone: components, insert_nondominated,
 * insert_result and combine. The Compose tests then run the whole chain through
 * compose_coverage_frontiers and look at status, cost, selection, frontiers and search totals.
 * Selections in the composed results are positions in the action list, not vertex numbers. A last
 * randomized test holds the composed answer against one search over all actions and against a slow
 * reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "coverage/evaluate.hpp"
#include "coverage/frontier/frontier.hpp"
#include "coverage/synthesis/problems.hpp"
#include "search/minimize.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"

namespace compose_cases {
namespace {

using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::frontier::combine;
using kyven::coverage::frontier::CombinationTable;
using kyven::coverage::frontier::CombinedPlan;
using kyven::coverage::frontier::compose_coverage_frontiers;
using kyven::coverage::frontier::CoverageComponent;
using kyven::coverage::frontier::CoverageFrontierEntry;
using kyven::coverage::frontier::CoverageSearchTotals;
using kyven::coverage::frontier::checked_sum;
using kyven::coverage::frontier::insert_nondominated;
using kyven::coverage::frontier::insert_result;
using kyven::coverage::frontier::search_component;
using kyven::coverage_test::cone_edges;
using kyven::coverage_test::cones;
using kyven::coverage_test::limits_with;
using kyven::coverage_test::random_problem;
using kyven::coverage_test::reference_optimum;
using kyven::coverage_test::Vertices;
using kyven::search::SearchResult;
using kyven::search::SearchStatus;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;

const std::string accepted(kyven::testing_support::succeeded);

// The states of a problem with the given number of states; the actions of
// the case name their states.
CoverageSpecification states_only(std::uint64_t states) { return cones(3, 0, states); }

struct ComponentsCase {
  std::string name;
  std::uint64_t states;
  // Entry k lists the states of action k. The test itself adds the vertex and a cost of 1, since
  // neither bears on the grouping.
  std::vector<Vertices> action_states;
  // Each component is written as its states first, then the positions of its actions, both in
  // ascending order.
  std::vector<CoverageComponent> expected;
};

class Components : public testing::TestWithParam<ComponentsCase> {};

TEST_P(Components, GroupStatesWithTheActionsThatReachThem) {
  const ComponentsCase& c = GetParam();
  std::vector<CoverageAction> actions;
  // Vertices are handed out from 4 upwards while the expected components name the action by k, so
  // a result that reported vertices instead of positions would fail.
  for (std::uint64_t k = 0; k < c.action_states.size(); ++k) actions.push_back({4 + k, 1, c.action_states[k]});
  auto components = states_only(c.states).components(actions);
  ASSERT_TRUE(components.has_value()) << error_message(components);
  EXPECT_EQ(*components, c.expected);
}

// In chained_and_apart, action 1 covers states 0 and 1 and so ties action 0 to the same group,
// while action 2 touches state 2 alone: two components. A state that no action reaches still gets
// a component of its own with an empty action list.
INSTANTIATE_TEST_SUITE_P(
    Table, Components,
    testing::Values(
        ComponentsCase{"chained_and_apart", 3, {{0}, {0, 1}, {2}}, {{{0, 1}, {0, 1}}, {{2}, {2}}}},
        ComponentsCase{"untouched_state_last", 4, {{0}, {0, 1}, {2}}, {{{0, 1}, {0, 1}}, {{2}, {2}}, {{3}, {}}}},
        // A later action joins two groups that earlier actions made.
        ComponentsCase{"joined_late", 3, {{2}, {0}, {0, 2}}, {{{0, 2}, {0, 1, 2}}, {{1}, {}}}},
        // Ordered by first state, not by which action came first.
        ComponentsCase{"by_first_state", 2, {{1}, {0}}, {{{0}, {1}}, {{1}, {0}}}},
        ComponentsCase{"no_actions", 2, {}, {{{0}, {}}, {{1}, {}}}}),
    CaseName{});

TEST(Components, RefuseActionsThatAreNotCanonical) {
  // Only states 0 and 1 exist here, so an action that names state 5 is out of range and must give
  // an error rather than a component.
  const std::vector<CoverageAction> outside{{4, 1, {5}}};
  EXPECT_EQ(error_message(states_only(2).components(outside)),
            "coverage actions exceed their limit or are not canonical activations");
}

// Frontier entries are written as selection, activation count, cost. An entry stays only while no
// other one is at least as good in both count and cost.
struct DominanceCase {
  std::string name;
  std::vector<CoverageFrontierEntry> before;
  CoverageFrontierEntry inserted;
  std::vector<CoverageFrontierEntry> after;
};

class Dominance : public testing::TestWithParam<DominanceCase> {};

TEST_P(Dominance, KeepsTheFrontierSortedAndNondominated) {
  const DominanceCase& c = GetParam();
  // Works on a copy because insert_nondominated changes the frontier in place and the parameter is
  // const.
  auto frontier = c.before;
  insert_nondominated(frontier, c.inserted);
  EXPECT_EQ(frontier, c.after);
}

// Equal count and cost are settled by the lexicographically smaller selection, so {3} beats {4}
// whichever arrives first. In fewer_as_cheap_removes_the_dearer, the new entry of 1 activation at
// cost 5 removes those of 2 and 4 activations at cost 5 but not the one of 3 at cost 4. The
// removed entries stand on both sides of the survivor, so stopping at the first entry to keep
// would leave a dominated one behind.
INSTANTIATE_TEST_SUITE_P(
    Table, Dominance,
    testing::Values(DominanceCase{"into_empty", {}, {{3}, 1, 5}, {{{3}, 1, 5}}},
                    DominanceCase{"fewer_and_dearer_kept_before", {{{1, 2}, 2, 3}}, {{3}, 1, 5},
                                  {{{3}, 1, 5}, {{1, 2}, 2, 3}}},
                    DominanceCase{"more_and_dearer_dropped", {{{3}, 1, 5}}, {{1, 2}, 2, 5}, {{{3}, 1, 5}}},
                    DominanceCase{"cheaper_same_count_replaces", {{{3}, 1, 5}}, {{4}, 1, 4}, {{{4}, 1, 4}}},
                    DominanceCase{"smaller_selection_wins_a_tie", {{{4}, 1, 5}}, {{3}, 1, 5}, {{{3}, 1, 5}}},
                    DominanceCase{"larger_selection_loses_a_tie", {{{3}, 1, 5}}, {{4}, 1, 5}, {{{3}, 1, 5}}},
                    DominanceCase{"fewer_as_cheap_removes_the_dearer", {{{1, 2}, 2, 5}, {{1, 2, 3}, 3, 4}, {{4, 5, 6, 8}, 4, 5}},
                                  {{7}, 1, 5}, {{{7}, 1, 5}, {{1, 2, 3}, 3, 4}}},
                    DominanceCase{"duplicate_dropped", {{{3}, 1, 5}}, {{3}, 1, 5}, {{{3}, 1, 5}}}),
    CaseName{});

// The incumbent {1, 2} holds positions within the component {2, 5, 9} and maps to actions {5, 9}.
// That entry, 2 activations at cost 4, loses to the existing 1 activation at cost 1, yet the
// returned count is still 2.
TEST(InsertResult, MapsLocalCandidatesAndCountsEvenADroppedEntry) {
  std::vector<CoverageFrontierEntry> frontier{{{2}, 1, 1}};
  const Vertices component{2, 5, 9};
  SearchResult result;
  result.status = SearchStatus::Optimal;
  result.incumbent = {1, 2};
  result.upper_bound = 4;
  auto activations = insert_result(frontier, component, result);
  ASSERT_TRUE(activations.has_value());
  EXPECT_EQ(*activations, 2u);
  EXPECT_EQ(frontier, (std::vector<CoverageFrontierEntry>{{{2}, 1, 1}}));
  // A result marked optimal has to carry its cost in upper_bound. Clearing it must lead to an
  // error, not to an entry without a cost.
  result.upper_bound.reset();
  EXPECT_EQ(error_message(insert_result(frontier, component, result)), "optimal component result has no cost");
}

// Plans in the expected table are written as count, cost, selection, which is a different order
// from the frontier entries that put the selection first.
struct CombineCase {
  std::string name;
  std::vector<std::vector<CoverageFrontierEntry>> frontiers;
  std::uint64_t cap;
  CombinationTable expected;
};

class Combination : public testing::TestWithParam<CombineCase> {};

TEST_P(Combination, KeepsTheCheapestPlanPerActivationCount) {
  const CombineCase& c = GetParam();
  // Starts from one empty plan with no activations and no cost. Combining extends the plans
  // already in the table, so a table with no plan at all would stay empty for good.
  CombinationTable table{CombinedPlan{}};
  for (const auto& frontier : c.frontiers) {
    auto next = combine(table, frontier, c.cap);
    ASSERT_TRUE(next.has_value()) << error_message(next);
    // The output of one step is the input of the next, so the cap applies to the running total
    // over the components merged so far.
    table = *next;
  }
  EXPECT_EQ(table, c.expected);
}

// In cap_two, {0} at 5 with {3} at 4 gives 2 activations at cost 9, while {1, 2} at 3 with {3} at
// 4 needs 3 activations and is dropped. With a cap of 3 both stay, since the larger plan costs
// only 7. In the tie case both pairs cost 5 with 2 activations, and {0, 5} sorts before {5, 6};
// the merged selection is sorted although 5 was chosen first.
INSTANTIATE_TEST_SUITE_P(
    Table, Combination,
    testing::Values(CombineCase{"cap_two", {{{{0}, 1, 5}, {{1, 2}, 2, 3}}, {{{3}, 1, 4}}}, 2, {{2, 9, {0, 3}}}},
                    CombineCase{"cap_three",
                                {{{{0}, 1, 5}, {{1, 2}, 2, 3}}, {{{3}, 1, 4}}},
                                3,
                                {{2, 9, {0, 3}}, {3, 7, {1, 2, 3}}}},
                    CombineCase{"over_the_cap_nothing", {{{{0, 1}, 2, 1}}}, 1, {}},
                    // Equal cost at one count: the smaller selection stays.
                    CombineCase{"tie_takes_smaller_selection",
                                {{{{5}, 1, 2}}, {{{6}, 1, 3}, {{0}, 1, 3}}},
                                2,
                                {{2, 5, {0, 5}}}},
                    CombineCase{"empty_entry_carries", {{{{}, 0, 0}}, {{{4}, 1, 2}}}, 1, {{1, 2, {4}}}}),
    CaseName{});

TEST(Combination, SumsThatPassSixtyFourBitsAreRefused) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The count of 1 leaves room under the cap of 5 used below, so the plan is not discarded before
  // its cost is added and the cost sum is what overflows.
  const CombinationTable table{CombinedPlan{1, most, {0}}};
  const std::vector<CoverageFrontierEntry> dear{{{1}, 1, 1}};
  EXPECT_EQ(error_message(combine(table, dear, 5)), "coverage composition cost overflows");
  // Here the count is at its maximum and the cap equals it, so the refusal must come from the
  // overflowing count. A wrapped sum would be 0 and would pass as a plan within the cap.
  const CombinationTable many{CombinedPlan{most, 1, {0}}};
  EXPECT_EQ(error_message(combine(many, dear, most)), "coverage composition activation count overflows");
  EXPECT_EQ(error_message(checked_sum(most, 1, "some count overflows")), "some count overflows");
  // The largest sum that still fits is accepted; the refusal starts one above it.
  EXPECT_EQ(checked_sum(most - 1, 1, "x").value_or(0), most);
}

// State 0 is covered by one of centres 4 and 5 (costs a, b), state 1 by
// centre 6 (cost c): two components.
struct TwoParts {
  CoverageSpecification instance = cones(3, 0, 2);
  // Each action is vertex, cost, states. The selections expected by the tests refer to positions
  // 0, 1 and 2 in this list.
  std::vector<CoverageAction> actions{{4, 3, {0}}, {5, 1, {0}}, {6, 2, {1}}};
};

TEST(Compose, CombinesTheComponentsFrontiers) {
  const TwoParts problem;
  auto composed = compose_coverage_frontiers(problem.instance, problem.actions, 5, CoverageSynthesisLimits{});
  ASSERT_TRUE(composed.has_value()) << error_message(composed);
  EXPECT_EQ(composed->status, SearchStatus::Optimal);
  EXPECT_EQ(composed->cost, 3u);
  // Position 1 is centre 5 at cost 1 and position 2 is centre 6 at cost 2, which gives the total
  // of 3.
  EXPECT_EQ(composed->selection, (Vertices{1, 2}));
  ASSERT_EQ(composed->frontiers.size(), 2u);
  EXPECT_EQ(composed->frontiers[0].component, (CoverageComponent{{0}, {0, 1}}));
  // Centre 4 also covers state 0 with one activation but costs 3 against 1, so it is dominated and
  // leaves no entry.
  EXPECT_EQ(composed->frontiers[0].entries, (std::vector<CoverageFrontierEntry>{{{1}, 1, 1}}));
  EXPECT_EQ(composed->frontiers[1].entries, (std::vector<CoverageFrontierEntry>{{{2}, 1, 2}}));
  EXPECT_GT(composed->totals.oracle_calls, 0u);
}

TEST(Compose, AnInfeasibleComponentStillLetsTheLaterOnesBeSearched) {
  TwoParts problem;
  // State 0 needs both of its centres under one failure.
  problem.instance = cones(3, 1, 2);
  problem.actions = {{4, 3, {0}}, {5, 1, {0}}, {6, 2, {1}}};
  auto composed = compose_coverage_frontiers(problem.instance, problem.actions, 5, CoverageSynthesisLimits{});
  ASSERT_TRUE(composed.has_value());
  // State 1 has one centre only: one failure leaves it open.
  EXPECT_EQ(composed->status, SearchStatus::Infeasible);
  EXPECT_FALSE(composed->cost.has_value());
  EXPECT_TRUE(composed->selection.empty());
  ASSERT_EQ(composed->frontiers.size(), 2u);
  EXPECT_EQ(composed->frontiers[0].entries.size(), 1u);
  // An empty entry list means that no selection covers the component. It differs from a list with
  // one empty entry, which means that nothing needs to be activated.
  EXPECT_TRUE(composed->frontiers[1].entries.empty());
}

TEST(Compose, AComponentCoveredByItsBaseIsOneEmptyEntry) {
  TwoParts problem;
  // With vertex 5 already in the base of state 0, that state is covered before any activation. The
  // action for centre 5 is left out of the list below to match.
  problem.instance.states[0].base = {0, 1, 2, 3, 5};
  problem.actions = {{4, 3, {0}}, {6, 2, {1}}};
  auto composed = compose_coverage_frontiers(problem.instance, problem.actions, 5, CoverageSynthesisLimits{});
  ASSERT_TRUE(composed.has_value());
  // The single entry has no actions and no cost. It lets the merge go on, so the total is just the
  // 2 paid for centre 6.
  EXPECT_EQ(composed->frontiers[0].entries, (std::vector<CoverageFrontierEntry>{{{}, 0, 0}}));
  EXPECT_EQ(composed->cost, 2u);
}

// Three centres on state 0 under one failure need any two; a cheap trio of
// fewer activations does not exist, so caps below the first answer find
// nothing, while a cap of 2 in a problem needing 3 is searched again.
TEST(Compose, SearchesAgainUnderEveryCapBelowTheFirstAnswer) {
  // State 0: centres 4, 5, 6 with budget 1 need two live after a failure.
  auto instance = cones(4, 1, 2);
  const std::vector<CoverageAction> actions{{4, 1, {0}}, {5, 1, {0}}, {6, 1, {0}}, {7, 1, {1}}};
  auto composed = compose_coverage_frontiers(instance, actions, 4, CoverageSynthesisLimits{});
  ASSERT_TRUE(composed.has_value());
  // State 1 has one centre: infeasible under one failure.
  EXPECT_EQ(composed->status, SearchStatus::Infeasible);
  // The first component: two of three centres at cost 2; caps 0 and 1
  // were searched again and found nothing.
  EXPECT_EQ(composed->frontiers[0].entries, (std::vector<CoverageFrontierEntry>{{{0, 1}, 2, 2}}));
}

// State 0: centre 4, which never fails, alone at cost 9, or the failable
// centres 5 and 6 together at cost 4 (one of them may fail); state 1:
// centre 7 at cost 1.
TEST(Compose, AFrontierHoldsFewerActivationsAtAHigherCost) {
  std::vector<CoverageState> states{{{0, 1, 2, 3}, cone_edges(4), 0, 0}, {{0, 1, 2, 3}, cone_edges(4), 0, 1}};
  // The set {5, 6} with the 1 after it says which vertices may fail and how many at once. Centre 4
  // is outside the set, which is why it can cover state 0 alone.
  const auto instance = *CoverageSpecification::create(8, 2, *kyven::coverage::CoverageFence::create({0, 1, 2, 3}),
                                                            {5, 6}, 1, 1.0, 1.0, states, {});
  const std::vector<CoverageAction> actions{{4, 9, {0}}, {5, 2, {0}}, {6, 2, {0}}, {7, 1, {1}}};
  // Under a cap of 2, centre 4 at 9 joins centre 7 at 1 for a cost of 10. A cap of 3 leaves room
  // for centres 5 and 6 at 4 plus centre 7 at 1, a cost of 5.
  for (const auto& [cap, cost, selection] :
       {std::tuple{std::uint64_t{2}, std::uint64_t{10}, Vertices{0, 3}}, std::tuple{std::uint64_t{3}, std::uint64_t{5}, Vertices{1, 2, 3}}}) {
    auto composed = compose_coverage_frontiers(instance, actions, cap, CoverageSynthesisLimits{});
    ASSERT_TRUE(composed.has_value()) << error_message(composed);
    // The frontier is the same under both caps. The pair at cost 4 fits a cap of 2 by itself and
    // is ruled out only when centre 7 is added during the merge.
    EXPECT_EQ(composed->frontiers[0].entries,
              (std::vector<CoverageFrontierEntry>{{{0}, 1, 9}, {{1, 2}, 2, 4}}))
        << "cap " << cap;
    EXPECT_EQ(composed->cost, cost) << "cap " << cap;
    EXPECT_EQ(composed->selection, selection) << "cap " << cap;
  }
}

TEST(Compose, ABudgetSpentByTheFirstComponentEndsIncomplete) {
  const TwoParts problem;
  // What the first component's searches take.
  CoverageSearchTotals spent;
  const CoverageComponent first{{0}, {0, 1}};
  const std::vector<std::uint64_t> costs{3, 1};
  // Repeats by hand what the composition does for its first component. This search answers with
  // one activation, so the one after it runs under a cap of 0, and both add to the same totals.
  auto searched = search_component(problem.instance, problem.actions, first, costs, 2, CoverageSynthesisLimits{},
                                   spent);
  // The outer value tells that no error occurred, the inner one that the search had the budget to
  // finish.
  ASSERT_TRUE(searched.has_value() && searched->has_value());
  auto again = search_component(problem.instance, problem.actions, first, costs, 0, CoverageSynthesisLimits{},
                                spent);
  ASSERT_TRUE(again.has_value() && again->has_value());
  CoverageSynthesisLimits limits;
  // The limit equals exactly what the first component uses, so that component completes and
  // nothing is left for the second.
  limits.oracle_limit = spent.oracle_calls;
  auto composed = compose_coverage_frontiers(problem.instance, problem.actions, 5, limits);
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(composed->status, SearchStatus::Incomplete);
  EXPECT_FALSE(composed->cost.has_value());
  EXPECT_TRUE(composed->selection.empty());
  // Only the finished component is reported. Its frontier is kept although the composition as a
  // whole has no cost or selection.
  ASSERT_EQ(composed->frontiers.size(), 1u);
  EXPECT_EQ(composed->totals.oracle_calls, spent.oracle_calls);
}

TEST(Compose, SearchComponentRunsNothingWithoutBudget) {
  const TwoParts problem;
  CoverageSynthesisLimits limits;
  limits.node_limit = 7;
  // Seven nodes are already counted against a limit of seven, so the budget is used up before the
  // call.
  CoverageSearchTotals totals{0, 7, 0};
  const std::vector<std::uint64_t> costs{3, 1};
  auto searched =
      search_component(problem.instance, problem.actions, {{0}, {0, 1}}, costs, 2, limits, totals);
  ASSERT_TRUE(searched.has_value());
  // An exhausted budget is not an error: the outer value is present and the inner one is empty.
  // The totals must come back unchanged.
  EXPECT_FALSE(searched->has_value());
  EXPECT_EQ(totals, (CoverageSearchTotals{0, 7, 0}));
}

TEST(Compose, ZeroLimitsAreRefused) {
  const TwoParts problem;
  // Each limit is set to zero in turn while the other is 1, so neither check can hide behind the
  // other.
  for (auto limits : {limits_with(0, 1), limits_with(1, 0)}) {
    EXPECT_EQ(error_message(compose_coverage_frontiers(problem.instance, problem.actions, 2, limits)),
              "coverage composition search limits must be positive");
  }
}

bool sorted_and_nondominated(const std::vector<CoverageFrontierEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].activations != entries[i].selection.size()) return false;
    // The comparison is strict, so two identical neighbours count as unsorted.
    if (i > 0 && !(std::tie(entries[i - 1].activations, entries[i - 1].cost, entries[i - 1].selection) <
                   std::tie(entries[i].activations, entries[i].cost, entries[i].selection))) {
      return false;
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
      // Sorting alone is not enough: 1 activation at cost 5 followed by 2 at cost 5 is in order,
      // yet the second entry is dominated and must not be there.
      if (i != j && entries[i].activations <= entries[j].activations && entries[i].cost <= entries[j].cost) {
        return false;
      }
    }
  }
  return true;
}

// On random problems of 2 to 4 independent groups: the composition and one
// search over every action agree on the optimal cost, and both agree with
// the slow reference.
TEST(Compose, AgreesWithOneSearchOverEveryAction) {
  // The fixed seed makes the sequence of draws repeatable, so a reported round number can be run
  // again.
  std::mt19937_64 random(60);
  int optimal = 0;
  for (int round = 0; round < 150; ++round) {
    const std::uint64_t groups = 2 + round % 3;
    auto problem = random_problem(random, groups + random() % 2, random() % 2, round % 2 == 0 ? 2 : 3, 6, groups);
    const std::uint64_t cap = 1 + random() % 4;
    auto composed = compose_coverage_frontiers(problem.instance, problem.actions, cap, CoverageSynthesisLimits{});
    ASSERT_TRUE(composed.has_value()) << error_message(composed);
    std::vector<std::uint64_t> costs;
    for (const auto& action : problem.actions) costs.push_back(action.cost);
    // The oracle judges a selection against the whole problem, with no split into components,
    // which makes the single search an independent check on the split.
    auto oracle = [&](std::span<const std::uint64_t> selection) {
      return kyven::coverage::evaluate::survives(problem.instance, problem.actions, selection,
                                                 kyven::coverage::CoverageLimits{});
    };
    auto single = kyven::search::minimize_antitone(costs, cap, 2000000, 2000000, oracle);
    ASSERT_TRUE(single.has_value());
    // An incomplete answer proves nothing about the optimum, so it is ruled out before the
    // comparisons below.
    ASSERT_NE(composed->status, SearchStatus::Incomplete);
    EXPECT_EQ(composed->status, single->status) << "round " << round;
    // Both sides are optional, so this also requires that neither has a cost when the problem is
    // infeasible. Selections are not compared, since different ones may share the optimal cost.
    EXPECT_EQ(composed->cost, single->upper_bound) << "round " << round;
    EXPECT_EQ(composed->cost, reference_optimum(problem.instance, problem.actions, cap)) << "round " << round;
    for (const auto& frontier : composed->frontiers) {
      EXPECT_TRUE(sorted_and_nondominated(frontier.entries)) << "round " << round;
    }
    if (composed->cost) {
      ++optimal;
      std::uint64_t sum = 0;
      // Adds up the cost from the actions themselves, so a selection and a cost taken from two
      // different plans would be noticed.
      for (std::uint64_t k : composed->selection) sum += problem.actions[k].cost;
      EXPECT_EQ(sum, *composed->cost);
      EXPECT_LE(composed->selection.size(), cap);
      EXPECT_TRUE(std::is_sorted(composed->selection.begin(), composed->selection.end()));
    }
  }
  // The rounds reach both answers.
  EXPECT_GT(optimal, 10);
  EXPECT_LT(optimal, 140);
}

TEST(Compose, ATokenStoppingAtAnyPollEndsTheComposition) {
  const TwoParts problem;
  // The call is passed as a callable that reads the same constant problem, so each run of it
  // starts from identical input.
  kyven::testing_support::expect_stops_at_every_poll([&] {
    return compose_coverage_frontiers(problem.instance, problem.actions, 5, CoverageSynthesisLimits{});
  });
}

}  // namespace
}  // namespace compose_cases
