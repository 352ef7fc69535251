// The graded complex, reduction, check and repair on small fixtures whose
// answers are known, and every refusal of their tables.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "graded_certificate/complex.hpp"
#include "graded_certificate/model.hpp"
#include "graded_certificate/reduction.hpp"
#include "graded_certificate/repair.hpp"
#include "graded_certificate/validation.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"
#include "support/failing_allocation.hpp"

namespace {

using namespace kyven::graded_certificate;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using Key = std::vector<std::uint64_t>;

using kyven::testing_support::inf;
using kyven::testing_support::error_message;

SparseDistanceMatrix graph(std::uint64_t n, const std::vector<Triplet>& edges) {
  return *SparseDistanceMatrix::from_triplets(n, edges);
}

// The defaults give Z/2 without a cut. max_dim is the homology dimension, so a complex built for
// it also holds simplices one dimension higher.
RipsParameters parameters(std::uint64_t max_dim, std::uint32_t modulus = 2,
                          std::optional<double> threshold = std::nullopt) {
  RipsParameters parameters;
  parameters.max_dim = max_dim;
  parameters.modulus = modulus;
  parameters.threshold = threshold;
  return parameters;
}

// Keeps the complex's own order, so comparing the result with a literal list tests the order as
// well as the content.
std::vector<Key> keys(const GradedComplex& complex, std::uint64_t d) {
  std::vector<Key> out;
  for (const auto& simplex : complex.simplices[d]) out.push_back(simplex.key);
  return out;
}

// With all six weights equal only the tie rule orders the edges. The larger last vertex goes first
// and then the larger first vertex, so {0, 3} precedes {1, 2}.
TEST(GradedComplexTest, EqualWeightsOrderByDescendingColexicographicKey) {
  std::vector<Triplet> edges;
  for (std::uint64_t i = 0; i < 4; ++i)
    for (std::uint64_t j = i + 1; j < 4; ++j) edges.push_back({i, j, 1.0});
  auto complex = GradedComplex::build(graph(4, edges), 1, {}, inf);
  ASSERT_TRUE(complex);
  EXPECT_EQ(keys(*complex, 1),
            (std::vector<Key>{{2, 3}, {1, 3}, {0, 3}, {1, 2}, {0, 2}, {0, 1}}));
  EXPECT_EQ(complex->simplices.size(), 3u);
  // position must undo the indexing: looking up the key stored at i gives i back.
  for (std::uint64_t d = 0; d < 3; ++d)
    for (std::uint64_t i = 0; i < complex->simplices[d].size(); ++i)
      EXPECT_EQ(complex->position(d, complex->simplices[d][i].key), i);
  // Vertex 4 does not exist in this graph, so the lookup has to come back empty and not with a
  // neighbouring key.
  EXPECT_FALSE(complex->position(1, Key{0, 4}));
}

TEST(GradedComplexTest, TriangleBoundaryHasAlternatingSigns) {
  auto complex = GradedComplex::build(graph(3, {{0, 1, 1.0}, {0, 2, 3.0}, {1, 2, 2.0}}), 1, {}, inf);
  ASSERT_TRUE(complex);
  ASSERT_EQ(complex->simplices[2].size(), 1u);
  // The triangle enters with its heaviest edge, max(1, 3, 2) = 3.
  EXPECT_EQ(complex->simplices[2][0].grade, 3.0);
  // The boundary of [0, 1, 2] is [1, 2] - [0, 2] + [0, 1]. Over Z/5 the coefficient -1 is stored
  // as 4, and [0, 2] has position 2 as the heaviest edge, which gives the term {2, 4}. Over Z/2
  // the sign would not show.
  auto columns = complex->boundaries(2, 5);
  ASSERT_TRUE(columns);
  // Edges in order [0,1], [1,2], [0,2].
  const std::vector<CertificateTerm> expected{{0, 1}, {1, 1}, {2, 4}};
  EXPECT_EQ(std::vector<CertificateTerm>((*columns)[0].begin(), (*columns)[0].end()), expected);
}

TEST(GradedComplexTest, ThresholdAdmitsEqualWeights) {
  const auto g = graph(3, {{0, 1, 1.0}, {1, 2, 2.0}});
  auto at_one = GradedComplex::build(g, 1, {}, 1.0);
  ASSERT_TRUE(at_one);
  EXPECT_EQ(keys(*at_one, 1), (std::vector<Key>{{0, 1}}));
  auto unbounded = GradedComplex::build(g, 1, {}, inf);
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(keys(*unbounded, 1), (std::vector<Key>{{0, 1}, {1, 2}}));
  // Vertices 0 and 2 share no edge, so an infinite cut still yields no triangle.
  EXPECT_TRUE(unbounded->simplices[2].empty());
  auto none = GradedComplex::build(g, 2, {}, 0.5);
  ASSERT_TRUE(none);
  // max_dim 2 means simplex lists up to dimension 3. Dimensions without simplices keep an empty
  // list, and their boundary matrix is empty instead of an error.
  for (std::uint64_t d = 1; d <= 3; ++d) {
    EXPECT_TRUE(none->simplices[d].empty());
    auto columns = none->boundaries(d, 2);
    ASSERT_TRUE(columns);
    EXPECT_TRUE(columns->empty());
  }
}

TEST(GradedComplexTest, DimensionLimitAllowsExactlyItsCount) {
  // The complete graph on 4 vertices: 6 edges, 4 triangles, 1 tetrahedron.
  std::vector<Triplet> edges;
  for (std::uint64_t i = 0; i < 4; ++i)
    for (std::uint64_t j = i + 1; j < 4; ++j) edges.push_back({i, j, 1.0});
  const auto g = graph(4, edges);
  // max_edges bounds dimension 1 and max_triangles dimension 2. Counts of 6 and 4 equal to the
  // limits pass; one less in either is refused.
  CertificateLimits limits;
  limits.max_edges = 6;
  limits.max_triangles = 4;
  EXPECT_TRUE(GradedComplex::build(g, 1, limits, inf));
  limits.max_triangles = 3;
  auto refused = GradedComplex::build(g, 1, limits, inf);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "dimension 2 simplex count exceeds the limit 3");
  // max_triangles is still 3, so both limits are now too small, and the lower dimension is the one
  // reported.
  limits.max_edges = 5;
  EXPECT_EQ(error_message(GradedComplex::build(g, 1, limits, inf)),
            "dimension 1 simplex count exceeds the limit 5");
}

struct ChangeColumnCase {
  std::string name;
  std::vector<CertificateTerm> terms;
  std::string message;  // empty: accepted
};

class ChangeColumnTest : public ::testing::TestWithParam<ChangeColumnCase> {};

TEST_P(ChangeColumnTest, UnitTriangularThenCanonical) {
  const auto& c = GetParam();
  // Checks the terms as column 3 of dimension 2 over Z/5, which is where the numbers in the
  // messages come from.
  auto checked = reduction::validate_change_column(2, 3, c.terms, 5);
  if (c.message.empty()) {
    EXPECT_TRUE(checked);
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.message);
  }
}

// The last term must be {3, 1}, the column's own index with coefficient one; that is tested first.
// Earlier terms then need strictly rising indices and coefficients from 1 to 4, so {0, 4} is the
// largest coefficient allowed. index_beyond ends in a correct {3, 1} and therefore gets past the
// first test, then fails because 4 comes before 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeColumnTest,
    ::testing::Values(
        ChangeColumnCase{"valid", {{0, 4}, {3, 1}}, ""},
        ChangeColumnCase{"empty", {}, "dimension 2 change column 3 is not unit triangular"},
        ChangeColumnCase{"last_coefficient_two", {{3, 2}},
                         "dimension 2 change column 3 is not unit triangular"},
        ChangeColumnCase{"last_index_other", {{2, 1}},
                         "dimension 2 change column 3 is not unit triangular"},
        ChangeColumnCase{"repeated_index", {{0, 1}, {0, 1}, {3, 1}},
                         "dimension 2 change column 3 is not canonical"},
        ChangeColumnCase{"coefficient_zero", {{1, 0}, {3, 1}},
                         "dimension 2 change column 3 is not canonical"},
        ChangeColumnCase{"coefficient_modulus", {{1, 5}, {3, 1}},
                         "dimension 2 change column 3 is not canonical"},
        ChangeColumnCase{"index_beyond", {{4, 1}, {3, 1}},
                         "dimension 2 change column 3 is not canonical"}),
    kyven::testing_support::CaseName());

// Only a vertex count is needed, because validation looks at sizes and parameters and not at a
// graph.
struct ValidateCase {
  std::string name;
  std::uint64_t vertices;
  RipsParameters parameters;
  std::string message;
};

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, FirstFailureWins) {
  const auto& c = GetParam();
  auto checked = validation::validate(c.vertices, c.parameters, {});
  if (c.message.empty()) {
    EXPECT_TRUE(checked);
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.message);
  }
}

// Several rows break more than one rule, which fixes the order: dimension, vertex count, modulus,
// threshold. dimension_nine is wrong in all four and reports the dimension; vertices is wrong in
// the last three and reports the count. The accepted row sits at the upper edges, dimension 8 and
// 32749, the largest prime below 32768. NaN compares false with everything, so a plain test for a
// negative value would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    ::testing::Values(
        ValidateCase{"dimension_eight", 3, parameters(8, 32749), ""},
        ValidateCase{"dimension_nine", 2000000, parameters(9, 4, -1.0),
                     "homology dimension 9 exceeds the graded certificate limit 8"},
        ValidateCase{"vertices", 1000001, parameters(1, 4, -1.0),
                     "1000001 vertices exceed the limit 1000000"},
        ValidateCase{"composite", 3, parameters(1, 4, -1.0),
                     "modulus must be a prime below 32768, got 4"},
        ValidateCase{"one", 3, parameters(1, 1), "modulus must be a prime below 32768, got 1"},
        ValidateCase{"negative_threshold", 3, parameters(1, 3, -1.0),
                     "threshold must be non-negative, got -1"},
        ValidateCase{"nan_threshold", 3,
                     parameters(1, 3, std::numeric_limits<double>::quiet_NaN()),
                     "threshold must be non-negative, got NaN"}),
    kyven::testing_support::CaseName());

TEST(GradedReductionTest, SingleEdgeBarsAndZeroLengthDropped) {
  // At weight 0 the two vertices merge at the value where they were born, so that bar has no
  // length and only the infinite one is left.
  for (const double w : {2.0, 0.0}) {
    auto made = GradedReductionCertificate::build(graph(2, {{0, 1, w}}), parameters(0), {});
    ASSERT_TRUE(made) << made.error().message;
    std::vector<Bar> expected{{0, 0.0, inf}};
    // The finite bar goes in front, since bars of equal dimension and birth are listed by rising
    // death.
    if (w > 0) expected.insert(expected.begin(), Bar{0, 0.0, w});
    EXPECT_EQ(made->bars, expected) << w;
  }
}

TEST(GradedReductionTest, PrefixOfFullLengthReducesNothing) {
  // A filled square at max_dim 2 over Z/3.
  const auto g = graph(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 2.0},
                           {1, 3, 3.0}});
  auto complex = GradedComplex::build(g, 2, {}, inf);
  ASSERT_TRUE(complex);
  auto changes = reduction::reduce_all_dimensions(*complex, 2, 3, 1000);
  ASSERT_TRUE(changes);
  for (std::uint64_t d = 1; d <= 3; ++d) {
    auto columns = complex->boundaries(d, 3);
    ASSERT_TRUE(columns);
    // The whole of V is handed in as the prefix, so no column is left to reduce: no additions, and
    // the same columns come back.
    auto again = reduction::reduce_with_prefix(*columns, (*changes)[d - 1], 3, 1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->additions, 0u);
    EXPECT_EQ(again->changes, (*changes)[d - 1]);
    ChangeColumns too_long = (*changes)[d - 1];
    // The extra column is well formed by itself, holding its own index with coefficient one, so it
    // is only the column count that causes the refusal. The index is read before the push, hence
    // the old size.
    too_long.push_back(std::vector<CertificateTerm>{{too_long.size(), 1}});
    EXPECT_EQ(error_message(reduction::reduce_with_prefix(*columns, too_long, 3, 1000)),
              "graded reduction prefix exceeds its boundary matrix");
  }
  auto bars = reduction::check_all(*complex, 3, *changes, {});
  ASSERT_TRUE(bars);
  // Three of the four edges at 1 join the vertices and leave one infinite bar; the fourth closes
  // the square at 1. The diagonal 0-2 enters at 2 with triangles [0, 1, 2] and [0, 2, 3], which
  // fill the loop. The classes made by the diagonals and by the last triangle end at their own
  // birth value and are dropped.
  EXPECT_EQ(*bars, (std::vector<Bar>{{0, 0.0, 1.0}, {0, 0.0, 1.0}, {0, 0.0, 1.0},
                                     {0, 0.0, inf}, {1, 1.0, 2.0}}));
  // Term limits of the reduction and of the check.
  EXPECT_EQ(error_message(reduction::reduce_all_dimensions(*complex, 2, 3, 3)),
            "7 graded change terms exceed the limit 3");
  // The count runs column by column. The first three edge columns have one term each, and reducing
  // the fourth edge, [0, 1], adds all three of them for 4 terms. The total jumps from 3 to 7, so
  // the limits 3 and 5 are both passed at the same column and both messages say 7.
  CertificateLimits limits;
  limits.max_terms = 5;
  EXPECT_EQ(error_message(reduction::check_all(*complex, 3, *changes, limits)),
            "7 graded certificate terms exceed the limit 5");
}

TEST(GradedReductionTest, CheckRefusesForeignColumns) {
  const auto g = graph(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}});
  auto complex = GradedComplex::build(g, 0, {}, inf);
  ASSERT_TRUE(complex);
  auto changes = reduction::reduce_all_dimensions(*complex, 0, 2, 100);
  ASSERT_TRUE(changes);
  // max_dim 0 still has one boundary matrix, from edges to vertices, so an empty list is one entry
  // short.
  EXPECT_EQ(error_message(reduction::check_all(*complex, 2, {}, {})),
            "graded reduction count differs from the filtered complex");
  std::vector<ChangeColumns> short_list{ChangeColumns{{{0, 1}}, {{1, 1}}}};
  EXPECT_EQ(error_message(reduction::check_all(*complex, 2, short_list, {})),
            "dimension 1 has 3 boundary columns but the certificate records 2");
  // The last edge left unreduced repeats the pivot of an earlier one.
  std::vector<ChangeColumns> unreduced{ChangeColumns{{{0, 1}}, {{1, 1}}, {{2, 1}}}};
  // Rows are the vertices 2, 1, 0 and columns the edges [1, 2], [0, 2], [0, 1]. With an identity V
  // the pivots are rows 1, 2 and 2, so the third column repeats the second one's.
  EXPECT_EQ(error_message(reduction::check_all(*complex, 2, unreduced, {})),
            "dimension 1 reduction repeats pivot 2");
  // The reduction tests the pivots of a prefix too and refuses the same columns with its own
  // message; repair depends on this to find where reuse must stop.
  EXPECT_EQ(error_message(
                reduction::reduce_with_prefix(*complex->boundaries(1, 2), unreduced[0], 2, 100)),
            "graded reduction prefix repeats a pivot");
}

// The record fields are dimension, reused columns, reduced columns and additions. Mode 0 means
// that nothing was reduced, which includes an empty list; 2 that columns were reduced and none
// reused; 1 that both happened. The mode is taken over all records together: a dimension without
// columns changes nothing, while one reused column in dimension 2 turns 2 into 1.
TEST(GradedRepairTest, ModeFromRecords) {
  EXPECT_EQ(repair::graded_repair_mode({}), 0);
  EXPECT_EQ(repair::graded_repair_mode(std::vector<GradedDimensionRepair>{{1, 4, 0, 0}}), 0);
  EXPECT_EQ(repair::graded_repair_mode(std::vector<GradedDimensionRepair>{{1, 0, 3, 1}, {2, 0, 0, 0}}), 2);
  EXPECT_EQ(repair::graded_repair_mode(std::vector<GradedDimensionRepair>{{1, 0, 3, 1}, {2, 1, 0, 0}}), 1);
}

// Two triangles sharing the edge 1–2, with spare vertex 4 off the cut.
std::vector<Triplet> kite(double a, double b) {
  // The tests cut at 5, which leaves the 3-4 edge of weight 9 listed but outside the complex. Five
  // edges remain, and the triangles [0, 1, 2] and [1, 2, 3] enter at max(a, 3) and max(b, 3).
  return {{0, 1, a}, {0, 2, 2.0}, {1, 2, 3.0}, {1, 3, b}, {2, 3, 1.5}, {3, 4, 9.0}};
}

TEST(GradedRepairTest, SameGraphReusesEverything) {
  const auto g = graph(5, kite(1.0, 4.0));
  auto made = GradedReductionCertificate::build(g, parameters(2, 3, 5.0), {});
  ASSERT_TRUE(made) << made.error().message;
  auto repaired = made->repair(g, g, {});
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(repaired->mode, 0);
  EXPECT_TRUE(repaired->certificate == *made);
  // Equal certificates alone could also come from a full rebuild; the zero counts show that the
  // old columns were taken over without work.
  for (const auto& record : repaired->dimensions) {
    EXPECT_EQ(record.reduced_columns, 0u);
    EXPECT_EQ(record.column_additions, 0u);
  }
}

TEST(GradedRepairTest, ReorderEndsThePrefix) {
  const auto g0 = graph(5, kite(1.0, 4.0));
  // The lightest edge becomes the heaviest within the threshold.
  const auto g1 = graph(5, kite(4.5, 4.0));
  auto made = GradedReductionCertificate::build(g0, parameters(1, 2, 5.0), {});
  ASSERT_TRUE(made);
  auto repaired = made->repair(g0, g1, {});
  ASSERT_TRUE(repaired) << repaired.error().message;
  auto fresh = GradedReductionCertificate::build(g1, parameters(1, 2, 5.0), {});
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(repaired->certificate == *fresh);
  EXPECT_NE(repaired->mode, 0);
  // Five edges lie within the cut, so fewer than five reused means that at least one edge column
  // was reduced again.
  EXPECT_LT(repaired->dimensions[0].reused_columns, 5u);
}

TEST(GradedRepairTest, RunningOutOfMemoryEndsBuildAndRepairCleanly) {
  const auto g0 = graph(5, kite(1.0, 4.0));
  const auto g1 = graph(5, kite(4.5, 4.0));
  // The result is written from inside a lambda and needed afterwards, so it lives in an optional.
  // The later check therefore has two layers: that a result was stored, and that it holds a
  // certificate.
  std::optional<CertificateResult<GradedReductionCertificate>> made;
  EXPECT_GT(kyven::testing_support::fail_each_allocation(
                [&] { made = GradedReductionCertificate::build(g0, parameters(1, 2, 5.0), {}); }),
            10u);
  ASSERT_TRUE(made && *made);
  std::optional<CertificateResult<GradedReductionRepair>> repaired;
  EXPECT_GT(kyven::testing_support::fail_each_allocation(
                [&] { repaired = (*made)->repair(g0, g1, {}); }),
            10u);
  ASSERT_TRUE(repaired && *repaired);
  auto fresh = GradedReductionCertificate::build(g1, parameters(1, 2, 5.0), {});
  ASSERT_TRUE(fresh);
  // A repair that has been through failed allocations must still equal a build that met none.
  EXPECT_TRUE((*repaired)->certificate == *fresh);
}

// Old and new graph are given separately from the certificate, so a row can disagree with the
// certificate, between its two graphs, or across the cut.
struct RepairFailure {
  std::string name;
  std::uint64_t old_n;
  std::vector<Triplet> old_edges;
  std::uint64_t new_n;
  std::vector<Triplet> new_edges;
  std::string message;
};

class RepairFailureTest : public ::testing::TestWithParam<RepairFailure> {};

TEST_P(RepairFailureTest, Refused) {
  const auto& c = GetParam();
  // The certificate is the same for each row: five vertices, weights 1 and 4, modulus 3 and a cut
  // at 5.
  auto made = GradedReductionCertificate::build(graph(5, kite(1.0, 4.0)), parameters(2, 3, 5.0), {});
  ASSERT_TRUE(made);
  auto repaired = made->repair(graph(c.old_n, c.old_edges), graph(c.new_n, c.new_edges), {});
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().message, c.message);
}

// old_vertex_count gives both graphs six vertices, so they agree with each other and only the
// certificate's five are contradicted. edge_added_above_threshold is refused although an edge of
// weight 20 would not enter the complex, because the listed edges are compared and not just the
// admitted ones. crosses_threshold moves edge 1-3 from 4 to 6 over the cut at 5, which would
// remove a simplex and not just reorder.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairFailureTest,
    ::testing::Values(
        RepairFailure{"old_vertex_count", 6, kite(1.0, 4.0), 6, kite(1.0, 4.0),
                      "input has 6 vertices, graded certificate records 5"},
        RepairFailure{"other_old_graph", 5, kite(1.5, 4.0), 5, kite(1.0, 4.0),
                      "graded certificate graph binding does not match"},
        RepairFailure{"new_vertex_count", 5, kite(1.0, 4.0), 6, kite(1.0, 4.0),
                      "graded repair requires an unchanged vertex set"},
        RepairFailure{"edge_added_above_threshold", 5, kite(1.0, 4.0), 5,
                      [] {
                        auto e = kite(1.0, 4.0);
                        e.push_back({0, 4, 20.0});
                        return e;
                      }(),
                      "graded repair requires an unchanged listed edge set"},
        RepairFailure{"crosses_threshold", 5, kite(1.0, 4.0), 5, kite(1.0, 6.0),
                      "graded repair requires unchanged threshold membership"}),
    kyven::testing_support::CaseName());

TEST(GradedRepairTest, CertificateFieldsAreChecked) {
  const auto g = graph(5, kite(1.0, 4.0));
  auto made = GradedReductionCertificate::build(g, parameters(2, 3, 5.0), {});
  ASSERT_TRUE(made);
  // Works on a copy, so the second half of the test starts again from the intact certificate.
  auto dims = *made;
  // max_dim 2 calls for three lists of change columns, for dimensions 1 to 3; two are left.
  dims.change_columns.pop_back();
  EXPECT_EQ(error_message(dims.repair(g, g, {})),
            "graded certificate has the wrong boundary-dimension count");
  auto bars = *made;
  // The columns remain valid here. The error shows that repair derives the bars from them again
  // and compares, instead of taking the stored list as given.
  bars.bars.pop_back();
  EXPECT_EQ(error_message(bars.repair(g, g, {})),
            "graded certificate diagram differs from the checked reductions");
}

TEST(GradedCertificateTest, DimensionAboveTheLimitIsRefusedFirst) {
  // The modulus 4 is not prime and would be refused as well, so the message shows that build keeps
  // the same order of checks as validate.
  EXPECT_EQ(error_message(
                GradedReductionCertificate::build(graph(5, kite(1.0, 4.0)), parameters(9, 4), {})),
            "homology dimension 9 exceeds the graded certificate limit 8");
}

}  // namespace
