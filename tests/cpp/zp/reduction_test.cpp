/*
 * Checks column reduction over Z/p, from the working column that accumulates additions up to the
 * full reduction that records its change columns. The working column is compared with an ordered
 * map, and the recorded reduction with a dense textbook version that tracks R and V together.
 * Recorded change columns are also fed back as prefixes, which must be accepted and resume to the
 * same result. The remaining tests use one small edge matrix whose additions can be followed by
 * hand, to fix which fault, limit or prefix length is reported.
 */
#include "zp/reduction.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/dense_reduction.hpp"
#include "zp/field.hpp"

namespace {

namespace zp = kyven::zp;
namespace dense_reduction = kyven::testing_support::dense_reduction;
using kyven::testing_support::CaseName;
using zp::ColumnList;
using zp::Term;
using zp::WorkingColumn;
using Kind = zp::ReductionFault::Kind;

TEST(WorkingColumnTest, AddScaledCancelsAPivotOverZ3) {
  // Pivot coefficient 2 against an owner pivot of 2: the inverse of 2 is 2,
  // the factor (3 - 2·2 mod 3) mod 3 = 2, and 2 + 2·2 = 0 mod 3.
  const zp::Field field(3);
  EXPECT_EQ(field.inverse(2), 2u);
  EXPECT_EQ(field.elimination_factor(2, 2), 2u);
  WorkingColumn working(5, 3);
  EXPECT_TRUE(working.empty());
  // Adding to an empty column with factor 1 loads the entries unchanged.
  working.add_scaled(std::vector<Term>{{1, 1}, {4, 2}}, 1);
  EXPECT_EQ(working.pivot(), (Term{4, 2}));
  const std::vector<Term> owner{{0, 1}, {1, 1}, {4, 2}};
  working.add_scaled(owner, 2);
  // A factor of 0 must leave the column as it is.
  working.add_scaled(owner, 0);
  // Row 0: 2·1; row 1: 1 + 2·1 = 0, dropped; row 4: 2 + 2·2 = 0, dropped.
  EXPECT_EQ(working.pivot(), (Term{0, 2}));
  std::vector<Term> taken;
  // take hands over the remaining terms in rising row order and leaves the column empty for reuse.
  working.take(taken);
  EXPECT_EQ(taken, (std::vector<Term>{{0, 2}}));
  EXPECT_TRUE(working.empty());
}

class WorkingColumnTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WorkingColumnTest, AgreesWithAnOrderedMapAcrossEveryLevel) {
  // 300000 rows: three levels of words below the top one.
  const std::uint32_t p = GetParam();
  const std::uint64_t rows = 300000;
  std::mt19937_64 random(7);
  WorkingColumn working(rows, p);
  std::map<std::uint64_t, std::uint64_t> expected;
  for (int round = 0; round < 2000; ++round) {
    // The map keeps the rows unique and rising; a row drawn twice keeps its last coefficient, so a
    // column may end up with fewer than size terms.
    std::map<std::uint64_t, std::uint32_t> other;
    const int size = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < size; ++k) {
      // Rows cluster so that additions cancel.
      const std::uint64_t row = random() % 2 ? random() % 40 : random() % rows;
      other[row] = static_cast<std::uint32_t>(1 + random() % (p - 1));
    }
    // The factor can be 0, and then the addition must change nothing.
    const std::uint64_t factor = random() % p;
    std::vector<Term> entries;
    for (auto [row, c] : other) {
      entries.push_back({row, c});
      // Indexing inserts a 0 for a row not yet present. A sum of 0 erases the row again, so
      // between rounds the map holds non-zero values only and its emptiness can be compared with
      // the working column's.
      const std::uint64_t sum = (expected[row] + factor * c) % p;
      if (sum == 0) expected.erase(row); else expected[row] = sum;
    }
    working.add_scaled(entries, factor);
    ASSERT_EQ(working.empty(), expected.empty());
    // Every row just added to reads back its sum, 0 where it cancelled.
    for (auto [row, c] : other) {
      const auto found = expected.find(row);
      ASSERT_EQ(working.at(row), found == expected.end() ? 0u : found->second) << "row " << row;
    }
    if (!expected.empty()) {
      // The pivot is the largest non-zero row, which is the last key of the ordered map.
      const auto last = std::prev(expected.end());
      ASSERT_EQ(working.pivot(), (Term{last->first, static_cast<std::uint32_t>(last->second)}));
    }
  }
  std::vector<Term> taken;
  working.take(taken);
  std::vector<Term> ordered;
  for (auto [row, c] : expected) ordered.push_back({row, static_cast<std::uint32_t>(c)});
  EXPECT_EQ(taken, ordered);
  EXPECT_TRUE(working.empty());
}

INSTANTIATE_TEST_SUITE_P(Fields, WorkingColumnTest, ::testing::Values(2u, 3u, 32749u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

// The textbook left-to-right reduction written out densely: a column's
// pivot (its largest non-zero row) is cleared by the earlier column owning
// it, and V follows every addition.
struct DenseReduction {
  dense_reduction::Dense r;  // [row][column]
  dense_reduction::Dense v;
};

// Starts with R = D and V the identity. Each addition is applied to both with the same factor,
// which keeps R = D·V, the relation the random test checks for the recorded changes.
DenseReduction dense_reduce(const dense_reduction::Dense& d, std::uint64_t columns, std::uint64_t p) {
  const std::uint64_t rows = d.size();
  DenseReduction out{d, dense_reduction::Dense(columns, std::vector<std::uint64_t>(columns, 0))};
  for (std::uint64_t j = 0; j < columns; ++j) out.v[j][j] = 1;
  auto pivot = [&](std::uint64_t j) -> std::int64_t {
    // The unsigned counter is tested before it is decremented, so row 0 is visited and the loop
    // then ends without wrapping into the body. A column of zeros gives -1.
    for (std::uint64_t r = rows; r-- > 0;) {
      if (out.r[r][j] != 0) return static_cast<std::int64_t>(r);
    }
    return -1;
  };
  std::map<std::int64_t, std::uint64_t> owner;
  for (std::uint64_t j = 0; j < columns; ++j) {
    // Each pass clears the pivot, and the owner column has no entry at a larger row, so the pivot
    // strictly falls and the loop ends. It stops at a row nobody owns or at an empty column.
    for (std::int64_t top = pivot(j); top >= 0 && owner.count(top) != 0; top = pivot(j)) {
      const std::uint64_t k = owner[top];
      // For p = 5 with 3 in column j and 2 in its owner, the inverse of 2 is 3 and 3 * 3 = 4 mod
      // 5, so the factor is 1 and 3 + 1 * 2 = 0 mod 5.
      const std::uint64_t factor = (p - out.r[top][j] * zp::inverse(out.r[top][k], p) % p) % p;
      for (std::uint64_t r = 0; r < rows; ++r) out.r[r][j] = (out.r[r][j] + factor * out.r[r][k]) % p;
      for (std::uint64_t c = 0; c < columns; ++c) out.v[c][j] = (out.v[c][j] + factor * out.v[c][k]) % p;
    }
    // A column reduced to zero owns no row, so later columns are not reduced by it.
    if (const std::int64_t top = pivot(j); top >= 0) owner[top] = j;
  }
  return out;
}

struct ReductionField {
  std::string name;
  std::uint32_t p;
};

class RandomReduction : public ::testing::TestWithParam<ReductionField> {};

TEST_P(RandomReduction, RecordsTheTextbookReductionAndResumesFromEveryPrefix) {
  const std::uint32_t p = GetParam().p;
  std::mt19937_64 random(p * 15485863);
  for (int trial = 0; trial < 200; ++trial) {
    // There is at least one row, but the column count may be 0, which also covers reducing an
    // empty matrix.
    const std::uint64_t rows = 1 + random() % 9;
    const std::uint64_t columns = random() % 10;
    ColumnList d;
    dense_reduction::Dense dense(rows, std::vector<std::uint64_t>(columns, 0));
    for (std::uint64_t j = 0; j < columns; ++j) {
      std::vector<Term> column;
      for (std::uint64_t r = 0; r < rows; ++r) {
        if (random() % 3 == 0) {
          const auto c = static_cast<std::uint32_t>(1 + random() % (p - 1));
          column.push_back({r, c});
          dense[r][j] = c;
        }
      }
      d.push_back(column);
    }
    // An empty prefix starts from the first column. With at most nine columns V has at most 45
    // terms, so the limit of 1000000 plays no part.
    auto reduction = zp::recorded_reduction(d, {}, p, 1000000);
    ASSERT_TRUE(reduction) << "trial " << trial;
    ASSERT_EQ(reduction->changes.size(), columns);
    const auto expected = dense_reduce(dense, columns, p);
    EXPECT_EQ(dense_reduction::dense_v(reduction->changes, p), expected.v) << "trial " << trial;
    // R = D·V column by column, through the accumulator.
    zp::Accumulator sums(rows, p);
    for (std::uint64_t j = 0; j < columns; ++j) {
      std::vector<Term> column;
      zp::multiply(d, reduction->changes[j], sums, column);
      // Rows missing from the sparse product stay 0 here, so the comparison catches missing terms
      // as well as wrong ones.
      std::vector<std::uint64_t> values(rows, 0);
      for (const Term& term : column) values[term.index] = term.coefficient;
      for (std::uint64_t r = 0; r < rows; ++r) {
        ASSERT_EQ(values[r], expected.r[r][j]) << "trial " << trial << " row " << r << " column " << j;
      }
    }
    // Every prefix of the recorded reduction is valid and resumes to it.
    for (std::uint64_t k = 0; k <= columns; ++k) {
      ColumnList prefix;
      for (std::uint64_t i = 0; i < k; ++i) prefix.push_back(reduction->changes[i]);
      EXPECT_EQ(zp::valid_prefix_length(d, prefix, p, 1000000), k);
      auto resumed = zp::recorded_reduction(d, prefix, p, 1000000);
      ASSERT_TRUE(resumed);
      EXPECT_EQ(resumed->changes, reduction->changes) << "trial " << trial << " prefix " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, RandomReduction,
                         ::testing::Values(ReductionField{"p2", 2}, ReductionField{"p3", 3},
                                           ReductionField{"p5", 5}, ReductionField{"p7", 7}),
                         CaseName());

// The edges of a triangle with a pendant edge, over Z/3: edge columns
// (0, 1), (1, 2), (0, 2), (2, 3) as -u + v.
ColumnList triangle_edges() {
  // Coefficient 2 is -1 mod 3. The pivots are rows 1, 2, 2 and 3, so only the third column needs
  // additions: 2 times the second turns {0: 2, 2: 1} into {0: 2, 1: 1}, and 2 times the first then
  // empties it. Its change column is {0: 2, 1: 2, 2: 1}.
  return ColumnList{{{0, 2}, {1, 1}}, {{1, 2}, {2, 1}}, {{0, 2}, {2, 1}}, {{2, 2}, {3, 1}}};
}

// The prefix holds change columns, not matrix columns. An expected value of nullopt means that the
// reduction has to succeed.
struct FaultCase {
  std::string name;
  ColumnList prefix;
  std::uint64_t max_terms;
  std::optional<zp::ReductionFault> expected;
};

class ReductionFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReductionFaults, NamesWhatStoppedIt) {
  const auto& c = GetParam();
  auto reduction = zp::recorded_reduction(triangle_edges(), c.prefix, 3, c.max_terms);
  if (!c.expected) {
    EXPECT_TRUE(reduction);
  } else {
    // Ends the test on an unexpected success, because error() may be read only when the result
    // holds a fault.
    ASSERT_FALSE(reduction);
    EXPECT_EQ(reduction.error(), *c.expected);
  }
}

// Column j of a prefix may use indices up to j and must end in index j with coefficient 1. When a
// term breaks two rules, as {2, 0} in column 0 does, the index is reported before the coefficient.
// A TermLimit fault carries the running total that passed the limit, then the limit. The totals
// after each column are 1, 2, 5 and 6, so a limit of 4 stops at 5, a limit of 5 stops at 6, and 6
// is just enough.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ReductionFaults,
    ::testing::Values(
        FaultCase{"Canonical", {{{0, 1}}, {{1, 1}}}, 100, std::nullopt},
        FaultCase{"TooLong", {{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{4, 1}}}, 100,
                  zp::ReductionFault{Kind::PrefixTooLong}},
        FaultCase{"Empty", {{}}, 100, zp::ReductionFault{Kind::PrefixNotUnitTriangular}},
        FaultCase{"IndexBeyondItsColumn", {{{1, 1}}}, 100,
                  zp::ReductionFault{Kind::PrefixNotUnitTriangular}},
        FaultCase{"IndexBeforeCoefficient", {{{2, 0}}}, 100,
                  zp::ReductionFault{Kind::PrefixNotUnitTriangular}},
        FaultCase{"CoefficientZero", {{{0, 0}}}, 100, zp::ReductionFault{Kind::PrefixCoefficient}},
        FaultCase{"CoefficientP", {{{0, 3}}}, 100, zp::ReductionFault{Kind::PrefixCoefficient}},
        FaultCase{"LastNotOne", {{{0, 2}}}, 100, zp::ReductionFault{Kind::PrefixNotUnitTriangular}},
        // Unreduced, (0, 2) keeps pivot 2 of (1, 2).
        FaultCase{"DuplicatePivot", {{{0, 1}}, {{1, 1}}, {{2, 1}}}, 100,
                  zp::ReductionFault{Kind::PrefixDuplicatePivot}},
        // The reduction of (0, 2) adds (1, 2) and (0, 1): 1 + 1 + 3 + 1 terms.
        FaultCase{"TermLimitOnAnAddingColumn", {}, 4, zp::ReductionFault{Kind::TermLimit, 5, 4}},
        FaultCase{"TermLimitOnTheLastColumn", {}, 5, zp::ReductionFault{Kind::TermLimit, 6, 5}},
        FaultCase{"TermLimitMet", {}, 6, std::nullopt},
        FaultCase{"TermLimitOnTheFullPrefix", {{{0, 1}}, {{1, 1}}}, 1,
                  zp::ReductionFault{Kind::TermLimit, 2, 1}}),
    CaseName());

// The reduction of (0, 2) reads (1, 2) and (0, 1), a reduced column of two
// entries and a change column of one each: 6 entries of work. Three columns
// keep reduced columns of two entries.
TEST(ReductionBoundsTest, StopAtTheReducedEntriesAndTheWorkAllowed) {
  const ColumnList d = triangle_edges();
  // The first bound caps the reduced entries kept and the second the work. Both counts come to
  // exactly 6, so meeting a bound is allowed.
  auto within = zp::recorded_reduction(d, {}, 3, 100, zp::ReductionBounds{6, 6, true});
  ASSERT_TRUE(within);
  EXPECT_EQ(within->work, 6u);
  EXPECT_EQ(within->additions, 2u);
  // Each of the two additions costs 2 + 1 = 3 entries, so the second one brings the work to 6,
  // past 5.
  auto busy = zp::recorded_reduction(d, {}, 3, 100, zp::ReductionBounds{6, 5, false});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, Kind::WorkLimit);
  // The emptied third column keeps no entries, so the total passes 5 only when the last column
  // brings it from 4 to 6.
  auto kept = zp::recorded_reduction(d, {}, 3, 100, zp::ReductionBounds{5, 6, false});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, Kind::ReducedEntryLimit);
}

TEST(ValidPrefixLengthTest, EndsAtTheFirstInvalidCandidate) {
  const ColumnList d = triangle_edges();
  EXPECT_EQ(zp::valid_prefix_length(d, {}, 3, 100), 0u);
  // The third candidate leaves pivot 2 in place, which the second column already owns. Where
  // recorded_reduction reports a fault for this prefix, the length simply ends at 2.
  EXPECT_EQ(zp::valid_prefix_length(d, {{{0, 1}}, {{1, 1}}, {{2, 1}}}, 3, 100), 2u);
  // The second candidate ends at index 0 instead of 1, so it is not unit triangular and the count
  // stops at 1.
  EXPECT_EQ(zp::valid_prefix_length(d, {{{0, 1}}, {{0, 1}}}, 3, 100), 1u);
  // The recorded reduction of (0, 2) leaves it empty; no candidate beyond the
  // matrix counts.
  EXPECT_EQ(zp::valid_prefix_length(d, {{{0, 1}}, {{1, 1}}, {{0, 2}, {1, 2}, {2, 1}}, {{3, 1}}, {{4, 1}}},
                                    3, 100),
            4u);
  // A coefficient outside 1 to p - 1 gives a fault, not a shorter length, even though the first
  // column is valid. Passing the term limit, checked next, does the same.
  EXPECT_EQ(zp::valid_prefix_length(d, {{{0, 1}}, {{0, 5}, {1, 1}}}, 3, 100),
            (zp::ReductionResult<std::uint64_t>(std::unexpected(zp::ReductionFault{Kind::PrefixCoefficient}))));
  EXPECT_EQ(zp::valid_prefix_length(d, {{{0, 1}}, {{1, 1}}}, 3, 1),
            (zp::ReductionResult<std::uint64_t>(std::unexpected(zp::ReductionFault{Kind::TermLimit, 2, 1}))));
}

}  // namespace
