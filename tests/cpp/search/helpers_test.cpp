/*
 * Checks the small pure functions that work on candidate lists and their costs, comparing each
 * result with one written out by hand. A selection is a list of candidate indices, and costs are
 * looked up by index, so each index in a case must be below the length of its cost list. The
 * branching and list checks run from tables, where a new row is a new case. The remaining tests
 * state their inputs inline and share no state, so they can run in any order.
 */
#include "search/helpers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/error_text.hpp"

// Named, so that its cases meet no other file's in one unity batch.
namespace helpers_cases {
namespace {

using kyven::search::Selection;
using kyven::testing_support::error_message;

struct BranchCase {
  std::string name;
  std::vector<std::uint64_t> costs;
  std::vector<Selection> blockers;
  // Empty only when there are no blockers at all; choosing an empty blocker gives an engaged but
  // empty selection.
  std::optional<Selection> expected;
};

class SelectBranch : public testing::TestWithParam<BranchCase> {};

// The smallest blocker, then the one with the cheaper cheapest candidate,
// then the first; its candidates cheapest first, equal costs by index.
TEST_P(SelectBranch, PicksAndOrdersTheBlocker) {
  const BranchCase& c = GetParam();
  EXPECT_EQ(kyven::search::select_branch(c.blockers, c.costs), c.expected);
}

// In the size tie, {0, 1} has cheapest cost 5 and {2, 3} has 3, so the second wins. In the last
// row candidates 1 and 3 both cost 3 and go by index, then 2 at cost 4, then 0 at cost 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectBranch,
    testing::Values(BranchCase{"none", {1, 2}, {}, std::nullopt},
                    BranchCase{"fewest_candidates_first", {1, 1, 9, 9, 9}, {{0, 1}, {2}}, Selection{2}},
                    BranchCase{"cheaper_cheapest_breaks_a_size_tie", {5, 7, 3, 6}, {{0, 1}, {2, 3}},
                               Selection{2, 3}},
                    BranchCase{"an_empty_blocker_is_the_smallest", {4, 6, 4, 1}, {{0, 1}, {2, 3}, {}},
                               Selection{}},
                    BranchCase{"equal_sizes_and_cheapest_keep_the_first", {2, 9, 2, 5}, {{0, 1}, {2, 3}},
                               Selection{0, 1}},
                    BranchCase{"cost_order_then_index", {5, 3, 4, 3}, {{0, 1, 2, 3}},
                               Selection{1, 3, 2, 0}}),
    kyven::testing_support::CaseName());

struct ListCase {
  std::string name;
  Selection a;
  Selection b;
  // What is in a but not in b; the order of the two arguments matters here.
  Selection difference;
  Selection merged;
};

class SortedLists : public testing::TestWithParam<ListCase> {};

TEST_P(SortedLists, DifferenceAndMerge) {
  const ListCase& c = GetParam();
  EXPECT_EQ(kyven::search::difference(c.a, c.b), c.difference);
  EXPECT_EQ(kyven::search::merge(c.a, c.b), c.merged);
}

// Both inputs are in increasing order in each row, and so are the results. For {1, 3, 5} and {3,
// 5, 8}, the shared 3 and 5 leave the difference and appear once in the merge.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortedLists,
    testing::Values(ListCase{"empty", {}, {}, {}, {}},
                    ListCase{"disjoint", {0, 4}, {1, 2}, {0, 4}, {0, 1, 2, 4}},
                    ListCase{"shared_once", {1, 3, 5}, {3, 5, 8}, {1}, {1, 3, 5, 8}},
                    ListCase{"b_covers_a", {2}, {0, 2, 9}, {}, {0, 2, 9}}),
    kyven::testing_support::CaseName());

TEST(Without, RemovesOnlyTheValue) {
  // The parentheses around the expected list keep the macro from splitting it at its comma.
  EXPECT_EQ(kyven::search::without(Selection{0, 3, 7}, 3), (Selection{0, 7}));
  // 4 lies between two members but is absent, so the list comes back unchanged.
  EXPECT_EQ(kyven::search::without(Selection{0, 3, 7}, 4), (Selection{0, 3, 7}));
  EXPECT_EQ(kyven::search::without(Selection{}, 0), Selection{});
}

// Sums that pass 64 bits are refused with the search's own words; an empty
// blocker counts nothing.
TEST(CostSums, RefuseOverflowWithTheSearchsWords) {
  // The first two costs add up to exactly UINT64_MAX, which still fits; the 1 of candidate 2 is
  // what tips a sum over.
  const std::vector<std::uint64_t> costs{UINT64_MAX - 2, 2, 1, 7};
  EXPECT_EQ(kyven::search::selected_cost(Selection{0, 1}, costs), UINT64_MAX);
  EXPECT_EQ(error_message(kyven::search::selected_cost(Selection{0, 1, 2}, costs)),
            "monotone search selected cost overflows");
  // Each blocker adds its cheapest cost: 7 from {0, 3}, nothing from the empty one and 1 from {1,
  // 2}, which makes 8.
  EXPECT_EQ(kyven::search::blocker_bound(std::vector<Selection>{{0, 3}, {}, {1, 2}}, costs), 8u);
  EXPECT_EQ(kyven::search::blocker_bound(std::vector<Selection>{{0}, {1}, {}}, costs), UINT64_MAX);
  // {1, 3} adds 2 rather than 7, so the sum is at the maximum before {2} adds its 1.
  EXPECT_EQ(error_message(kyven::search::blocker_bound(std::vector<Selection>{{0}, {1, 3}, {2}}, costs)),
            "monotone search blocker bound overflows");
}

// The texts are compared exactly, so a change of wording fails here.
TEST(SearchStatus, DisplaysTheSharedWords) {
  using kyven::search::SearchStatus;
  EXPECT_EQ(kyven::search::status_text(SearchStatus::Optimal), "optimal");
  EXPECT_EQ(kyven::search::status_text(SearchStatus::Infeasible), "infeasible");
  EXPECT_EQ(kyven::search::status_text(SearchStatus::Incomplete), "search incomplete");
}

}  // namespace
}  // namespace helpers_cases
