#include "zp/columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace {

using kyven::testing_support::CaseName;
using kyven::zp::ColumnList;
using kyven::zp::Term;

struct ColumnsCase {
  std::string name;
  std::vector<std::vector<Term>> columns;
};

class ColumnListCases : public testing::TestWithParam<ColumnsCase> {};

// Columns of one width are found by arithmetic, others through their ends;
// either way each column reads back as it was pushed.
TEST_P(ColumnListCases, ReadsBackEveryColumn) {
  const auto& columns = GetParam().columns;
  ColumnList pushed;
  ColumnList appended;
  std::uint64_t terms = 0;
  for (const auto& column : columns) {
    pushed.push_back(column);
    appended.append_column(
        [&](std::vector<Term>& out) { out.insert(out.end(), column.begin(), column.end()); });
    terms += column.size();
  }
  ASSERT_EQ(pushed.size(), columns.size());
  EXPECT_EQ(pushed.empty(), columns.empty());
  EXPECT_EQ(pushed.term_count(), terms);
  EXPECT_EQ(pushed, appended);
  std::uint64_t j = 0;
  for (auto column : pushed) {
    ASSERT_LT(j, columns.size());
    EXPECT_EQ(std::vector<Term>(column.begin(), column.end()), columns[j]) << "column " << j;
    EXPECT_EQ(std::vector<Term>(pushed[j].begin(), pushed[j].end()), columns[j]) << "column " << j;
    if (!columns[j].empty()) {
      EXPECT_EQ(*pushed.find(j), columns[j].front()) << "column " << j;
    }
    ++j;
  }
  EXPECT_EQ(j, columns.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ColumnListCases,
    testing::Values(ColumnsCase{"None", {}}, ColumnsCase{"OneEmpty", {{}}},
                    ColumnsCase{"OneWidth", {{{0, 1}, {1, 2}}, {{1, 1}, {2, 1}}, {{0, 2}, {2, 2}}}},
                    ColumnsCase{"WidthsDiffer", {{{0, 1}}, {{1, 1}, {2, 1}}, {{0, 2}, {2, 2}}}},
                    ColumnsCase{"LastWidthDiffers", {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{3, 1}}}},
                    ColumnsCase{"EmptyBetween", {{{0, 1}}, {}, {{4, 2}}}},
                    ColumnsCase{"AllEmpty", {{}, {}, {}}}),
    CaseName());

TEST(ColumnListTest, EqualityComparesColumnBoundaries) {
  // The same terms split into columns differently are different lists.
  const ColumnList a{{{0, 1}, {1, 1}}, {{2, 1}}};
  const ColumnList b{{{0, 1}}, {{1, 1}, {2, 1}}};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (ColumnList{{{0, 1}, {1, 1}}, {{2, 1}}}));
}

}  // namespace
