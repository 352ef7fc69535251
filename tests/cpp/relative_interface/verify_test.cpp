/*
 * Tests that relative interface certificates verify to their own bars, refuse altered content,
 * compose correctly and stop when interrupted. In the tables a valid certificate is changed in one
 * place, and the error text shows which check caught it. Composition glues the cores of several
 * parts, identifying the cells they share, and its bars are compared with a direct computation on
 * the whole graph. A change to digested content that is still meant to verify needs redigest
 * before verify.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cancel.hpp"
#include "core/model.hpp"
#include "factorization/compute.hpp"
#include "relative_interface/digest.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/verify.hpp"
#include "certificates.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

namespace ri = kyven::relative_interface;
namespace fixtures = kyven::testing_support::relative_certificates;
using kyven::certificate::CertificateLimits;
using kyven::certificate::ChangeColumns;
using kyven::distances::Triplet;
using kyven::testing_support::error_message;
using ri::RelativeInterfaceCertificate;

// Call this after altering digested fields, or verify can refuse the stale digest even when the
// change is valid. The input cells and the cancellations are not passed in, so altering only those
// leaves the digest as it was.
void redigest(RelativeInterfaceCertificate& c) {
  c.digest = ri::digest::certificate_digest(c.dimension, c.modulus, c.protected_vertices,
                                            c.core_cells, c.core_reduction, c.bars);
}

TEST(Verify, EveryBuiltCertificateGivesItsBars) {
  // Ninety rounds cover graphs of 1 to 7 vertices, with dimension 0 over Z/2, dimension 1 over Z/3
  // and dimension 2 over Z/5.
  for (const auto& c : fixtures::random_certificates(90, 11)) {
    auto bars = c.verify(CertificateLimits{});
    ASSERT_TRUE(bars.has_value()) << bars.error().message;
    EXPECT_TRUE(kyven::core::model::diagram_bits_equal(*bars, c.bars));
  }
}

// Column j plus a multiple of an earlier column whose reduced column is zero
// is another valid reduction: the same bars, another digest.
TEST(Verify, AnotherValidReductionVerifies) {
  std::uint64_t found = 0;
  for (auto c : fixtures::random_certificates(60, 12)) {
    for (std::uint64_t m = 0; m < c.core_reduction.size(); ++m) {
      // Each trial starts again from these columns, so changes never pile up from one pair (i, j)
      // to the next.
      const ChangeColumns original = c.core_reduction[m];
      for (std::uint64_t j = 1; j < original.size(); ++j) {
        for (std::uint64_t i = 0; i < j; ++i) {
          // The ordered map yields increasing indices, as a column needs. Column i has no entry
          // past i, and i < j, so the entry at j stays 1 and the sum is still unit triangular.
          std::map<std::uint64_t, std::uint64_t> sum;
          for (const auto& term : original[j]) {
            const auto [index, coefficient] = kyven::bytes::fields_of(term);
            sum[index] = coefficient;
          }
          for (const auto& term : original[i]) {
            const auto [index, coefficient] = kyven::bytes::fields_of(term);
            // An index absent from column j starts at 0 here. Sums can vanish, as 2 + 1 does over
            // Z/3, and the loop below drops those terms because a canonical column stores no
            // zeros.
            sum[index] = (sum[index] + coefficient) % c.modulus;
          }
          std::vector<kyven::zp::Term> column;
          for (const auto& [index, coefficient] : sum) {
            if (coefficient != 0) column.push_back({index, static_cast<std::uint32_t>(coefficient)});
          }
          ChangeColumns changed;
          for (std::uint64_t k = 0; k < original.size(); ++k) {
            changed.push_back(k == j ? ChangeColumns::Column(column) : original[k]);
          }
          RelativeInterfaceCertificate other = c;
          other.core_reduction[m] = changed;
          redigest(other);
          auto bars = other.verify(CertificateLimits{});
          if (bars) {
            ++found;
            EXPECT_TRUE(kyven::core::model::diagram_bits_equal(*bars, c.bars));
            EXPECT_NE(other.digest, c.digest);
            // It travels unchanged.
            auto bytes = other.encode(CertificateLimits{});
            ASSERT_TRUE(bytes.has_value());
            auto back = RelativeInterfaceCertificate::decode(*bytes, CertificateLimits{});
            ASSERT_TRUE(back.has_value()) << back.error().message;
            EXPECT_EQ(*back, other);
            EXPECT_EQ(back->encode(CertificateLimits{}), bytes);
          } else {
            // The addition does harm only if the reduced column i has a later pivot than column j,
            // or if column j was zero and column i is not. Both columns then end at the same
            // pivot, so this is the one refusal allowed.
            EXPECT_EQ(bars.error().message, "relative reduced matrix repeats a pivot");
          }
        }
      }
    }
  }
  // Without this count the test would also pass if every changed reduction were refused.
  EXPECT_GT(found, 10u);
}

// The fixture is a function, so the certificate is built while the test runs and not while the
// table is being set up. The change receives both certificate and limits by reference, since some
// cases tighten a limit instead of altering the content.
struct ChangeCase {
  std::string name;
  std::function<RelativeInterfaceCertificate()> fixture;
  std::function<void(RelativeInterfaceCertificate&, CertificateLimits&)> change;
  std::string expected;
};

class VerifyChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(VerifyChange, IsRefusedWithItsText) {
  const ChangeCase& c = GetParam();
  RelativeInterfaceCertificate certificate = c.fixture();
  CertificateLimits limits;
  // The untouched fixture has to verify first, so that the refusal below can only come from the
  // change.
  ASSERT_TRUE(certificate.verify(limits).has_value());
  // The digest is not recomputed. A case that alters digested content and expects another text
  // therefore also shows that its check comes before the digest comparison; swapping two bars, for
  // example, must report the diagram.
  c.change(certificate, limits);
  EXPECT_EQ(error_message(certificate.verify(limits)), c.expected);
}

ChangeColumns without_last(const ChangeColumns& columns) {
  ChangeColumns out;
  // Writing j + 1 < size keeps an empty set harmless, where size - 1 would wrap round to a huge
  // unsigned number.
  for (std::uint64_t j = 0; j + 1 < columns.size(); ++j) out.push_back(columns[j]);
  return out;
}

ChangeColumns last_replaced(const ChangeColumns& columns, std::vector<kyven::zp::Term> last) {
  ChangeColumns out = without_last(columns);
  out.push_back(ChangeColumns::Column(last));
  return out;
}

// The modulus 32767 is within the limit but equals 7 * 31 * 151, so it reaches the prime test,
// while 32768 stops at the limit. LogCoefficient swaps 1 and 2, both nonzero in Z/3, so only a
// comparison with the real incidence can tell them apart. CancelledProtectedCell protects all four
// vertices, which makes each logged pair a removal of protected cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyChange,
    testing::Values(
        ChangeCase{"DimensionAboveTheLimit", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.dimension = 9; },
                   "relative interface exceeds the dimension or modulus limit"},
        ChangeCase{"ModulusAboveTheLimit", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.modulus = 32768; },
                   "relative interface exceeds the dimension or modulus limit"},
        ChangeCase{"ModulusAtTheLimitNotPrime", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.modulus = 32767; },
                   "relative interface modulus is not prime"},
        ChangeCase{"TooManyEdges", [] { return fixtures::triangle(); },
                   [](auto&, auto& limits) { limits.max_edges = 2; },
                   "relative dimension 1 cell count exceeds the limit 2"},
        ChangeCase{"LogCoefficient", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.cancellations[0].coefficient = 3 - c.cancellations[0].coefficient; },
                   "relative cancellation has the wrong incidence coefficient"},
        ChangeCase{"NonIncidentPair", [] { return fixtures::flat_tetrahedron(); },
                   [](auto& c, auto&) {
                     auto& pair = c.cancellations[0];
                     for (const auto& edge : c.input_cells[1]) {
                       // The upper cell is a triangle and holds three of the six edges, so the
                       // loop finds one outside it. The replacement is still an edge, so the
                       // dimensions fit and only the incidence is wrong. std::includes relies on
                       // both keys being sorted.
                       if (!std::includes(pair.upper.begin(), pair.upper.end(),
                                          edge.key.begin(), edge.key.end())) {
                         pair.lower = edge.key;
                         return;
                       }
                     }
                   },
                   "relative cancellation cells are not incident"},
        ChangeCase{"VertexAsUpper", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.cancellations[0].upper = {0}; },
                   "relative cancellation cells have incompatible dimensions"},
        ChangeCase{"CoreCellGrade", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.core_cells[1][0].grade = 1.5; },
                   "relative cancellation trace does not produce the declared core"},
        ChangeCase{"CoreCellMissing", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.core_cells[0].pop_back(); },
                   "relative cancellation trace does not produce the declared core"},
        ChangeCase{"CancelledProtectedCell", [] { return fixtures::flat_tetrahedron(); },
                   [](auto& c, auto&) { c.protected_vertices = {0, 1, 2, 3}; },
                   "relative cancellation removes a protected separator cell"},
        ChangeCase{"ChangeColumnNotUnitTriangular", [] { return fixtures::square(); },
                   [](auto& c, auto&) {
                     // Edge 0-3 closes the cycle, so its column subtracts the three earlier edges:
                     // coefficients 4, 4, 4 and then 1 for itself over Z/5. That final 1 is the
                     // diagonal entry, which unit triangular form fixes.
                     auto last = c.core_reduction[0][3];
                     std::vector<kyven::zp::Term> terms(last.begin(), last.end());
                     terms.back().coefficient = 2;
                     c.core_reduction[0] = last_replaced(c.core_reduction[0], terms);
                   },
                   "relative change of basis is not bounded unit triangular"},
        ChangeCase{"ChangeColumnNotCanonical", [] { return fixtures::square(); },
                   [](auto& c, auto&) {
                     auto last = c.core_reduction[0][3];
                     std::vector<kyven::zp::Term> terms(last.begin(), last.end());
                     // 5 equals 0 in Z/5, yet it is refused as it stands: coefficients must
                     // already be written as nonzero values below the modulus.
                     terms.front().coefficient = 5;
                     c.core_reduction[0] = last_replaced(c.core_reduction[0], terms);
                   },
                   "relative change of basis is not canonical"},
        ChangeCase{"RepeatedPivot", [] { return fixtures::square(); },
                   [](auto& c, auto&) {
                     // With only its own term left, the last column reduces to the plain boundary
                     // of edge 0-3. The vertices are ordered 3, 2, 1, 0, so vertex 0 is the last
                     // row in it and in the column of edge 0-1 alike.
                     c.core_reduction[0] = last_replaced(c.core_reduction[0], {{3, 1}});
                   },
                   "relative reduced matrix repeats a pivot"},
        ChangeCase{"ReductionListMissing", [] { return fixtures::square(); },
                   [](auto& c, auto&) { c.core_reduction.clear(); },
                   "relative reduction has the wrong dimension count"},
        ChangeCase{"ReductionColumnMissing", [] { return fixtures::square(); },
                   [](auto& c, auto&) { c.core_reduction[0] = without_last(c.core_reduction[0]); },
                   "relative boundary dimension 1 has the wrong column count"},
        ChangeCase{"ReorderedBars", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { std::swap(c.bars[0], c.bars[1]); },
                   "relative interface diagram differs from its checked reduction"},
        ChangeCase{"NegativeZeroBirth", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.bars[0].birth = -0.0; },
                   "relative interface diagram differs from its checked reduction"},
        ChangeCase{"DigestBit", [] { return fixtures::triangle(); },
                   [](auto& c, auto&) { c.digest.bytes[7] ^= 0x10; },
                   "relative interface digest differs from its checked content"}),
    kyven::testing_support::CaseName{});

TEST(Verify, TheLargestPrimePassesTheFieldSteps) {
  RelativeInterfaceCertificate c = fixtures::triangle();
  // The largest prime below 32768. The cells keep their Z/3 coefficients, where 2 stands for -1,
  // so the certificate must still fail, but at a later step than the two field checks.
  c.modulus = 32749;
  const std::string message = error_message(c.verify(CertificateLimits{}));
  EXPECT_NE(message, "relative interface exceeds the dimension or modulus limit");
  EXPECT_NE(message, "relative interface modulus is not prime");
  EXPECT_NE(message, "<succeeded>");
}

TEST(Verify, ReplayAloneComparesTheCore) {
  RelativeInterfaceCertificate c = fixtures::flat_tetrahedron();
  const ri::validation::ProtectedSet protected_set{3};
  EXPECT_EQ(error_message(ri::verify::check_cancellation_replay(c, protected_set,
                                                                CertificateLimits{})),
            "<succeeded>");
  // Without its last pair the replay keeps two cells that the declared core does not have.
  c.cancellations.pop_back();
  EXPECT_EQ(error_message(ri::verify::check_cancellation_replay(c, protected_set,
                                                                CertificateLimits{})),
            "relative cancellation trace does not produce the declared core");
}

// A graph on A ∪ S and one on S ∪ B, no edge between A and B: each side
// cancelled protecting S, the two glued, against the whole graph.
TEST(Compose, EqualsTheWholeGraphInEitherOrder) {
  std::mt19937_64 random(31);
  const double weights[] = {0.5, 1.0, 1.0, 1.5, 2.0};
  for (int round = 0; round < 40; ++round) {
    // The parts hold at most 3, 2 and 3 vertices, so the labels 0, 10 and 20 onwards cannot
    // collide, and label order agrees with the vertex order of the whole graph.
    const std::uint64_t a = 1 + round % 3, s = 1 + round % 2, b = 1 + (round / 2) % 3;
    // Whole-graph vertices: A, then S, then B; labels 10 apart by part.
    std::vector<std::uint64_t> label;
    for (std::uint64_t v = 0; v < a; ++v) label.push_back(v);
    for (std::uint64_t v = 0; v < s; ++v) label.push_back(10 + v);
    for (std::uint64_t v = 0; v < b; ++v) label.push_back(20 + v);
    const std::uint64_t n = a + s + b;
    std::vector<Triplet> whole;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        // Leaving out these edges means that no clique has vertices in both A and B. Each simplex
        // of the whole graph thus lies in one of the sides, and those within S lie in both.
        const bool across = i < a && j >= a + s;
        if (!across && random() % 4 != 0) whole.push_back({i, j, weights[random() % 5]});
      }
    }
    // Builds the part on the vertices first to last - 1. Its graph is renumbered from 0, and the
    // labels carry the identity that lets composition match the separator cells of the two parts.
    auto side = [&](std::uint64_t first, std::uint64_t last) {
      std::vector<std::uint64_t> labels(label.begin() + first, label.begin() + last);
      std::vector<Triplet> edges;
      for (const Triplet& t : whole) {
        // Triplets have i < j, so testing i against the lower end and j against the upper end
        // places both vertices in the range.
        if (t.i >= first && t.j < last) edges.push_back({t.i - first, t.j - first, t.d});
      }
      std::vector<std::uint64_t> separator(label.begin() + a, label.begin() + a + s);
      auto made = RelativeInterfaceCertificate::build_labeled(
          fixtures::graph_of(last - first, edges), labels,
          fixtures::run_of(round % 3, round % 2 == 0 ? 2 : 3), separator, CertificateLimits{});
      EXPECT_TRUE(made.has_value()) << made.error().message;
      return *made;
    };
    // The ranges overlap in a to a + s - 1, the separator, so an edge inside S enters both parts
    // with the same weight.
    const std::vector<RelativeInterfaceCertificate> ab{side(0, a + s), side(a, n)};
    const std::vector<RelativeInterfaceCertificate> ba{ab[1], ab[0]};
    auto first = RelativeInterfaceCertificate::compose_trusted(ab, {}, CertificateLimits{});
    auto second = RelativeInterfaceCertificate::compose_trusted(ba, {}, CertificateLimits{});
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    // The whole certificates are compared, digest included, so the order of the parts must leave
    // no trace in the cells, the log or the reduction.
    EXPECT_EQ(*first, *second) << "round " << round;
    // The direct computation numbers its vertices from 0 and knows no labels. That does not
    // matter, because only the diagrams are compared.
    auto engine = kyven::factorization::compute_sparse(
        fixtures::graph_of(n, whole), fixtures::run_of(round % 3, round % 2 == 0 ? 2 : 3));
    ASSERT_TRUE(engine.has_value());
    EXPECT_TRUE(kyven::core::model::diagram_bits_equal(*engine, first->bars))
        << "round " << round;
    EXPECT_TRUE(first->verify(CertificateLimits{}).has_value());
  }
}

TEST(Compose, OnePartIsItsCoreUnderTheNewProtectedVertices) {
  const RelativeInterfaceCertificate part = fixtures::flat_tetrahedron();
  // The new protected vertices replace the part's own {3}. They are passed as 2, 1 and come back
  // sorted. The input of the result is the part's core, not the cells the part was built from.
  auto composed = RelativeInterfaceCertificate::compose_trusted(
      std::span(&part, 1), std::vector<std::uint64_t>{2, 1}, CertificateLimits{});
  ASSERT_TRUE(composed.has_value()) << composed.error().message;
  EXPECT_EQ(composed->input_cells, part.core_cells);
  EXPECT_EQ(composed->protected_vertices, (std::vector<std::uint64_t>{1, 2}));
}

TEST(Compose, Refusals) {
  const CertificateLimits limits;
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::compose_trusted({}, {}, limits)),
            "relative composition requires a child");
  const std::vector<RelativeInterfaceCertificate> dimensions{fixtures::triangle(),
                                                             fixtures::path()};
  const std::vector<RelativeInterfaceCertificate> fields{fixtures::triangle(3),
                                                         fixtures::triangle(5)};
  // The first pair differs only in what it was built for, dimension 1 against 0, and the second
  // only in its field, Z/3 against Z/5; both mismatches share one text.
  for (const auto& parts : {dimensions, fields}) {
    EXPECT_EQ(error_message(RelativeInterfaceCertificate::compose_trusted(parts, {}, limits)),
              "relative composition requires one dimension and coefficient field");
  }
  // The same separator edge at 1.0 and at 1.5.
  auto edge_at = [](double w) {
    // Both ends are protected, so the edge belongs to the protected subcomplex and stays in the
    // core of each part.
    return fixtures::built(fixtures::graph_of(2, {{0, 1, w}}), fixtures::run_of(0, 3), {0, 1});
  };
  const std::vector<RelativeInterfaceCertificate> same{edge_at(1.0), edge_at(1.0)};
  auto glued = RelativeInterfaceCertificate::compose_trusted(same, {}, limits);
  ASSERT_TRUE(glued.has_value());
  // Cells that agree in key, grade and boundary are kept once, so gluing two equal parts gives the
  // cells of one.
  EXPECT_EQ(glued->input_cells, same[0].core_cells);
  const std::vector<RelativeInterfaceCertificate> differ{edge_at(1.0), edge_at(1.5)};
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::compose_trusted(differ, {}, limits)),
            "identified interface cells have different filtered boundaries");
}

// A part whose lists do not have the shape its dimension and counters give:
// refused before any cell is read, whichever part it is.
struct ShapeCase {
  std::string name;
  std::function<void(std::vector<RelativeInterfaceCertificate>&)> change;
  std::string expected;
};

class ComposeShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(ComposeShape, IsRefusedBeforeGluing) {
  const ShapeCase& c = GetParam();
  // Each triangle part has dimension 1, three core lists and five core cells, so an undamaged pair
  // has the right shape.
  std::vector<RelativeInterfaceCertificate> parts{fixtures::triangle(), fixtures::triangle()};
  c.change(parts);
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::compose_trusted(parts, {},
                                                                       CertificateLimits{})),
            c.expected);
}

// The list for triangles is empty in this core, so removing it, or adding another empty list,
// leaves the total at five cells and only the number of lists gives the damage away. The last case
// keeps the lists and alters just the counter, from 5 to 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeShape,
    testing::Values(
        ShapeCase{"LaterPartLacksAList", [](auto& parts) { parts[1].core_cells.pop_back(); },
                  "relative composition part 1 has 2 core cell lists for dimension 1"},
        ShapeCase{"LaterPartHasAnExtraList",
                  [](auto& parts) { parts[1].core_cells.emplace_back(); },
                  "relative composition part 1 has 4 core cell lists for dimension 1"},
        ShapeCase{"FirstPartHasNoList", [](auto& parts) { parts[0].core_cells.clear(); },
                  "relative composition part 0 has 0 core cell lists for dimension 1"},
        ShapeCase{"DimensionPastTheLists",
                  [](auto& parts) {
                    // Both parts change together, so they still agree on the dimension. The number
                    // of lists it calls for, dimension + 2, wraps round to 1 in 64 bits, and the
                    // text must still report the three lists held.
                    for (auto& part : parts) part.dimension = UINT64_MAX;
                  },
                  "relative composition part 0 has 3 core cell lists for dimension "
                  "18446744073709551615"},
        ShapeCase{"CountDiffersFromTheLists",
                  [](auto& parts) { ++parts[1].retained_cell_count; },
                  "relative composition part 1 counts 6 core cells but holds 5"}),
    kyven::testing_support::CaseName{});

// Thirty vertices with about half of all possible edges: enough work for verifying, decoding and
// composing each to poll the token at least 200 times, as the interrupt test needs.
RelativeInterfaceCertificate larger() {
  std::mt19937_64 random(5);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < 30; ++i)
    for (std::uint64_t j = i + 1; j < 30; ++j)
      if (random() % 2 == 0) triplets.push_back({i, j, static_cast<double>(random() % 5)});
  return fixtures::built(fixtures::graph_of(30, triplets), fixtures::run_of(1, 2), {0, 1, 2});
}

TEST(Verify, AnInterruptEndsVerificationAndDecoding) {
  const RelativeInterfaceCertificate c = larger();
  // The certificate is built and encoded before any token is installed, so neither step can be
  // interrupted.
  auto bytes = c.encode(CertificateLimits{});
  ASSERT_TRUE(bytes.has_value());
  for (std::uint64_t stop_at : {1, 7, 200}) {
    std::uint64_t calls = 0;
    // The callback answers true on one call alone, number stop_at, and false again afterwards. An
    // operation that ignored that single answer would run to its end and fail the test.
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; },
                                     std::chrono::nanoseconds(0));
    kyven::core::cancel::Scope scope(&token);
    EXPECT_EQ(error_message(c.verify(CertificateLimits{})), "io error: operation interrupted");
    // The count must restart before each operation. It has already reached stop_at, so without the
    // reset it could never equal it again and nothing would be interrupted.
    calls = 0;
    EXPECT_EQ(error_message(RelativeInterfaceCertificate::decode(*bytes, CertificateLimits{})),
              "io error: operation interrupted");
    calls = 0;
    const std::vector<RelativeInterfaceCertificate> parts{c, c};
    EXPECT_EQ(error_message(RelativeInterfaceCertificate::compose_trusted(parts, {}, CertificateLimits{})),
              "io error: operation interrupted");
  }
}

}  // namespace

namespace {

// A hub whose every edge cancels with its other end: the log names the hub
// in every pair, and replaying it costs the input's terms, within a term
// limit no larger than the input's.
TEST(Verify, AHubNamedByEveryCancellation) {
  // There are n + 1 vertices, the hub 0 and n others, and one edge from the hub to each of the
  // others.
  const std::uint64_t n = 4000;
  std::vector<std::uint64_t> labels;
  std::vector<std::vector<kyven::filtration::FilteredSimplex>> lists(2);
  const auto one = *kyven::filtration::ScalarGrade::from_value(1.0);
  for (std::uint64_t v = 0; v <= n; ++v) {
    labels.push_back(v);
    kyven::filtration::FilteredSimplex vertex;
    vertex.vertices = {v};
    // Each other vertex shares grade 1.0 with its edge to the hub, which lets the two cancel. The
    // hub keeps the default grade.
    if (v > 0) vertex.grade = one;
    lists[0].push_back(vertex);
    if (v > 0) {
      kyven::filtration::FilteredSimplex edge;
      edge.vertices = {0, v};
      edge.grade = one;
      lists[1].push_back(edge);
    }
  }
  auto complex = kyven::filtration::FilteredSimplicialComplex::create(labels, lists);
  ASSERT_TRUE(complex.has_value());
  CertificateLimits limits;
  // Each of the n edges has two boundary terms, 8000 in all, so the limit leaves no room for terms
  // that pile up at the hub during the replay.
  limits.max_terms = 2 * n;
  auto hub = RelativeInterfaceCertificate::build_complex(*complex, 0, 3, {}, limits);
  ASSERT_TRUE(hub.has_value()) << hub.error().message;
  // Every edge is cancelled, which leaves only the hub out of the log.
  ASSERT_EQ(hub->cancellation_count, n);
  for (const auto& pair : hub->cancellations) ASSERT_EQ(pair.upper[0], 0u);
  auto bytes = hub->encode(limits);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  // Decoding runs under the same tight limit as building and encoding, and must give back an equal
  // certificate.
  auto decoded = RelativeInterfaceCertificate::decode(*bytes, limits);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, *hub);
}

}  // namespace
