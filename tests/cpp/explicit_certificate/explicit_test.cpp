// Explicit certificates of caller-given complexes and their "KYVENEXP"
// bytes, read back here by a parser of the layout written for the test.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "core/model.hpp"
#include "explicit_certificate/model.hpp"
#include "explicit_certificate/validation.hpp"
#include "explicit_certificate/wire.hpp"
#include "graded_certificate/model.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::explicit_certificate;
using kyven::core::model::diagram_bits_equal;
using kyven::filtration::FilteredSimplex;
using kyven::filtration::FilteredSimplicialComplex;
using kyven::filtration::ScalarGrade;
using Lists = std::vector<std::vector<FilteredSimplex>>;

using kyven::testing_support::inf;
using kyven::testing_support::error_message;

// The grade is unwrapped without a check, so callers must pass a value that ScalarGrade accepts.
FilteredSimplex simplex(std::vector<std::uint64_t> vertices, double grade) {
  return {std::move(vertices), *ScalarGrade::from_value(grade)};
}

// The outer index of lists is the dimension: vertices first, then edges, then triangles.
FilteredSimplicialComplex complex_of(std::vector<std::uint64_t> labels, Lists lists) {
  auto made = FilteredSimplicialComplex::create(std::move(labels), std::move(lists));
  EXPECT_TRUE(made) << made.error().message;
  return *made;
}

// A hollow triangle on vertices 2, 5, 7 with a late vertex 9, two edges of
// equal grade, and a filled triangle on top.
FilteredSimplicialComplex sample() {
  // The labels have gaps, so a mix-up between a vertex's label and its position shows in the
  // tests.
  return complex_of({2, 5, 7, 9},
                    {{simplex({2}, 0.0), simplex({5}, 0.0), simplex({7}, 0.0), simplex({9}, 1.5)},
                     {simplex({2, 5}, 1.0), simplex({2, 7}, 1.0), simplex({5, 7}, 2.0),
                      simplex({7, 9}, 3.0)},
                     {simplex({2, 5, 7}, 4.0)}});
}

// Walks the layout; fails the test on any mismatch with the certificate.
void parse_against(const std::vector<std::uint8_t>& bytes,
                   const ExplicitReductionCertificate& certificate) {
  std::size_t at = 0;
  // Reads the next width bytes as a big-endian number and moves on, so the order of the calls
  // below is the layout itself. Two bytes 0 and 1, for example, give 1.
  auto take = [&](std::size_t width) {
    EXPECT_LE(at + width, bytes.size());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    at += width;
    return value;
  };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KYVENEXP");
  at = 8;
  EXPECT_EQ(take(2), 1u);
  EXPECT_EQ(take(1), 1u);
  EXPECT_EQ(take(8), certificate.max_dim);
  EXPECT_EQ(take(4), certificate.modulus);
  ASSERT_EQ(take(8), certificate.complex.labels().size());
  for (const auto label : certificate.complex.labels()) EXPECT_EQ(take(8), label);
  const auto& lists = certificate.complex.simplices();
  // Homology up to max_dim needs simplices one dimension higher, so the lists run from dimension 0
  // to max_dim + 1. With max_dim 1 that is three lists: vertices, edges and triangles.
  ASSERT_EQ(take(8), certificate.max_dim + 2);
  ASSERT_EQ(lists.size(), certificate.max_dim + 2);
  for (const auto& list : lists) {
    ASSERT_EQ(take(8), list.size());
    for (const auto& s : list) {
      ASSERT_EQ(take(8), s.vertices.size());
      for (const auto v : s.vertices) EXPECT_EQ(take(8), v);
      // The grade is compared as its 64-bit pattern, so even a change that keeps the numeric value
      // equal would show.
      EXPECT_EQ(take(8), s.grade.bits());
    }
  }
  // There is one set of columns for each boundary dimension from 1 to max_dim + 1. Set 0 therefore
  // belongs to the edges, one place off from the simplex lists above, where index 0 holds the
  // vertices.
  ASSERT_EQ(take(8), certificate.max_dim + 1);
  for (const auto& columns : certificate.change_columns) {
    ASSERT_EQ(take(8), columns.size());
    for (const auto column : columns) {
      // A column is its term count followed by 12 bytes per term, an 8-byte index and a 4-byte
      // coefficient. An empty column would still take its 8-byte count.
      ASSERT_EQ(take(8), column.size());
      for (const auto& term : column) {
        const auto [index, coefficient] = kyven::bytes::fields_of(term);
        EXPECT_EQ(take(8), index);
        EXPECT_EQ(take(4), coefficient);
      }
    }
  }
  ASSERT_EQ(take(8), certificate.bars.size());
  for (const auto& bar : certificate.bars) {
    EXPECT_EQ(take(8), bar.dim);
    // Births and deaths are compared as bit patterns, which also covers the infinite death of a
    // class that is not killed.
    EXPECT_EQ(take(8), std::bit_cast<std::uint64_t>(bar.birth));
    EXPECT_EQ(take(8), std::bit_cast<std::uint64_t>(bar.death));
  }
  // Exactly the digest must be left after the bars, so stray trailing bytes fail here. The digest
  // is the SHA-256 of everything before it, the leading tag included.
  ASSERT_EQ(bytes.size() - at, 32u);
  const auto digest = kyven::bytes::sha256(std::span(bytes.data(), at));
  EXPECT_TRUE(std::equal(digest.bytes.begin(), digest.bytes.end(), bytes.begin() + at));
  EXPECT_EQ(digest, certificate.digest);
}

// Ties the bars, the column order and the bytes to one small complex that can be followed by hand.
// The two edges of grade 1 each end a component, [5, 7] closes the loop at 2, [7, 9] joins the
// late vertex at 3, and the triangle fills the loop at 4.
TEST(ExplicitCertificateTest, SampleBarsColumnsAndBytes) {
  auto made = ExplicitReductionCertificate::build(sample(), 1, 3, {});
  ASSERT_TRUE(made) << made.error().message;
  // The vertex graded 1.5 is born there; the hollow triangle lives from 2 to 4.
  EXPECT_TRUE(diagram_bits_equal(made->bars, {{0, 0.0, 1.0}, {0, 0.0, 1.0}, {0, 0.0, inf},
                                              {0, 1.5, 3.0}, {1, 2.0, 4.0}}));
  // Equal grades: [2, 7] comes before [2, 5] in the columns (descending
  // colexicographic) while the complex section keeps [2, 5] first. Over
  // Z/3 with vertex rows [7], [5], [2] (then [9]), the column of [2, 5]
  // shares its pivot [2] with that of [2, 7] and takes it away: 2·V[0].
  const auto& edges = made->complex.simplices()[1];
  EXPECT_EQ(edges[0].vertices, (std::vector<std::uint64_t>{2, 5}));
  auto bytes = made->encode({});
  ASSERT_TRUE(bytes) << bytes.error().message;
  parse_against(*bytes, *made);
  // Encoding the same certificate again must give the same bytes, since the digest is taken over
  // them.
  EXPECT_EQ(made->encode({}), bytes);
  // The graded form shows the order that the column indices refer to: index 0 is [2, 7] and index
  // 1 is [2, 5], the reverse of the complex section.
  auto graded = kyven::graded_certificate::GradedComplex::from_filtered(made->complex, 1, {});
  ASSERT_TRUE(graded);
  EXPECT_EQ(graded->simplices[1][0].key, (std::vector<std::uint64_t>{2, 7}));
  EXPECT_EQ(graded->simplices[1][1].key, (std::vector<std::uint64_t>{2, 5}));
  // The boundaries are [7] - [2] and [5] - [2], so both have coefficient -1 at the pivot [2].
  // Cancelling it means subtracting the first column once, which modulo 3 is adding it twice: the
  // terms are 2 times column 0 plus column 1 itself. The pivot then sums to -3, which is 0.
  EXPECT_EQ(std::vector<kyven::certificate::CertificateTerm>(made->change_columns[0][1].begin(),
                                                             made->change_columns[0][1].end()),
            (std::vector<kyven::certificate::CertificateTerm>{{0, 2}, {1, 1}}));
}

TEST(ExplicitCertificateTest, ByteLimitAtAndBelowTheLength) {
  auto made = ExplicitReductionCertificate::build(sample(), 1, 2, {});
  ASSERT_TRUE(made);
  auto bytes = made->encode({});
  ASSERT_TRUE(bytes);
  CertificateLimits limits;
  // The limit is inclusive: a limit equal to the length passes, and one byte less is refused.
  limits.max_bytes = bytes->size();
  EXPECT_TRUE(made->encode(limits));
  limits.max_bytes = bytes->size() - 1;
  EXPECT_EQ(error_message(made->encode(limits)), "explicit certificate exceeds its byte limit");
}

// With max_dim 0 just the vertices and edges are needed, so the sample's triangle is left out of
// the stored complex and a single set of change columns remains.
TEST(ExplicitCertificateTest, ExtraDimensionsAreDropped) {
  auto made = ExplicitReductionCertificate::build(sample(), 0, 2, {});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->complex.simplices().size(), 2u);
  EXPECT_EQ(made->change_columns.size(), 1u);
  auto bytes = made->encode({});
  ASSERT_TRUE(bytes);
  parse_against(*bytes, *made);
}

// The same graph goes through both builders, once as a listed flag complex and once directly.
// Equal change columns ask for more than equal bars: the many edges of length 1 and 3 must be put
// in the same order by both, or the indices would differ.
TEST(ExplicitCertificateTest, FlagComplexMatchesTheGradedCertificate) {
  const auto graph = *kyven::distances::SparseDistanceMatrix::from_triplets(
      6, std::vector<kyven::distances::Triplet>{{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 2.0}, {2, 3, 1.0}, {3, 4, 1.0}, {2, 4, 1.0},
          {4, 5, 0.5}, {1, 3, 3.0}, {0, 3, 3.0}});
  for (const std::uint32_t p : {2u, 3u}) {
    kyven::filtration::FlagComplexOptions options;
    // One above the max_dim of 2 used below, because classes of dimension 2 are killed by
    // simplices of dimension 3.
    options.dimension = 3;
    options.max_vertices = options.max_edges = options.max_triangles = options.max_higher_cells =
        1000;
    // Each label equals its vertex number, so the listed complex and the graph name their
    // simplices alike.
    const std::vector<std::uint64_t> labels{0, 1, 2, 3, 4, 5};
    auto flag = FilteredSimplicialComplex::from_flag_graph(graph, labels, options);
    ASSERT_TRUE(flag) << flag.error().message;
    auto made = ExplicitReductionCertificate::build(*flag, 2, p, {});
    ASSERT_TRUE(made) << made.error().message;
    kyven::core::model::RipsParameters parameters;
    parameters.max_dim = 2;
    parameters.modulus = p;
    auto graded = kyven::graded_certificate::GradedReductionCertificate::build(graph, parameters, {});
    ASSERT_TRUE(graded) << graded.error().message;
    EXPECT_TRUE(diagram_bits_equal(made->bars, graded->bars));
    EXPECT_EQ(made->change_columns, graded->change_columns);
  }
}

// One call of build on the sample, whose simplices reach dimension 2, with the error it must give.
struct Refusal {
  std::string name;
  std::uint64_t max_dim;
  std::uint32_t modulus;
  std::string message;  // empty: accepted
};

class ExplicitParameterTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ExplicitParameterTest, Build) {
  const auto& c = GetParam();
  auto made = ExplicitReductionCertificate::build(sample(), c.max_dim, c.modulus, {});
  if (c.message.empty()) {
    EXPECT_TRUE(made) << made.error().message;
  } else {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, c.message);
  }
}

// The sample covers homology up to dimension 1 only, since dimension 2 would need tetrahedra. The
// cases dimension_missing and dimension_nine also carry the bad modulus 4, so they fix that
// coverage is checked first. In dimension_huge, max_dim + 2 would wrap round to 1 in 64 bits, and
// a bare comparison with that sum would accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExplicitParameterTest,
    ::testing::Values(
        Refusal{"modulus_2", 1, 2, ""}, Refusal{"modulus_32749", 1, 32749, ""},
        Refusal{"modulus_1", 1, 1, "explicit certificate modulus must be a prime below 32768"},
        Refusal{"modulus_4", 1, 4, "explicit certificate modulus must be a prime below 32768"},
        Refusal{"modulus_32768", 1, 32768,
                "explicit certificate modulus must be a prime below 32768"},
        Refusal{"dimension_missing", 2, 4,
                "explicit complex does not cover the requested homology dimensions"},
        Refusal{"dimension_nine", 9, 4,
                "explicit complex does not cover the requested homology dimensions"},
        Refusal{"dimension_huge", ~0ULL, 2,
                "explicit complex does not cover the requested homology dimensions"}),
    kyven::testing_support::CaseName());

TEST(ExplicitCertificateTest, VerticesOnlyAndSimplexLimits) {
  // Even homology in dimension 0 needs a list of edges, because edges are what end its classes; a
  // complex of vertices alone is refused.
  const auto vertices = complex_of({0, 1}, {{simplex({0}, 0.0), simplex({1}, 0.0)}});
  EXPECT_EQ(error_message(ExplicitReductionCertificate::build(vertices, 0, 2, {})),
            "explicit complex does not cover the requested homology dimensions");
  CertificateLimits limits;
  // The sample has four edges, so a limit of 4 is just met and 3 is one too few.
  limits.max_edges = 4;
  EXPECT_TRUE(ExplicitReductionCertificate::build(sample(), 1, 2, limits));
  limits.max_edges = 3;
  EXPECT_EQ(error_message(ExplicitReductionCertificate::build(sample(), 1, 2, limits)),
            "explicit simplex count in dimension 1 exceeds its limit");
}

// Each change spoils one field of a valid certificate, and the message tells which check caught
// it. The bars, the columns and the modulus are part of the hashed bytes too, so getting their own
// messages rather than the digest's shows that the digest is compared after them.
TEST(ExplicitCertificateTest, VerifyRefusesOneFieldChanges) {
  auto made = ExplicitReductionCertificate::build(sample(), 1, 3, {});
  ASSERT_TRUE(made);
  // The untouched certificate must verify first, so that a later refusal is due to the change
  // alone.
  ASSERT_TRUE(made->verify({}));
  struct Change {
    std::string message;
    void (*apply)(ExplicitReductionCertificate&);
  };
  const std::vector<Change> changes{
      {"explicit certificate digest does not match",
       [](ExplicitReductionCertificate& c) { c.digest.bytes[0] ^= 1; }},
      {"diagram differs from the checked explicit reductions",
       [](ExplicitReductionCertificate& c) { c.bars[0].death = 1.25; }},
      {"boundary-dimension count differs from the requested range",
       [](ExplicitReductionCertificate& c) { c.change_columns.pop_back(); }},
      {"explicit complex does not cover the requested homology dimensions",
       [](ExplicitReductionCertificate& c) { c.max_dim = 2; }},
      {"dimension 1 change column 1 is not canonical",
       [](ExplicitReductionCertificate& c) {
         // A term that names the column itself twice.
         ChangeColumns edges;
         // Copies the edge columns one by one and replaces column 1. The repeated index is what is
         // wrong with it; the coefficients 1 are valid modulo 3.
         for (std::uint64_t j = 0; j < c.change_columns[0].size(); ++j) {
           if (j == 1) {
             edges.push_back(std::vector<kyven::certificate::CertificateTerm>{{1, 1}, {1, 1}});
           } else {
             edges.push_back(c.change_columns[0][j]);
           }
         }
         c.change_columns[0] = edges;
       }},
      {"explicit certificate modulus must be a prime below 32768",
       [](ExplicitReductionCertificate& c) { c.modulus = 9; }},
  };
  for (const auto& change : changes) {
    // A fresh copy for each change, so that the changes do not pile up and hide one another.
    auto changed = *made;
    change.apply(changed);
    auto verified = changed.verify({});
    ASSERT_FALSE(verified) << change.message;
    EXPECT_EQ(verified.error().message, change.message);
    // Encoding refuses a spoiled certificate with the same error as verify, so no bytes are
    // produced from it.
    EXPECT_EQ(error_message(changed.encode({})), change.message);
  }
}

TEST(ExplicitCertificateTest, GradeChangeBreaksTheDigest) {
  auto made = ExplicitReductionCertificate::build(sample(), 1, 3, {});
  ASSERT_TRUE(made);
  auto lists = made->complex.simplices();
  // Position 3 of the vertex list is vertex 9, moved from 1.5 to 1.0. It still comes after the
  // three vertices of grade 0 and before its edge at 3, so the complex stays valid and the order
  // of its simplices is unchanged.
  lists[0][3] = simplex({9}, 1.0);
  auto changed = *made;
  changed.complex = complex_of(made->complex.labels(), lists);
  // The vertex's bar moves with its grade, so the diagram check fails first.
  EXPECT_EQ(error_message(changed.verify({})),
            "diagram differs from the checked explicit reductions");
  auto rebuilt = ExplicitReductionCertificate::build(changed.complex, 1, 3, {});
  ASSERT_TRUE(rebuilt);
  // With the bars taken from the rebuilt certificate, the late bar is now 1 to 3 and the diagram
  // check passes. The old change columns still fit because the order did not move, which leaves
  // the digest as the one field out of step.
  changed.bars = rebuilt->bars;
  EXPECT_EQ(error_message(changed.verify({})), "explicit certificate digest does not match");
}

}  // namespace
