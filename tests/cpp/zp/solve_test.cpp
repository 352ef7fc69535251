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

struct SparseSystem {
  std::string name;
  std::uint32_t p;
  std::uint64_t rows;
  std::uint64_t columns;
  // Terms per column.
  std::uint64_t width;
};

class SolveSparseSystem : public ::testing::TestWithParam<SparseSystem> {};

// Narrow columns over more rows than one word of the pivot tree holds: most
// independent columns are cleared by earlier ones before they own a row, so
// the solution is carried back through long chains of such columns. b is a
// random combination of all columns, or that plus one unit vector (mostly
// outside the span).
TEST_P(SolveSparseSystem, AgreesWithTheDenseEliminationThroughChainsOfAdditions) {
  const SparseSystem shape = GetParam();
  const std::uint32_t p = shape.p;
  std::mt19937_64 random(shape.rows * 31 + shape.columns + p);
  for (int trial = 0; trial < 12; ++trial) {
    dense_zp::Matrix dense(shape.rows, dense_zp::Vector(shape.columns, 0));
    ColumnList system;
    for (std::uint64_t j = 0; j < shape.columns; ++j) {
      std::vector<Term> column;
      // Rows near the column's own, as in a boundary matrix.
      const std::uint64_t centre = j * shape.rows / shape.columns;
      for (std::uint64_t k = 0; k < shape.width; ++k) {
        const std::uint64_t row = (centre + random() % 24) % shape.rows;
        dense[row][j] = 1 + random() % (p - 1);
      }
      for (std::uint64_t r = 0; r < shape.rows; ++r) {
        if (dense[r][j] != 0) column.push_back({r, static_cast<std::uint32_t>(dense[r][j])});
      }
      system.push_back(column);
    }
    dense_zp::Vector b(shape.rows, 0);
    for (std::uint64_t j = 0; j < shape.columns; ++j) {
      const std::uint64_t factor = random() % p;
      for (std::uint64_t r = 0; r < shape.rows; ++r) b[r] = (b[r] + factor * dense[r][j]) % p;
    }
    if (trial % 2 == 1) {
      const std::uint64_t r = random() % shape.rows;
      b[r] = (b[r] + 1) % p;
    }
    std::vector<Term> target;
    for (std::uint64_t r = 0; r < shape.rows; ++r) {
      if (b[r] != 0) target.push_back({r, static_cast<std::uint32_t>(b[r])});
    }
    system.push_back(target);
    const auto solution = zp::solve_last_column(system, p);
    ASSERT_TRUE(solution.has_value());
    const auto expected = dense_zp::solve(dense, b, shape.columns, p);
    ASSERT_EQ(solution->has_value(), expected.has_value()) << "trial " << trial;
    if (!expected) continue;
    dense_zp::Vector values(shape.columns, 0);
    std::uint64_t previous = 0;
    for (const Term& term : **solution) {
      ASSERT_TRUE(values[term.index] == 0 && (term.index >= previous)) << "trial " << trial;
      ASSERT_NE(term.coefficient, 0u);
      values[term.index] = term.coefficient;
      previous = term.index;
    }
    EXPECT_EQ(values, *expected) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SolveSparseSystem,
    ::testing::Values(SparseSystem{"p2Square", 2, 150, 150, 3},
                      SparseSystem{"p2Wide", 2, 100, 220, 3},
                      SparseSystem{"p3Wide", 3, 100, 220, 3},
                      SparseSystem{"p5Tall", 5, 200, 120, 4},
                      SparseSystem{"p32749Wide", 32749, 90, 160, 2}),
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
