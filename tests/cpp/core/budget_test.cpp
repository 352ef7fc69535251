/*
 * Checks a work counter that adds up charges and tells after each whether the total is still
 * within a limit. Each table case feeds its charges in order to one fresh budget, then compares
 * the answers and the final state; a separate test covers a budget without a limit.
 */
#include "core/budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace {

using kyven::core::budget::WorkBudget;

struct BudgetCase {
  std::string name;
  std::uint64_t limit;
  std::vector<std::uint64_t> charges;
  // What each charge answered.
  std::vector<bool> within;
  // A refused charge still counts: with limit 5, charges 2 and 4 give 6.
  std::uint64_t spent;
  // Stops at 0 instead of wrapping once the limit is passed.
  std::uint64_t left;
  // True as soon as the limit is reached, even if the last charge was within it.
  bool exhausted;
  bool overflowed;
  friend void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }
};

class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, CountsChargesAgainstTheLimit) {
  const BudgetCase& c = GetParam();
  WorkBudget budget(c.limit);
  std::vector<bool> within;
  for (const std::uint64_t amount : c.charges) within.push_back(budget.charge(amount));
  EXPECT_EQ(within, c.within);
  EXPECT_EQ(budget.limit(), c.limit);
  EXPECT_EQ(budget.spent(), c.spent);
  EXPECT_EQ(budget.left(), c.left);
  EXPECT_EQ(budget.exhausted(), c.exhausted);
  EXPECT_EQ(budget.overflowed(), c.overflowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Budget,
    testing::Values(
        BudgetCase{"Untouched", 5, {}, {}, 0, 5, false, false},
        BudgetCase{"BelowTheLimit", 5, {1, 3}, {true, true}, 4, 1, false, false},
        // Reaching the limit is allowed; the next unit is not.
        BudgetCase{"UpToTheLimit", 5, {2, 3}, {true, true}, 5, 0, true, false},
        BudgetCase{"PastTheLimit", 5, {2, 4}, {true, false}, 6, 0, true, false},
        BudgetCase{"StaysPastTheLimit", 5, {6, 0}, {false, false}, 6, 0, true, false},
        BudgetCase{"ZeroLimit", 0, {0, 1}, {true, false}, 1, 0, true, false},
        // A sum that 64 bits cannot hold passes even the largest limit.
        BudgetCase{"Overflow", UINT64_MAX, {UINT64_MAX - 1, 1, 1},
                   {true, true, false}, UINT64_MAX, 0, true, true}),
    kyven::testing_support::CaseName());

// The charges add up to UINT64_MAX - 1, just short of overflowing.
TEST(Budget, WithoutALimitCountsOnly) {
  WorkBudget budget;
  EXPECT_TRUE(budget.charge(1000));
  EXPECT_TRUE(budget.charge(UINT64_MAX - 1001));
  EXPECT_FALSE(budget.exhausted());
  EXPECT_EQ(budget.spent(), UINT64_MAX - 1);
}

}  // namespace
