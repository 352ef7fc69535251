#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/dense_zp.hpp"
#include "zp/reduction.hpp"

namespace solve_cases {
namespace {

namespace zp = kyven::zp;
namespace dense_zp = kyven::testing_support::dense_zp;
using kyven::testing_support::CaseName;
using zp::ColumnList;
using zp::Term;

struct SolveField {
  std::string name;
  std::uint32_t p;
};

class SolveLastColumn : public ::testing::TestWithParam<SolveField> {};

// The solution is the one of the reduced echelon form: zero on every column
// that depends on earlier ones, so comparing with the dense elimination
// checks the choice and not only that it solves.
TEST_P(SolveLastColumn, GivesTheReducedEchelonSolution) {
  const std::uint32_t p = GetParam().p;
  std::mt19937_64 random(p * 7919);
  int solved = 0;
  int refused = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint64_t rows = 1 + random() % 8;
    const std::uint64_t columns = random() % 9;
    dense_zp::Matrix dense(rows, dense_zp::Vector(columns, 0));
    ColumnList system;
    auto random_column = [&](std::uint64_t j, bool into_dense) {
      std::vector<Term> column;
      for (std::uint64_t r = 0; r < rows; ++r) {
        if (random() % 3 == 0) {
          const auto c = static_cast<std::uint32_t>(1 + random() % (p - 1));
          column.push_back({r, c});
          if (into_dense) dense[r][j] = c;
        }
      }
      return column;
    };
    for (std::uint64_t j = 0; j < columns; ++j) system.push_back(random_column(j, true));
    // Half the targets are sums of columns, so that both answers occur.
    std::vector<Term> target;
    dense_zp::Vector b(rows, 0);
    if (trial % 2 == 0 || columns == 0) {
      target = random_column(0, false);
      for (const Term& term : target) b[term.index] = term.coefficient;
    } else {
      for (std::uint64_t j = 0; j < columns; ++j) {
        const std::uint64_t factor = random() % p;
        for (std::uint64_t r = 0; r < rows; ++r) b[r] = (b[r] + factor * dense[r][j]) % p;
      }
      for (std::uint64_t r = 0; r < rows; ++r) {
        if (b[r] != 0) target.push_back({r, static_cast<std::uint32_t>(b[r])});
      }
    }
    system.push_back(target);
    const auto solution = zp::solve_last_column(system, p);
    ASSERT_TRUE(solution.has_value());
    const auto expected = dense_zp::solve(dense, b, columns, p);
    ASSERT_EQ(solution->has_value(), expected.has_value()) << "trial " << trial;
    if (!expected) {
      ++refused;
      continue;
    }
    ++solved;
    dense_zp::Vector values(columns, 0);
    for (const Term& term : **solution) values[term.index] = term.coefficient;
    EXPECT_EQ(values, *expected) << "trial " << trial;
  }
  EXPECT_GT(solved, 100);
  EXPECT_GT(refused, 20);
}

INSTANTIATE_TEST_SUITE_P(Fields, SolveLastColumn,
                         ::testing::Values(SolveField{"p2", 2}, SolveField{"p3", 3},
                                           SolveField{"p5", 5}, SolveField{"p32749", 32749}),
                         CaseName());

TEST(SolveLastColumnTest, AZeroTargetHasTheZeroSolutionAndNoSystemNone) {
  const ColumnList zero_target{{{0, 1}, {1, 1}}, {}};
  const auto zero = zp::solve_last_column(zero_target, 3);
  ASSERT_TRUE(zero.has_value() && zero->has_value());
  EXPECT_TRUE((*zero)->empty());
  const auto none = zp::solve_last_column(ColumnList{}, 3);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace solve_cases
