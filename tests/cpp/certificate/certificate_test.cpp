/*
 * Builds reduction certificates for small graphs and pins down which inputs are accepted, and with
 * what message the others are refused. Most tests take a certificate from built(), then change a
 * field, a limit or the graph and check again. check_envelope sees only the certificate and the
 * limits, while verify_parts also gets the graph and returns the checked reduction with its
 * critical pairs. Messages are compared as whole strings, so the wording and the order of the
 * checks are both fixed here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "certificate/model.hpp"
#include "certificate/support.hpp"
#include "certificate/verify.hpp"
#include "certificate/wire.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::core::model::Bar;
using kyven::core::model::diagram_bits_equal;
using kyven::testing_support::CaseName;

// A failed build is reported here, and the caller then gets a default-constructed certificate, so
// the test goes on. error() is evaluated only when the expectation fails, never on a result that
// holds a value.
ReductionCertificate built(const SparseDistanceMatrix& g, std::optional<double> threshold,
                           std::uint32_t p = 2, const CertificateLimits& limits = {}) {
  auto certificate = ReductionCertificate::build(g, parameters(threshold, p), limits);
  EXPECT_TRUE(certificate) << certificate.error().message;
  return certificate ? *certificate : ReductionCertificate{};
}

std::vector<Bar> h1(const std::vector<Bar>& bars) {
  std::vector<Bar> out;
  for (const Bar& bar : bars) {
    if (bar.dim == 1) out.push_back(bar);
  }
  return out;
}

// An empty expected string means the header must pass. The test sets the vertex limit to 4, so 4
// vertices meet it and 5 exceed it.
struct HeaderCase {
  std::string name;
  std::uint64_t max_dim;
  std::uint32_t modulus;
  std::uint64_t vertices;
  std::string expected;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// One fault is reported, so cases that break several rules show the order: max_dim 2 with 5
// vertices and modulus 4 is refused for max_dim, and 5 vertices with modulus 4 for the vertices.
TEST_P(HeaderTest, MaxDimThenVerticesThenModulus) {
  const auto& c = GetParam();
  CertificateLimits limits;
  limits.max_vertices = 4;
  auto header = verify::validate_header(c.vertices, c.max_dim, c.modulus, limits);
  if (c.expected.empty()) {
    EXPECT_TRUE(header) << header.error().message;
  } else {
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message, c.expected);
  }
}

const std::string max_dim_one = "an algebraic certificate requires max_dim equal to 1";

// The modulus must be prime and also below 32768: 32749 is the largest such prime, 4 is small
// enough but composite, and 32771 is prime but too large.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    ::testing::Values(
        HeaderCase{"z2", 1, 2, 4, ""}, HeaderCase{"z3", 1, 3, 4, ""},
        HeaderCase{"largest_prime", 1, 32749, 4, ""},
        HeaderCase{"max_dim_0", 0, 2, 4, max_dim_one},
        HeaderCase{"max_dim_2_before_bad_modulus", 2, 4, 5, max_dim_one},
        HeaderCase{"vertices_over", 1, 4, 5, "5 vertices exceed the limit 4"},
        HeaderCase{"modulus_1", 1, 1, 4, "modulus must be a prime below 32768, got 1"},
        HeaderCase{"modulus_4", 1, 4, 4, "modulus must be a prime below 32768, got 4"},
        HeaderCase{"modulus_32771", 1, 32771, 4, "modulus must be a prime below 32768, got 32771"}),
    CaseName());

// The numbers can be checked by hand. Twelve vertices start twelve components, but the edge of
// weight 0 ends one at birth, leaving 8 finite and 3 infinite bars. So 9 of the 13 edges join
// components and 4 close cycles. One cycle never dies and the 3 triangles end the others, of which
// only the one from 2 to 2.5 has a bar; the other two have length zero.
TEST(BuildTest, SampleGraphBarsAndCriticalPairs) {
  const auto g = sample_graph();
  const auto certificate = built(g, std::nullopt);
  const std::vector<Bar> expected{{0, 0.0, 0.25}, {0, 0.0, 0.5}, {0, 0.0, 1.0}, {0, 0.0, 1.0},
                                  {0, 0.0, 1.0},  {0, 0.0, 1.0}, {0, 0.0, 2.0}, {0, 0.0, 2.0},
                                  {0, 0.0, inf},  {0, 0.0, inf}, {0, 0.0, inf}, {1, 1.0, inf},
                                  {1, 2.0, 2.5}};
  EXPECT_TRUE(diagram_bits_equal(certificate.bars, expected))
      << kyven::core::model::debug_text(certificate.bars);
  EXPECT_EQ(certificate.vertex_count, 12u);
  EXPECT_EQ(certificate.edge_columns.size(), 13u);
  EXPECT_EQ(certificate.triangle_columns.size(), 3u);
  // An absent threshold enters the digest as infinity, so the digest computed directly with inf
  // must agree.
  EXPECT_EQ(certificate.graph_digest, verify::graph_digest(g, inf));

  auto verified = certificate.verify_parts(g, {});
  ASSERT_TRUE(verified) << verified.error().message;
  // Critical pairs cover dimension 1 only: two records for the two H1 bars, though the certificate
  // lists 13 bars.
  const auto& pairs = verified->checked.critical_pairs;
  ASSERT_EQ(pairs.size(), 2u);
  // A class is born with the last of its cycle's edges: among equal weights
  // the one of smallest index, (6, 7) and (3, 4). The second dies with the
  // later of the two triangles of value 2.5, (2, 3, 5).
  EXPECT_EQ(pairs[0].pair.birth_vertices, (std::vector<std::uint64_t>{6, 7}));
  EXPECT_FALSE(pairs[0].pair.death_vertices);
  EXPECT_EQ(pairs[1].pair.birth_vertices, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(pairs[1].pair.death_vertices, (std::vector<std::uint64_t>{2, 3, 5}));
  EXPECT_EQ(pairs[1].pair.birth_value, 2.0);
  EXPECT_EQ(pairs[1].pair.death_value, 2.5);
  EXPECT_EQ(verified->checked.edge_reduced.size(), 13u);
  EXPECT_EQ(verified->complex.triangles.size(), 3u);
}

TEST(BuildTest, NoEdgeWithinTheThreshold) {
  const auto certificate = built(graph(3, {{0, 1, 2.0}}), 1.0);
  EXPECT_TRUE(certificate.edge_columns.empty());
  EXPECT_TRUE(certificate.triangle_columns.empty());
  EXPECT_TRUE(diagram_bits_equal(certificate.bars, {{0, 0.0, inf}, {0, 0.0, inf}, {0, 0.0, inf}}));
}

// Vertices 0 and 1 merge at value 0, where both were born. A bar of length zero is not recorded,
// so three vertices give two bars.
TEST(BuildTest, WeightZeroEdgeEndsAComponentWithoutABar) {
  const auto certificate = built(graph(3, {{0, 1, 0.0}, {1, 2, 1.0}}), std::nullopt);
  EXPECT_TRUE(diagram_bits_equal(certificate.bars, {{0, 0.0, 1.0}, {0, 0.0, inf}}));
}

// The four sides close a cycle at 1. With the diagonal, two triangles appear at 2 and fill it. The
// diagonal also closes a second cycle at 2, but that one ends at once and leaves no bar.
TEST(BuildTest, SquareWithAndWithoutDiagonal) {
  EXPECT_TRUE(diagram_bits_equal(h1(built(square(false), std::nullopt).bars), {{1, 1.0, inf}}));
  EXPECT_TRUE(diagram_bits_equal(h1(built(square(true), std::nullopt).bars), {{1, 1.0, 2.0}}));
  // Below the diagonal's weight the class lives on.
  EXPECT_TRUE(diagram_bits_equal(h1(built(square(true), 1.5).bars), {{1, 1.0, inf}}));
}

// Both thresholds keep the same edges and so give the same digest, yet the certificate records
// whether a threshold was given, and equality takes that into account. The explicit infinity still
// verifies against the graph.
TEST(BuildTest, AbsentAndInfiniteThresholdsBindAlikeButDiffer) {
  const auto absent = built(square(true), std::nullopt);
  const auto infinite = built(square(true), inf);
  EXPECT_EQ(absent.graph_digest, infinite.graph_digest);
  EXPECT_FALSE(absent.threshold);
  EXPECT_EQ(infinite.threshold, inf);
  EXPECT_FALSE(absent == infinite);
  EXPECT_TRUE(infinite.verify_parts(square(true), {}));
}

// Over Z/2 the only nonzero coefficient is 1, so signs show up only with an odd prime: -1 is 4
// modulo 5. One edge coefficient above 1 is enough for the test.
TEST(BuildTest, OddPrimeColumnsHaveCoefficientsOfTheField) {
  const auto certificate = built(sample_graph(), std::nullopt, 5);
  EXPECT_EQ(certificate.modulus, 5u);
  EXPECT_TRUE(certificate.check_envelope({}));
  bool above_one = false;
  for (auto column : certificate.edge_columns) {
    for (const auto& term : column) above_one |= term.coefficient > 1;
  }
  EXPECT_TRUE(above_one);
}

struct RefusalCase {
  std::string name;
  RipsParameters parameters;
  CertificateLimits limits;
  std::string expected;
};

RipsParameters with(std::optional<double> threshold, std::uint64_t max_dim = 1,
                    bool collapse = false, std::uint32_t modulus = 2) {
  RipsParameters p = parameters(threshold, modulus);
  p.max_dim = max_dim;
  p.collapse_edges = collapse;
  return p;
}

CertificateLimits limited(std::uint64_t vertices, std::uint64_t edges, std::uint64_t triangles,
                          std::uint64_t terms) {
  CertificateLimits limits;
  limits.max_vertices = vertices;
  limits.max_edges = edges;
  limits.max_triangles = triangles;
  limits.max_terms = terms;
  return limits;
}

// Each limit case lowers one number by one from the set the graph just meets: 4 vertices, 5 edges,
// 2 triangles and 13 terms. So the limits are inclusive, and each message is tied to its own
// limit.
class BuildRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BuildRefusalTest, FirstFailingCheckWins) {
  const auto& c = GetParam();
  auto certificate = ReductionCertificate::build(square(true), c.parameters, c.limits);
  if (c.expected.empty()) {
    EXPECT_TRUE(certificate) << certificate.error().message;
    return;
  }
  ASSERT_FALSE(certificate);
  EXPECT_EQ(certificate.error().message, c.expected);
  EXPECT_EQ(certificate.error().display(), "reduction certificate: " + c.expected);
}

// The square with its diagonal: 4 vertices, 5 edges, 2 triangles; its edge
// change columns hold 13 terms (1, 2, 3, 4 and 3), its triangle columns 3.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BuildRefusalTest,
    ::testing::Values(
        RefusalCase{"max_dim_2", with(std::nullopt, 2), {}, max_dim_one},
        RefusalCase{"negative_threshold", with(-1.0), {},
                    "threshold must be non-negative, got -1"},
        RefusalCase{"nan_threshold", with(std::nan("")), {},
                    "threshold must be non-negative, got NaN"},
        RefusalCase{"every_limit_met", with(std::nullopt), limited(4, 5, 2, 13), ""},
        RefusalCase{"vertices_over", with(std::nullopt), limited(3, 5, 2, 13),
                    "4 vertices exceed the limit 3"},
        RefusalCase{"edges_over", with(std::nullopt), limited(4, 4, 2, 13),
                    "5 filtered edges exceed the limit 4"},
        RefusalCase{"triangles_over", with(std::nullopt), limited(4, 5, 1, 13),
                    "triangle count exceeds the limit 1"},
        RefusalCase{"edge_terms_over", with(std::nullopt), limited(4, 5, 2, 12),
                    "13 change-of-basis terms exceed the limit 12"},
        // The cross-check runs the engine's own road, edge collapse included.
        RefusalCase{"collapse_cross_checked", with(std::nullopt, 1, true), {}, ""}),
    CaseName());

// build and verify_parts hold each matrix against the limit separately, so 13 edge terms and 3
// triangle terms both fit in 13. The envelope adds them up, 16 in all, and reports 14, the first
// total above the limit. A certificate can therefore be built and verified under limits that its
// envelope does not meet.
TEST(BuildTest, TermLimitCountsPerMatrixButTheEnvelopeCountsBoth) {
  const auto g = square(true);
  const CertificateLimits limits = limited(4, 5, 2, 13);
  const auto certificate = built(g, std::nullopt, 2, limits);
  ASSERT_EQ(certificate.edge_columns.term_count(), 13u);
  ASSERT_EQ(certificate.triangle_columns.term_count(), 3u);
  EXPECT_TRUE(certificate.verify_parts(g, limits));
  auto envelope = certificate.check_envelope(limits);
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().message, "14 terms exceed the limit 13");
  // Under the standard limits the same certificate travels.
  EXPECT_TRUE(certificate.encode());
}

// The column is always judged as number 2 over Z/3. A valid one has strictly rising indices up to
// 2, coefficients 1 or 2, and (2, 1) as its last term.
struct ColumnCase {
  std::string name;
  ChangeColumn terms;
  std::string expected;
};

class ChangeColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ChangeColumnTest, EdgeColumnTwo) {
  const auto& c = GetParam();
  auto checked = wire::check_change_column("edge", 2, c.terms, 3);
  if (c.expected.empty()) {
    EXPECT_TRUE(checked) << checked.error().message;
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.expected);
  }
}

// The message tells which fault is seen first: {3, 1} alone also lacks its own term, yet it is
// reported as pointing forward. In {2, 2} the coefficient is valid over Z/3, but a column's own
// term must have coefficient 1.
INSTANTIATE_TEST_SUITE_P(
    Columns, ChangeColumnTest,
    ::testing::Values(
        ColumnCase{"with_earlier_term", {{0, 1}, {2, 1}}, ""},
        ColumnCase{"own_term_only", {{2, 1}}, ""},
        ColumnCase{"points_forward", {{3, 1}}, "edge change column 2 term 0 points forward"},
        ColumnCase{"later_term_points_forward", {{0, 1}, {3, 1}},
                   "edge change column 2 term 1 points forward"},
        ColumnCase{"not_strictly_ordered", {{1, 2}, {1, 1}, {2, 1}},
                   "edge change column 2 terms are not strictly ordered"},
        ColumnCase{"not_unit_triangular", {{0, 1}, {2, 2}},
                   "edge change column 2 is not unit triangular"},
        ColumnCase{"missing_own_term", {{0, 1}, {1, 1}}, "edge change column 2 is not unit triangular"},
        ColumnCase{"coefficient_zero", {{0, 0}, {2, 1}},
                   "edge change column 2 has invalid coefficient 0"},
        ColumnCase{"coefficient_p", {{1, 3}, {2, 1}},
                   "edge change column 2 has invalid coefficient 3"},
        ColumnCase{"empty", {}, "edge change column 2 is empty"}),
    CaseName());

// change is a plain function pointer, so the lambdas in the table cannot capture anything and work
// only on the certificate passed in.
struct EnvelopeCase {
  std::string name;
  void (*change)(ReductionCertificate&);
  std::string expected;
};

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

// The certificate has 12 vertices, 13 edge columns, 3 triangle columns and 13 bars, and the limits
// are set to exactly these counts. It passes as built, and one more of any of them is refused.
TEST_P(EnvelopeTest, JudgesACertificateWithoutItsGraph) {
  ReductionCertificate certificate = built(sample_graph(), 3.0, 3);
  GetParam().change(certificate);
  CertificateLimits limits;
  limits.max_vertices = 12;
  limits.max_edges = 13;
  limits.max_triangles = 3;
  limits.max_bars = 13;
  auto envelope = certificate.check_envelope(limits);
  if (GetParam().expected.empty()) {
    EXPECT_TRUE(envelope) << envelope.error().message;
  } else {
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error().message, GetParam().expected);
  }
}

// A canonical bar has dimension 0 or 1, a finite birth and a death above it, which may be
// infinite. A birth of -0.0 is refused even though it compares equal to 0.0. Swapping bars 0 and
// 12 leaves each bar canonical, so there only the order of the list fails.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"as_built", [](ReductionCertificate&) {}, ""},
        EnvelopeCase{"vertices_over", [](ReductionCertificate& c) { c.vertex_count = 13; },
                     "13 vertices exceed the limit 12"},
        EnvelopeCase{"modulus_4", [](ReductionCertificate& c) { c.modulus = 4; },
                     "modulus must be a prime below 32768, got 4"},
        EnvelopeCase{"negative_threshold", [](ReductionCertificate& c) { c.threshold = -0.5; },
                     "threshold must be non-negative, got -0.5"},
        EnvelopeCase{"edge_columns_over",
                     [](ReductionCertificate& c) { c.edge_columns.push_back(ChangeColumn{{13, 1}}); },
                     "14 edge columns exceed the limit 13"},
        EnvelopeCase{"triangle_columns_over",
                     [](ReductionCertificate& c) {
                       c.triangle_columns.push_back(ChangeColumn{{3, 1}});
                     },
                     "4 triangle columns exceed the limit 3"},
        EnvelopeCase{"foreign_but_canonical_triangle_columns",
                     [](ReductionCertificate& c) {
                       // Two columns replace three, and both are well formed over Z/3. The
                       // envelope accepts them because without the graph it cannot tell how many
                       // triangles there should be; verify_parts does refuse a wrong count, as
                       // missing_triangle_column shows.
                       ChangeColumns columns;
                       columns.push_back(c.triangle_columns[0]);
                       columns.push_back(ChangeColumn{{0, 2}, {1, 1}});
                       c.triangle_columns = columns;
                     },
                     ""},
        EnvelopeCase{"bars_over", [](ReductionCertificate& c) { c.bars.push_back({1, 5.0, 6.0}); },
                     "14 bars exceed the limit 13"},
        EnvelopeCase{"negative_zero_birth",
                     [](ReductionCertificate& c) { c.bars[0] = {0, -0.0, 1.0}; },
                     "bar 0 is not canonical"},
        EnvelopeCase{"empty_bar", [](ReductionCertificate& c) { c.bars[1] = {1, 2.0, 2.0}; },
                     "bar 1 is not canonical"},
        EnvelopeCase{"dimension_two", [](ReductionCertificate& c) { c.bars[2].dim = 2; },
                     "bar 2 is not canonical"},
        EnvelopeCase{"nan_death",
                     [](ReductionCertificate& c) { c.bars[3].death = std::nan(""); },
                     "bar 3 is not canonical"},
        EnvelopeCase{"infinite_birth",
                     [](ReductionCertificate& c) { c.bars[4] = {0, inf, inf}; },
                     "bar 4 is not canonical"},
        EnvelopeCase{"out_of_order", [](ReductionCertificate& c) { std::swap(c.bars[0], c.bars[12]); },
                     "bars are not in canonical order"}),
    CaseName());

// An infinite value is refused as a birth but allowed as a death. TEST derives from
// ::testing::Test, so this case does not use the parameterized class of the same name.
TEST(EnvelopeTest, EssentialBarAtZeroIsCanonical) {
  ReductionCertificate certificate = built(graph(1, {}), std::nullopt);
  ASSERT_EQ(certificate.bars.size(), 1u);
  EXPECT_TRUE(diagram_bits_equal(certificate.bars, {{0, 0.0, inf}}));
  EXPECT_TRUE(certificate.check_envelope({}));
}

// The digest covers the edges within the threshold of 2.25. A change of one bit there is refused,
// a weight above it may move to 7 unnoticed, and lowering that same edge to 2 brings it in and is
// refused.
TEST(VerifyPartsTest, BindsEveryThresholdedWeightBit) {
  const auto g = sample_graph();
  const auto certificate = built(g, 2.25);
  // One bit of one thresholded weight.
  auto triplets = g.edges();
  for (auto& e : triplets) {
    // nextafter moves the weight to the neighbouring double, the smallest change there is. If no
    // edge matched, the graph would stay the same and the assertion below would fail.
    if (e.i == 0 && e.j == 1) e.d = std::nextafter(e.d, 1.0);
  }
  auto nudged = certificate.verify_parts(graph(12, triplets), {});
  ASSERT_FALSE(nudged);
  EXPECT_EQ(nudged.error().message, "thresholded graph binding does not match");
  // A weight above the threshold that stays above it is not bound.
  triplets = g.edges();
  for (auto& e : triplets) {
    if (e.i == 3 && e.j == 5) e.d = 7.0;
  }
  EXPECT_TRUE(certificate.verify_parts(graph(12, triplets), {}));
  // One that comes under it is.
  for (auto& e : triplets) {
    if (e.i == 3 && e.j == 5) e.d = 2.0;
  }
  EXPECT_FALSE(certificate.verify_parts(graph(12, triplets), {}));
}

// This table has no accepted case. In the two cases that alter bars the matrices are still a
// correct reduction, and the refusal comes from comparing the recorded bars with those derived
// from it.
struct ForgeryCase {
  std::string name;
  void (*change)(ReductionCertificate&);
  std::string expected;
};

class ForgeryTest : public ::testing::TestWithParam<ForgeryCase> {};

TEST_P(ForgeryTest, VerifyPartsRefuses) {
  const auto g = sample_graph();
  ReductionCertificate certificate = built(g, std::nullopt, 3);
  GetParam().change(certificate);
  auto verified = certificate.verify_parts(g, {});
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, GetParam().expected);
}

// Edge columns 0 .. 12 of the sample graph in filtration order; edge 0 is
// (9, 10) of weight 0, edge 1 (2, 3), edge 2 (0, 1), edge 3 (8, 9) and edge 4
// (6, 9), which closes no cycle yet.
INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgeryTest,
    ::testing::Values(
        ForgeryCase{"more_vertices", [](ReductionCertificate& c) { c.vertex_count = 13; },
                    "input has 12 vertices, certificate records 13"},
        ForgeryCase{"modulus_not_prime",
                    [](ReductionCertificate& c) { c.modulus = 6; },
                    "modulus must be a prime below 32768, got 6"},
        ForgeryCase{"other_threshold", [](ReductionCertificate& c) { c.threshold = 1.0; },
                    "thresholded graph binding does not match"},
        ForgeryCase{"negative_threshold", [](ReductionCertificate& c) { c.threshold = -1.0; },
                    "threshold must be non-negative, got -1"},
        ForgeryCase{"missing_triangle_column",
                    [](ReductionCertificate& c) {
                      ChangeColumns columns;
                      columns.push_back(c.triangle_columns[0]);
                      c.triangle_columns = columns;
                    },
                    "triangle matrix has 3 columns, certificate records 1"},
        ForgeryCase{"unreduced_edge_column",
                    [](ReductionCertificate& c) {
                      ChangeColumns columns;
                      for (std::uint64_t k = 0; k < c.edge_columns.size(); ++k) {
                        // A column holding only its own term adds nothing, so the reduced matrix
                        // equals the boundary matrix. The form is valid, and the forgery shows
                        // only when two reduced columns share their largest vertex.
                        columns.push_back(ChangeColumn{{k, 1}});
                      }
                      c.edge_columns = columns;
                    },
                    // Unreduced, (8, 9) and (6, 9) both end at vertex 9.
                    "edge reduced columns 3 and 4 share pivot 9"},
        ForgeryCase{"bad_coefficient",
                    [](ReductionCertificate& c) {
                      ChangeColumns columns = c.edge_columns;
                      ChangeColumns forged;
                      for (std::uint64_t k = 0; k < columns.size(); ++k) {
                        // 3 is zero modulo 3 and so no valid coefficient. The own term (3, 1) is
                        // kept, which leaves the coefficient as the only fault.
                        if (k == 3) forged.push_back(ChangeColumn{{0, 3}, {3, 1}});
                        else forged.push_back(columns[k]);
                      }
                      c.edge_columns = forged;
                    },
                    "edge change column 3 has invalid coefficient 3"},
        ForgeryCase{"recorded_bar_changed",
                    [](ReductionCertificate& c) { c.bars.back().death = 2.75; },
                    "recorded diagram differs from the checked reduction"},
        ForgeryCase{"recorded_bar_dropped", [](ReductionCertificate& c) { c.bars.pop_back(); },
                    "recorded diagram differs from the checked reduction"}),
    CaseName());

// The edge matrix has 13 terms, so 12 is too few and 13 is enough, since the 3 triangle terms are
// counted apart. The message names edge terms here, while build speaks of change-of-basis terms
// for the same excess.
TEST(VerifyPartsTest, TermLimitPerMatrixNamesTheMatrix) {
  const auto g = square(true);
  const auto certificate = built(g, std::nullopt);
  auto verified = certificate.verify_parts(g, limited(4, 5, 2, 12));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "13 edge terms exceed the limit 12");
  CertificateLimits tight = limited(4, 5, 2, 13);
  EXPECT_TRUE(certificate.verify_parts(g, tight));
  tight.max_triangles = 1;
  auto cut = certificate.verify_parts(g, tight);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "triangle count exceeds the limit 1");
}

// The list runs from smallest to largest. Death 1 comes before death 2, {0} before {0, 1}, an
// absent death before a present one, and {0, 1, 2} before {0, 1, 3}. The last record has no death
// vertices and still sorts last, because the death value is compared before them.
TEST(CriticalPairOrderTest, BirthDeathVerticesThenAbsentDeathFirst) {
  auto record = [](double birth, double death, std::vector<std::uint64_t> born,
                   std::optional<std::vector<std::uint64_t>> died) {
    return CriticalPairRecord{{1, birth, death}, {born, birth, died, death}};
  };
  const std::vector<CriticalPairRecord> ascending{
      record(-0.0, 1.0, {0, 1}, std::nullopt),
      record(0.0, 1.0, {0, 1}, std::vector<std::uint64_t>{0, 1, 2}),
      record(0.0, 2.0, {0}, std::nullopt),
      record(0.0, 2.0, {0, 1}, std::nullopt),
      record(0.0, 2.0, {0, 1}, std::vector<std::uint64_t>{0, 1, 2}),
      record(0.0, 2.0, {0, 1}, std::vector<std::uint64_t>{0, 1, 3}),
      record(0.0, inf, {0, 1}, std::nullopt),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // All 49 pairs are compared, in both directions and each record with itself, where a strict
      // order must answer false.
      EXPECT_EQ(verify::critical_pair_record_order(ascending[i], ascending[j]), i < j)
          << i << " " << j;
    }
  }
}

}  // namespace
