/*
 * Reduces small boundary matrices and checks that a reduction can be resumed from columns kept
 * from an earlier one. reduce_with_prefix takes the retained change columns as a prefix and
 * refuses a bad one with an error, while valid_reduction_prefix_len measures how many leading
 * candidates can be kept. The tests mostly use the wheel matrix, cut or forge its change columns,
 * and pass them to one or both functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate/reduction/columns.hpp"
#include "certificate/reduction/complex.hpp"
#include "certificate/support.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::testing_support::CaseName;
using columns::reduce_with_prefix;
using columns::SparseMatrix;
using columns::valid_reduction_prefix_len;

constexpr std::uint64_t no_limit = 1000000;

// Copies the leading columns; count must not exceed the number of columns, as each one is read by
// index.
ChangeColumns first(const ChangeColumns& columns, std::uint64_t count) {
  ChangeColumns prefix;
  for (std::uint64_t k = 0; k < count; ++k) {
    prefix.push_back(columns[k]);
  }
  return prefix;
}

// The triangle matrix of the sample graph over Z/3 and the edge matrix of a
// 5-vertex wheel, whose reduction adds columns.
SparseMatrix triangle_matrix(std::uint32_t p) {
  const auto complex = *FilteredComplex::build(sample_graph(), 100, 100, inf);
  return FilteredComplex::triangle_boundaries(complex, p);
}

// The weights rise in the order listed, so column numbers follow the list: 0 to 3 are the spokes
// (0, 1) to (0, 4), and 4 to 7 are the rim edges. The spokes have pivots 1 to 4, so each rim edge
// meets a pivot already taken.
SparseMatrix wheel_edges(std::uint32_t p) {
  const auto g = graph(5, {{0, 1, 1}, {0, 2, 1.5}, {0, 3, 2}, {0, 4, 2.5}, {1, 2, 3},
                           {2, 3, 3.5}, {3, 4, 4}, {1, 4, 4.5}});
  const auto complex = *FilteredComplex::build(g, 100, 100, inf);
  return FilteredComplex::edge_boundaries(complex.edges, p);
}

TEST(ReduceWithPrefixTest, EmptyMatrixGivesNothing) {
  auto reduction = reduce_with_prefix({}, {}, 2, no_limit);
  ASSERT_TRUE(reduction);
  EXPECT_TRUE(reduction->changes.empty());
  EXPECT_EQ(reduction->additions, 0u);
}

TEST(ReduceWithPrefixTest, WheelEdgesOverZ2) {
  // Spokes first (a tree), then the rim: each rim edge closes a cycle, so its
  // column vanishes after additions and V holds the cycle.
  auto reduction = reduce_with_prefix(wheel_edges(2), {}, 2, no_limit);
  ASSERT_TRUE(reduction);
  const auto& v = reduction->changes;
  ASSERT_EQ(v.size(), 8u);
  for (std::uint64_t j = 0; j < 4; ++j) {
    EXPECT_EQ(std::vector<CertificateTerm>(v[j].begin(), v[j].end()),
              (std::vector<CertificateTerm>{{j, 1}}));
  }
  // Rim (1, 2) = spoke (0, 1) + spoke (0, 2) over Z/2.
  EXPECT_EQ(std::vector<CertificateTerm>(v[4].begin(), v[4].end()),
            (std::vector<CertificateTerm>{{0, 1}, {1, 1}, {4, 1}}));
  // Column 4 alone needs two additions: rim (1, 2) has pivot 2, adding spoke (0, 2) lowers it to
  // 1, and adding spoke (0, 1) empties the column.
  EXPECT_GT(reduction->additions, 0u);
}

class PrefixResumeTest : public ::testing::TestWithParam<std::uint32_t> {};

// The loop includes both ends. With k = 0 the reduction starts from scratch, and with k equal to
// the matrix size nothing is left to reduce, so no additions may be counted. In between, the new
// columns must match those of the uninterrupted run.
TEST_P(PrefixResumeTest, EveryPrefixResumesToTheSameReduction) {
  const std::uint32_t p = GetParam();
  for (const SparseMatrix& matrix : {wheel_edges(p), triangle_matrix(p)}) {
    auto whole = reduce_with_prefix(matrix, {}, p, no_limit);
    ASSERT_TRUE(whole);
    for (std::uint64_t k = 0; k <= matrix.size(); ++k) {
      const auto prefix = first(whole->changes, k);
      auto valid = valid_reduction_prefix_len(matrix, prefix, p, CertificateLimits{});
      ASSERT_TRUE(valid);
      EXPECT_EQ(*valid, k);
      auto resumed = reduce_with_prefix(matrix, prefix, p, no_limit);
      ASSERT_TRUE(resumed) << resumed.error().message;
      EXPECT_EQ(resumed->changes, whole->changes);
      if (k == matrix.size()) {
        EXPECT_EQ(resumed->additions, 0u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, PrefixResumeTest, ::testing::Values(2u, 3u, 5u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

struct PrefixCase {
  std::string name;
  ChangeColumns prefix;
  std::uint64_t max_terms;
  std::string expected;
};

class RetainedPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(RetainedPrefixTest, RefusesWhatIsNotAReductionPrefix) {
  const auto& c = GetParam();
  auto reduction = reduce_with_prefix(wheel_edges(3), c.prefix, 3, c.max_terms);
  if (c.expected.empty()) {
    EXPECT_TRUE(reduction) << reduction.error().message;
  } else {
    ASSERT_FALSE(reduction);
    EXPECT_EQ(reduction.error().message, c.expected);
  }
}

// One message covers each fault of form: an empty column, an index that points forward or does not
// rise, and a last term other than the column's own with coefficient 1.
const std::string not_unit = "retained reduction prefix is not unit triangular";
const std::string bad_coefficient = "retained reduction prefix has an invalid coefficient";

// Terms are judged one by one, the index before the coefficient: {2, 0} in column 0 fails for its
// index, while {1, 0} in column 1 fails for its coefficient before the misplaced {0, 1} is
// reached. The nine-column prefix also repeats a pivot at column 4, but its length is reported
// instead.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, RetainedPrefixTest,
    ::testing::Values(
        PrefixCase{"canonical", {{{0, 1}}, {{1, 1}}}, no_limit, ""},
        PrefixCase{"empty_column", {{{0, 1}}, {}}, no_limit, not_unit},
        PrefixCase{"first_term_forward", {{{1, 1}}}, no_limit, not_unit},
        PrefixCase{"later_term_forward", {{{0, 1}}, {{0, 1}, {2, 1}}}, no_limit, not_unit},
        PrefixCase{"repeated_index", {{{0, 1}}, {{1, 1}, {1, 1}}}, no_limit, not_unit},
        PrefixCase{"index_judged_before_coefficient", {{{2, 0}}}, no_limit, not_unit},
        PrefixCase{"bad_coefficient_before_a_later_order_fault", {{{0, 1}}, {{1, 0}, {0, 1}}},
                   no_limit, bad_coefficient},
        PrefixCase{"coefficient_zero", {{{0, 0}}}, no_limit, bad_coefficient},
        PrefixCase{"coefficient_p", {{{0, 3}}}, no_limit, bad_coefficient},
        PrefixCase{"last_term_not_one", {{{0, 2}}}, no_limit, not_unit},
        PrefixCase{"last_term_not_own_column", {{{0, 1}}, {{0, 1}}}, no_limit, not_unit},
        // Unreduced, rim (1, 2) at column 4 keeps the pivot 2 of spoke (0, 2).
        PrefixCase{"duplicate_pivots", {{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{4, 1}}},
                   no_limit, "retained reduction prefix has duplicate pivots"},
        PrefixCase{"longer_than_the_matrix",
                   {{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{4, 1}}, {{5, 1}}, {{6, 1}},
                    {{7, 1}}, {{8, 1}}},
                   no_limit, "reduction prefix is longer than the boundary matrix"}),
    CaseName());

// A candidate of the wrong form or with a repeated pivot just ends the prefix, and the columns
// before it still count. A coefficient outside the field is an error instead, unless the index of
// that term is already wrong.
TEST(ValidPrefixTest, EndsAtTheFirstInvalidCandidate) {
  const auto matrix = wheel_edges(3);
  auto whole = reduce_with_prefix(matrix, {}, 3, no_limit);
  ASSERT_TRUE(whole);
  const CertificateLimits limits;
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, {}, 3, limits), 0u);
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, {{{0, 2}}}, 3, limits), 0u);
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, {{{0, 1}}, {{1, 1}}, {}}, 3, limits), 2u);
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, {{{0, 1}}, {{2, 1}}}, 3, limits), 1u);
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, {{{0, 1}}, {{1, 1}, {0, 1}}}, 3, limits), 1u);
  // Unreduced, rim (1, 2) at column 4 keeps the pivot 2 of spoke (0, 2).
  EXPECT_EQ(*valid_reduction_prefix_len(
                matrix, {{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{4, 1}}}, 3, limits),
            4u);
  auto invalid = valid_reduction_prefix_len(matrix, {{{0, 1}}, {{0, 0}, {1, 1}}}, 3, limits);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "reduction repair found an invalid coefficient");
  // The index of a term is judged before its coefficient.
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, {{{0, 1}}, {{5, 0}}}, 3, limits), 1u);
}

TEST(ValidPrefixTest, CountsTermsAgainstTheLimit) {
  const auto matrix = wheel_edges(2);
  auto whole = reduce_with_prefix(matrix, {}, 2, no_limit);
  ASSERT_TRUE(whole);
  // By hand, the four spokes have one term each and the four rim cycles three each, 16 in all. A
  // limit of 16 is met and 15 is exceeded.
  const std::uint64_t terms = whole->changes.term_count();
  CertificateLimits limits;
  limits.max_terms = terms;
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, whole->changes, 2, limits), matrix.size());
  EXPECT_TRUE(reduce_with_prefix(matrix, {}, 2, terms));
  limits.max_terms = terms - 1;
  auto over = valid_reduction_prefix_len(matrix, whole->changes, 2, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, fmt::format("{} change-of-basis terms exceed the limit {}",
                                              terms, terms - 1));
  // Retained and new columns are charged alike.
  for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{3}, matrix.size()}) {
    // With k = 0 all columns are new, with k = 3 both kinds occur, and with the full size all are
    // retained.
    auto reduced = reduce_with_prefix(matrix, first(whole->changes, k), 2, terms - 1);
    ASSERT_FALSE(reduced);
    EXPECT_EQ(reduced.error().message, over.error().message);
  }
}

TEST(ValidPrefixTest, NeverOutgrowsTheMatrix) {
  // Candidates beyond the matrix's columns end the prefix at its width.
  const auto matrix = wheel_edges(2);
  auto whole = reduce_with_prefix(matrix, {}, 2, no_limit);
  ChangeColumns longer = whole->changes;
  // The ninth column holds its own term {8, 1} and is well formed, so only the width of the matrix
  // can end the prefix at 8.
  longer.push_back(std::vector<CertificateTerm>{{8, 1}});
  EXPECT_EQ(*valid_reduction_prefix_len(matrix, longer, 2, CertificateLimits{}), matrix.size());
}

}  // namespace
