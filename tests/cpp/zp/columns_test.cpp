/*
 * Checks that a list of term columns keeps both its contents and its column boundaries, whatever
 * widths the columns have. One table of width patterns drives two parameterized tests: the first
 * compares a list built by push_back with one built by append_column, the second compares a
 * truncated list with one that was built short. Both read the columns back against the plain
 * vectors they came from. A separate test covers equality between lists that differ only in where
 * a column ends.
 */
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
    // Stops the test if iteration yields too many columns, since columns[j] below would then read
    // past the end.
    ASSERT_LT(j, columns.size());
    EXPECT_EQ(std::vector<Term>(column.begin(), column.end()), columns[j]) << "column " << j;
    EXPECT_EQ(std::vector<Term>(pushed[j].begin(), pushed[j].end()), columns[j]) << "column " << j;
    // An empty column has no first term, so neither find(j) nor front() may be dereferenced for
    // it.
    if (!columns[j].empty()) {
      EXPECT_EQ(*pushed.find(j), columns[j].front()) << "column " << j;
    }
    ++j;
  }
  EXPECT_EQ(j, columns.size());
}

// A list cut to its first k columns is the list of those columns, and reads
// them back, whatever widths the cut leaves.
TEST_P(ColumnListCases, TruncatedToEveryPrefix) {
  const auto& columns = GetParam().columns;
  // k runs one past the length: with three columns, k = 3 and k = 4 must both leave the whole
  // list.
  for (std::uint64_t k = 0; k <= columns.size() + 1; ++k) {
    ColumnList cut;
    ColumnList prefix;
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
      cut.push_back(columns[j]);
      if (j < k) prefix.push_back(columns[j]);
    }
    cut.truncate(k);
    EXPECT_EQ(cut, prefix) << "k " << k;
    ASSERT_EQ(cut.size(), prefix.size());
    for (std::uint64_t j = 0; j < cut.size(); ++j) {
      EXPECT_EQ(std::vector<Term>(cut[j].begin(), cut[j].end()), columns[j]) << "k " << k;
    }
    // Columns pushed after the cut follow it.
    const std::vector<Term> last{{7, 1}};
    // The cut list once held longer content and prefix did not, so equality after another push
    // shows that the cut left nothing behind that changes how later columns are stored.
    cut.push_back(last);
    prefix.push_back(last);
    EXPECT_EQ(cut, prefix) << "k " << k;
    EXPECT_EQ(cut[cut.size() - 1].front(), (Term{7, 1})) << "k " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ColumnListCases,
    testing::Values(ColumnsCase{"None", {}}, ColumnsCase{"OneEmpty", {{}}},
                    ColumnsCase{"OneWidth", {{{0, 1}, {1, 2}}, {{1, 1}, {2, 1}}, {{0, 2}, {2, 2}}}},
                    ColumnsCase{"WidthsDiffer", {{{0, 1}}, {{1, 1}, {2, 1}}, {{0, 2}, {2, 2}}}},
                    ColumnsCase{"LastWidthDiffers", {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{3, 1}}}},
                    ColumnsCase{"EmptyBetween", {{{0, 1}}, {}, {{4, 2}}}},
                    ColumnsCase{"AllEmpty", {{}, {}, {}}},
                    ColumnsCase{"EmptyThenWider", {{}, {}, {{1, 1}}, {{2, 1}}}},
                    ColumnsCase{"WidthReturnsAfterAnother",
                                {{{0, 1}, {1, 1}}, {{1, 2}, {3, 1}}, {{2, 1}}, {{0, 1}, {4, 1}},
                                 {{5, 1}, {6, 2}}}}),
    CaseName());

TEST(ColumnListTest, EqualityComparesColumnBoundaries) {
  // The same terms split into columns differently are different lists.
  const ColumnList a{{{0, 1}, {1, 1}}, {{2, 1}}};
  // Both lists hold three terms in two columns, so size and term count agree; only the boundary
  // differs, after two terms in a and after one in b.
  const ColumnList b{{{0, 1}}, {{1, 1}, {2, 1}}};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (ColumnList{{{0, 1}, {1, 1}}, {{2, 1}}}));
}

}  // namespace
