/*
 * Builds relative interface certificates from small graphs and explicit complexes and checks what
 * they hold against results found by other roads. Edge triplets go through graph() and settings
 * through parameters() into a build, which gives the input cells, the log of cancelled pairs, the
 * core cells left over, the reduction of the core and its bars. Hand-sized fixtures pin exact
 * values and refusal texts. Random graphs compare the bars with a brute-force reduction and the
 * sparse engine, and compare the builders with one another. The last tests rebuild the digests
 * byte by byte and push the build into its limits, an interrupt and failed allocations.
 */
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes/digest.hpp"
#include "certificate/reduction/complex.hpp"
#include "core/cancel.hpp"
#include "core/order.hpp"
#include "factorization/compute.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/digest.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/reduction.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/failing_allocation.hpp"
#include "support/dense_reduction.hpp"
#include "support/reference.hpp"

namespace {

namespace ri = kyven::relative_interface;
using kyven::testing_support::error_message;
using kyven::certificate::CertificateLimits;
using kyven::core::model::Bar;
using kyven::core::model::RipsParameters;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using ri::CellLists;
using ri::InterfaceCancellation;
using ri::RelativeInterfaceCertificate;

constexpr double inf = std::numeric_limits<double>::infinity();
const char* const bad_labels_text = "relative interface labels must be unique, ordered, and bounded";

// The check is a non-fatal EXPECT because gtest's ASSERT macros need a function returning void.
// The result is unwrapped straight after it, so callers must pass triplets that the matrix
// accepts: here they give i < j and name a pair once.
SparseDistanceMatrix graph(std::uint64_t n, const std::vector<Triplet>& triplets) {
  auto built = SparseDistanceMatrix::from_triplets(n, triplets);
  EXPECT_TRUE(built.has_value());
  return *built;
}

// The triangle cell takes the grade of its longest edge, 3.0 from {0, 2}. That tie of grade is
// what lets the two cancel, and several tests below count on this one pair.
SparseDistanceMatrix triangle_graph() { return graph(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}}); }

// Without a threshold no edge is cut off: the random test below reads a missing threshold as
// infinity when it calls its reference.
RipsParameters parameters(std::uint64_t max_dim, std::uint32_t p,
                          std::optional<double> threshold = std::nullopt) {
  RipsParameters run;
  run.max_dim = max_dim;
  run.modulus = p;
  run.threshold = threshold;
  return run;
}

// Three vertices, three edges and one triangle make 7 input cells. Cancelling the triangle with
// {0, 2} takes away two of them, so 5 are retained: three vertices, two edges and an empty list of
// triangles, which stays in place.
TEST(Build, TheTriangleCancelsItsLongestEdge) {
  auto built = RelativeInterfaceCertificate::build(triangle_graph(), parameters(1, 2), {},
                                                   CertificateLimits{});
  ASSERT_TRUE(built.has_value()) << built.error().message;
  // The triangle meets {0, 2} with coefficient -1, which is 1 over Z/2.
  EXPECT_EQ(built->cancellations,
            (std::vector<InterfaceCancellation>{{{0, 1, 2}, {0, 2}, 1}}));
  ASSERT_EQ(built->core_cells.size(), 3u);
  EXPECT_EQ(built->core_cells[0].size(), 3u);
  ASSERT_EQ(built->core_cells[1].size(), 2u);
  // Cells are listed by grade, so {0, 1} at 1.0 comes before {1, 2} at 2.0.
  EXPECT_EQ(built->core_cells[1][0].key, (ri::CellKey{0, 1}));
  EXPECT_EQ(built->core_cells[1][1].key, (ri::CellKey{1, 2}));
  EXPECT_TRUE(built->core_cells[2].empty());
  // Components merge at 1.0 and 2.0 and one lasts for ever. The loop closed by {0, 2} at 3.0 is
  // filled by the triangle at 3.0, so it has no length and gives no bar in dimension 1.
  EXPECT_EQ(built->bars, (std::vector<Bar>{{0, 0.0, 1.0}, {0, 0.0, 2.0}, {0, 0.0, inf}}));
  EXPECT_EQ(built->input_cell_count, 7u);
  EXPECT_EQ(built->cancellation_count, 1u);
  EXPECT_EQ(built->retained_cell_count, 5u);
}

// The labels rise with the vertex numbers, so renaming keeps the order of keys and both builds
// must choose the same pairs. Vertex 2 in the plain build is label 30 in the labeled one, hence
// the two protected lists.
TEST(Build, LabelsRenameEveryKey) {
  const std::vector<std::uint64_t> labels{10, 20, 30};
  auto plain = RelativeInterfaceCertificate::build(triangle_graph(), parameters(1, 3),
                                                   std::vector<std::uint64_t>{2},
                                                   CertificateLimits{});
  auto labeled = RelativeInterfaceCertificate::build_labeled(
      triangle_graph(), labels, parameters(1, 3), std::vector<std::uint64_t>{30},
      CertificateLimits{});
  ASSERT_TRUE(plain && labeled);
  EXPECT_EQ(labeled->protected_vertices, (std::vector<std::uint64_t>{30}));
  ASSERT_EQ(plain->cancellations.size(), labeled->cancellations.size());
  for (std::size_t k = 0; k < plain->cancellations.size(); ++k) {
    // Only the keys are renamed in the copy. The coefficient is left alone, so the comparison also
    // shows that labels do not touch it.
    auto renamed = plain->cancellations[k];
    for (auto& v : renamed.upper) v = labels[v];
    for (auto& v : renamed.lower) v = labels[v];
    EXPECT_EQ(renamed, labeled->cancellations[k]);
  }
  EXPECT_EQ(plain->bars, labeled->bars);
}

TEST(BuildComplex, TriangleBoundaryTermsInKeyOrder) {
  auto complex = kyven::filtration::FilteredSimplicialComplex::create(
      {2, 5, 9}, {{{{2}, {}}, {{5}, {}}, {{9}, {}}},
                  {{{2, 5}, {}}, {{2, 9}, {}}, {{5, 9}, {}}},
                  {{{2, 5, 9}, {}}}});
  ASSERT_TRUE(complex.has_value());
  auto built = RelativeInterfaceCertificate::build_complex(*complex, 1, 5,
                                                           std::vector<std::uint64_t>{2, 5, 9},
                                                           CertificateLimits{});
  ASSERT_TRUE(built.has_value()) << built.error().message;
  // The face without the vertex at position j has the sign of (-1)^j. {5, 9} leaves out position 0
  // and gets 1, {2, 9} leaves out position 1 and gets -1, which is 4 mod 5, and {2, 5} leaves out
  // position 2 and gets 1. The terms stand in the order of their keys, not of the position left
  // out.
  const auto& top = built->input_cells[2][0].boundary;
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (ri::InterfaceChainTerm{{2, 5}, 1}));
  EXPECT_EQ(top[1], (ri::InterfaceChainTerm{{2, 9}, 4}));
  EXPECT_EQ(top[2], (ri::InterfaceChainTerm{{5, 9}, 1}));
  // Everything protected: nothing cancels.
  EXPECT_TRUE(built->cancellations.empty());
  EXPECT_EQ(built->core_cells, built->input_cells);
}

// One request on the triangle graph with the text it must give. The text "<succeeded>" stands for
// a result without an error, so accepted requests fit the same table.
struct RefusalCase {
  std::string name;
  std::vector<std::uint64_t> labels;
  std::vector<std::uint64_t> protected_vertices;
  std::uint64_t max_dim;
  std::uint32_t p;
  std::optional<double> threshold;
  std::string expected;
};

class BuildRefusal : public testing::TestWithParam<RefusalCase> {};

// Several cases carry more than one fault, and the expected text is that of the check that comes
// first. Moving a check in the builder therefore shows up here even if it still refuses the same
// requests.
TEST_P(BuildRefusal, NamesTheFirstFault) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::build_labeled(
                triangle_graph(), c.labels, parameters(c.max_dim, c.p, c.threshold),
                c.protected_vertices, CertificateLimits{})),
            c.expected);
  // The unlabeled entry points take no labels, so a case about the labels themselves has nothing
  // more to compare.
  if (c.labels != std::vector<std::uint64_t>{0, 1, 2}) {
    return;
  }
  // With the labels a graph's build gives its vertices, the request alone
  // finds every fault the build finds before it reads an edge.
  const auto run = parameters(c.max_dim, c.p, c.threshold);
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::build(triangle_graph(), run,
                                                              c.protected_vertices,
                                                              CertificateLimits{})),
            c.expected);
  const auto request = RelativeInterfaceCertificate::check_build_request(3, run, c.protected_vertices,
                                                                         CertificateLimits{});
  // The request may pass in two cases: where the whole build passes, and where the fault is a
  // repeated protected vertex, which it may leave to the build. For the other cases it must refuse
  // with the build's own text.
  if (request) {
    EXPECT_TRUE(c.expected == "<succeeded>" || c.expected == "protected vertex list contains a duplicate")
        << c.expected;
  } else {
    EXPECT_EQ(error_message(request), c.expected);
  }
}

// A vertex count above the limit is the request's first refusal, as the
// build's, with no graph.
TEST(BuildRequest, RefusesAVertexCountAboveTheLimitFirst) {
  CertificateLimits limits;
  limits.max_vertices = 2;
  // Faults are piled up to show the order of the checks: three vertices against a limit of 2, a
  // protected vertex 7 outside the graph, the composite modulus 4 and a negative threshold.
  const auto run = parameters(1, 4, -1.0);
  const std::vector<std::uint64_t> outside{7};
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::build(triangle_graph(), run, outside, limits)),
            bad_labels_text);
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::check_build_request(3, run, outside, limits)),
            bad_labels_text);
  // Two vertices are within the limit, so the next fault in line is reported, the protected
  // vertex.
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::check_build_request(2, run, outside, limits)),
            "protected vertex is outside the interface scope");
  // This check is given neither a vertex count nor a protected list, so it goes straight to the
  // modulus, and names that before the negative threshold.
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::check_build_field(run, limits)),
            "relative interface dimension or coefficient field is invalid");
}

// The same wording is held by bad_labels_text near the top, which the tests above this point use.
// A change of the message has to reach both.
const std::string bad_labels = "relative interface labels must be unique, ordered, and bounded";
const std::string bad_field = "relative interface dimension or coefficient field is invalid";

// The moduli 1, 4, 9, 32768 and 32767 (7 times 31 times 151) are not prime, while 47 is and
// succeeds. MaxDimLargest would wrap to 0 if one were added to it before the range check. NaN
// fails every ordered comparison, so a test for "less than zero" alone would let it through.
// ProtectedOutsideBeforeTheField has two faults and expects the first, and TooFewLabels gives two
// labels to three vertices.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildRefusal,
    testing::Values(
        RefusalCase{"RepeatedLabel", {0, 2, 2}, {}, 1, 2, {}, bad_labels},
        RefusalCase{"DecreasingLabels", {2, 1, 0}, {}, 1, 2, {}, bad_labels},
        RefusalCase{"TooFewLabels", {0, 1}, {}, 1, 2, {}, bad_labels},
        RefusalCase{"ProtectedOutsideBeforeTheField", {0, 1, 2}, {7}, 1, 4, {},
                    "protected vertex is outside the interface scope"},
        RefusalCase{"Modulus1", {0, 1, 2}, {}, 1, 1, {}, bad_field},
        RefusalCase{"Modulus4", {0, 1, 2}, {}, 1, 4, {}, bad_field},
        RefusalCase{"Modulus9", {0, 1, 2}, {}, 1, 9, {}, bad_field},
        RefusalCase{"Modulus32768", {0, 1, 2}, {}, 1, 32768, {}, bad_field},
        RefusalCase{"Modulus32767", {0, 1, 2}, {}, 1, 32767, {}, bad_field},
        RefusalCase{"MaxDim9", {0, 1, 2}, {}, 9, 2, {}, bad_field},
        RefusalCase{"MaxDimLargest", {0, 1, 2}, {}, UINT64_MAX, 2, {}, bad_field},
        RefusalCase{"Modulus47", {0, 1, 2}, {}, 1, 47, {}, "<succeeded>"},
        RefusalCase{"NegativeThreshold", {0, 1, 2}, {}, 1, 2, -1.0,
                    "relative interface threshold must be non-negative"},
        RefusalCase{"NaNThreshold", {0, 1, 2}, {}, 1, 2, std::nan(""),
                    "relative interface threshold must be non-negative"},
        RefusalCase{"DuplicateProtected", {0, 1, 2}, {2, 0, 2}, 1, 2, {},
                    "protected vertex list contains a duplicate"}),
    kyven::testing_support::CaseName{});

// A certificate to dimension 1 needs cells up to dimension 2, as the triangles are what end the
// loops. This complex has vertices alone.
TEST(BuildComplex, NeedsEveryDimensionUpToTheTop) {
  auto complex = kyven::filtration::FilteredSimplicialComplex::create({0, 1}, {{{{0}, {}}, {{1}, {}}}});
  ASSERT_TRUE(complex.has_value());
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::build_complex(*complex, 1, 2, {},
                                                                CertificateLimits{})),
            "relative interface needs simplex dimensions zero through 2, got zero through 0");
  // The range of the dimension is checked before the lists are counted. Otherwise the largest
  // value plus one would wrap to 0, a dimension that this complex does have.
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::build_complex(*complex, UINT64_MAX, 2, {},
                                                                CertificateLimits{})),
            bad_field);
}

// R = D·V over Z/p written out densely from the core's cells and the recorded
// change columns: V unit upper triangular, the non-zero columns of R on
// distinct lowest rows.
void expect_dense_reduction(const RelativeInterfaceCertificate& certificate) {
  namespace dense = kyven::testing_support::dense_reduction;
  const std::uint64_t p = certificate.modulus;
  // Starts at 1 because vertices have no boundary. For the same reason the change columns of
  // dimension k are stored at k - 1.
  for (std::uint64_t k = 1; k < certificate.core_cells.size(); ++k) {
    const auto& faces = certificate.core_cells[k - 1];
    const auto& cells = certificate.core_cells[k];
    // Rows follow the faces and columns the cells, both by their position in the core lists. That
    // order matters, since the lowest non-zero row of a column is read from it below.
    dense::Dense d(faces.size(), std::vector<std::uint64_t>(cells.size(), 0));
    for (std::uint64_t j = 0; j < cells.size(); ++j) {
      for (const auto& term : cells[j].boundary) {
        const auto at = std::find_if(faces.begin(), faces.end(),
                                     [&](const ri::InterfaceCell& f) { return f.key == term.key; });
        ASSERT_NE(at, faces.end());
        d[static_cast<std::uint64_t>(at - faces.begin())][j] = term.coefficient;
      }
    }
    // The recorded columns are combinations of cells, so multiplying D by them must give the
    // reduced matrix without trusting the lows that the build found.
    const dense::Dense v = dense::dense_v(certificate.core_reduction[k - 1], p);
    std::vector<bool> low_taken(faces.size(), false);
    for (std::uint64_t j = 0; j < cells.size(); ++j) {
      std::optional<std::uint64_t> low;
      for (std::uint64_t r = 0; r < faces.size(); ++r) {
        std::uint64_t sum = 0;
        // Taking the remainder at every step keeps the sum below p, so the largest value formed is
        // under p squared and fits easily in 64 bits.
        for (std::uint64_t i = 0; i < cells.size(); ++i) sum = (sum + d[r][i] * v[i][j]) % p;
        // Rows are visited from first to last, so the row left here is the last non-zero one.
        if (sum != 0) low = r;
      }
      // A zero column has no lowest row, and there may be many of them. Two non-zero columns
      // sharing one would mean that the reduction stopped too early.
      if (low) {
        EXPECT_FALSE(low_taken[*low]) << "dimension " << k << " column " << j;
        low_taken[*low] = true;
      }
    }
  }
}

// Random graphs of few weights (some 0.0) against the engine, the textbook
// reduction and the certificate's own invariants.
TEST(Build, RandomGraphsAgreeWithEveryReference) {
  // A fixed seed repeats the same graphs from run to run with one standard library. The
  // distributions are not fixed by the standard, so another library may draw other graphs.
  std::mt19937_64 random(77);
  const std::array<std::uint32_t, 3> moduli{2, 3, 5};
  // The threshold -0.0 has to be accepted as non-negative and to act as zero, keeping the edges of
  // weight 0.0.
  const std::array<std::optional<double>, 4> thresholds{std::nullopt, 1.0, -0.0, 1.5};
  for (int round = 0; round < 160; ++round) {
    // The settings run at different rates so that they mix. Round 13, for example, has n = 6, p =
    // 3, max_dim = 1 and the threshold thresholds[3], which is 1.5.
    const std::uint64_t n = 1 + round % 8;
    const std::uint32_t p = moduli[round % 3];
    const std::uint64_t max_dim = round % 4;
    const auto threshold = thresholds[(round / 4) % 4];
    std::uniform_int_distribution<int> weight(0, 3);
    std::bernoulli_distribution present(0.75);
    std::vector<Triplet> triplets;
    // The same graph as a dense table for the brute-force reference: an absent edge is infinitely
    // long and a point is at distance 0.0 from itself.
    std::vector<std::vector<double>> distance(n, std::vector<double>(n, inf));
    for (std::uint64_t i = 0; i < n; ++i) {
      distance[i][i] = 0.0;
      for (std::uint64_t j = i + 1; j < n; ++j) {
        if (present(random)) {
          const double d = weight(random) * 0.5;
          triplets.push_back({i, j, d});
          distance[i][j] = distance[j][i] = d;
        }
      }
    }
    std::vector<std::uint64_t> protected_vertices;
    // Moves on every three rounds while the modulus changes every round, so each modulus meets
    // each kind: nothing protected (0), about half of the vertices (1) and all of them (2).
    const int kind = (round / 3) % 3;
    for (std::uint64_t v = 0; v < n; ++v) {
      if (kind == 2 || (kind == 1 && random() % 2 == 0)) {
        // Vertices are added in rising order, and the binary search further down depends on the
        // list being sorted.
        protected_vertices.push_back(v);
      }
    }
    const SparseDistanceMatrix g = graph(n, triplets);
    const RipsParameters run = parameters(max_dim, p, threshold);
    auto built = RelativeInterfaceCertificate::build(g, run, protected_vertices,
                                                     CertificateLimits{});
    ASSERT_TRUE(built.has_value()) << "round " << round << ": " << built.error().message;
    const double t = threshold.value_or(inf);
    // The bars were computed on the core, yet they must equal those of the full graph. A cancelled
    // pair shares one grade, so what it takes away has no length. The vectors are compared whole,
    // so the order of the bars counts too.
    EXPECT_EQ(built->bars, kyven::testing_support::brute_force_persistence(distance, t, max_dim, p))
        << "round " << round;
    auto engine = kyven::factorization::compute_sparse(g, run);
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(built->bars, *engine);
    // The core is a chain complex; its recorded reduction passes the check.
    EXPECT_EQ(error_message(ri::chain::check_chain_complex(built->core_cells, max_dim, p,
                                                     CertificateLimits{})),
              "<succeeded>");
    // Gets no bars from the certificate: it works them out again from the core and the change
    // columns, and they must come out the same.
    auto checked = ri::reduction::check_reduction(built->core_cells, p, built->core_reduction,
                                                  1000000, 1000000);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, built->bars);
    expect_dense_reduction(*built);
    // Every pair cancelled two cells of one grade, never a protected one.
    for (const auto& pair : built->cancellations) {
      auto spanned = [&](const ri::CellKey& key) {
        return !protected_vertices.empty() &&
               std::all_of(key.begin(), key.end(), [&](std::uint64_t v) {
                 return std::binary_search(protected_vertices.begin(), protected_vertices.end(), v);
               });
      };
      EXPECT_FALSE(spanned(pair.upper));
      EXPECT_FALSE(spanned(pair.lower));
      // The two starting values differ from each other and lie below the grades in use, which are
      // at least 0.0. A key that is missing from the input cells therefore fails the comparison
      // instead of passing by chance.
      double upper_grade = -1.0;
      double lower_grade = -2.0;
      // A key of m vertices is a cell of dimension m - 1, and that is the list to search.
      for (const auto& cell : built->input_cells[pair.upper.size() - 1]) {
        if (cell.key == pair.upper) upper_grade = cell.grade;
      }
      for (const auto& cell : built->input_cells[pair.lower.size() - 1]) {
        if (cell.key == pair.lower) lower_grade = cell.grade;
      }
      EXPECT_TRUE(kyven::core::order::same_bits(upper_grade, lower_grade));
    }
    // The same complex through the explicit builder.
    kyven::filtration::FlagComplexOptions options;
    options.threshold = threshold;
    // One dimension above max_dim, because the cells there close the classes of dimension max_dim.
    options.dimension = max_dim + 1;
    options.max_vertices = options.max_edges = options.max_triangles = options.max_higher_cells =
        1000000;
    std::vector<std::uint64_t> labels(n);
    // The labels 0 to n - 1 are the names that the unlabeled build gives its vertices. With others
    // the keys, and so the digests, would differ.
    std::iota(labels.begin(), labels.end(), std::uint64_t{0});
    auto complex = kyven::filtration::FilteredSimplicialComplex::from_flag_graph(g, labels, options);
    ASSERT_TRUE(complex.has_value());
    auto explicit_built = RelativeInterfaceCertificate::build_complex(
        *complex, max_dim, p, protected_vertices, CertificateLimits{});
    ASSERT_TRUE(explicit_built.has_value());
    // The digest covers the header, the core cells, the reduction and the bars, as the digest test
    // below spells out. Equal digests say nothing of the cancellation log, which the next test
    // compares.
    EXPECT_EQ(explicit_built->digest, built->digest);
  }
}

// A complex's certificate is made from its cells and their maps together,
// faces found by place; the same cells given as lists take the road through
// the chain check and the key index. Both must give one certificate, field by
// field: the log, the core, its reduction, the bars and the counters. Labels
// spaced apart and ties of grade make the face search and the cell order
// work; every field and dimension up to tetrahedra, some vertices protected.
TEST(Build, AComplexGivesTheCertificateOfItsCellLists) {
  std::mt19937_64 random(4071);
  const std::array<std::uint32_t, 3> moduli{2, 3, 7};
  for (int round = 0; round < 60; ++round) {
    const std::uint64_t n = 3 + round % 9;
    const std::uint32_t p = moduli[round % 3];
    const std::uint64_t max_dim = round % 3;
    std::uniform_int_distribution<int> weight(0, 4);
    std::bernoulli_distribution present(0.7);
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        if (present(random)) {
          triplets.push_back({i, j, weight(random) * 0.25});
        }
      }
    }
    std::vector<std::uint64_t> labels(n);
    std::vector<std::uint64_t> protected_vertices;
    for (std::uint64_t v = 0; v < n; ++v) {
      // Labels 2, 7, 12 and so on, so that a vertex number used in place of a label would be
      // noticed. Protected vertices are given by label for the same reason.
      labels[v] = 5 * v + 2;
      if (round % 2 == 1 && random() % 3 == 0) {
        protected_vertices.push_back(labels[v]);
      }
    }
    // Weights go up to 1.0 in steps of 0.25, so 0.75 cuts off just the longest edges. It applies
    // in rounds divisible by 4, while vertices are protected in odd rounds, so the two do not meet
    // here.
    const RipsParameters run = parameters(max_dim, p, round % 4 == 0 ? std::optional(0.75)
                                                                     : std::nullopt);
    auto built = RelativeInterfaceCertificate::build_labeled(graph(n, triplets), labels, run,
                                                             protected_vertices,
                                                             CertificateLimits{});
    ASSERT_TRUE(built.has_value()) << "round " << round << ": " << built.error().message;
    // Starts again from the cells that the first build recorded, with the same dimension, modulus
    // and protected labels, since these are fields of the certificate as well.
    auto listed = RelativeInterfaceCertificate::from_cells(built->input_cells, max_dim, p,
                                                           protected_vertices,
                                                           CertificateLimits{});
    ASSERT_TRUE(listed.has_value()) << "round " << round << ": " << listed.error().message;
    EXPECT_EQ(*listed, *built) << "round " << round;
    EXPECT_EQ(error_message(ri::chain::check_chain_complex(built->input_cells, max_dim, p,
                                                           CertificateLimits{})),
              "<succeeded>")
        << "round " << round;
  }
}

// On a flag complex the cell order is the certified filtration order of the
// H0/H1 certificate's complex: edges and triangles in its order.
TEST(CellOrder, IsTheCertificateComplexOrderOnFlagComplexes) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int> weight(0, 2);
  for (int round = 0; round < 20; ++round) {
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < 7; ++i)
      for (std::uint64_t j = i + 1; j < 7; ++j)
        if (random() % 4 != 0) triplets.push_back({i, j, weight(random) * 0.5});
    const SparseDistanceMatrix g = graph(7, triplets);
    auto built = RelativeInterfaceCertificate::build(g, parameters(1, 2), {}, CertificateLimits{});
    ASSERT_TRUE(built.has_value());
    // Seven vertices give at most 21 edges and 35 triangles, well inside both limits of 1000.
    auto complex = kyven::certificate::FilteredComplex::build(g, 1000, 1000, inf);
    ASSERT_TRUE(complex.has_value());
    // The sizes are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(built->input_cells[1].size(), complex->edges.size());
    for (std::size_t k = 0; k < complex->edges.size(); ++k) {
      const auto& e = complex->edges[k];
      EXPECT_EQ(built->input_cells[1][k].key, (ri::CellKey{e.u, e.v}));
    }
    ASSERT_EQ(built->input_cells[2].size(), complex->triangles.size());
    for (std::size_t k = 0; k < complex->triangles.size(); ++k) {
      const auto& t = complex->triangles[k];
      EXPECT_EQ(built->input_cells[2][k].key, (ri::CellKey{t.a, t.b, t.c}));
    }
  }
}

// The digests from bytes assembled here, field by field.
TEST(Digests, AreTheTaggedHashOfTheDocumentedStream) {
  auto built = RelativeInterfaceCertificate::build(triangle_graph(), parameters(1, 3),
                                                   std::vector<std::uint64_t>{1},
                                                   CertificateLimits{});
  ASSERT_TRUE(built.has_value());
  std::vector<std::uint8_t> bytes;
  // Most significant byte first, so u32(3) gives the bytes 0, 0, 0, 3. The shift count must be
  // signed, as it ends the loop by falling to -8.
  auto u64 = [&](std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto key = [&](const ri::CellKey& k) {
    // The length goes before the vertices, so that keys of different sizes cannot run together
    // into the same bytes.
    u64(k.size());
    for (auto v : k) u64(v);
  };
  auto header_and_cells = [&](std::string_view tag, const CellLists& cells) {
    // Assigning the tag throws away the bytes of the stream before, so the first digest has to be
    // compared before this is called again.
    bytes.assign(tag.begin(), tag.end());
    // These numbers belong to the build call above. Another dimension, modulus or protected vertex
    // there needs them changed here.
    u64(1);
    u32(3);
    u64(1);
    u64(1);
    for (const auto& list : cells) {
      u64(list.size());
      for (const auto& cell : list) {
        key(cell.key);
        // The grade goes in as its bit pattern, so 0.0 and -0.0 would give different digests
        // although they compare equal.
        u64(std::bit_cast<std::uint64_t>(cell.grade));
        u64(cell.boundary.size());
        for (const auto& term : cell.boundary) {
          key(term.key);
          u32(term.coefficient);
        }
      }
    }
  };
  // The source digest ends with the input cells. The certificate's digest has its own tag, takes
  // the core cells instead and goes on with the reduction and the bars.
  header_and_cells("kyven-relative-interface-source-v1", built->input_cells);
  EXPECT_EQ(built->source_digest(), kyven::bytes::sha256(bytes));
  header_and_cells("kyven-relative-interface-v1", built->core_cells);
  for (const auto& matrix : built->core_reduction) {
    u64(matrix.size());
    for (auto column : matrix) {
      u64(column.size());
      for (const auto& term : column) {
        u64(term.index);
        u32(term.coefficient);
      }
    }
  }
  u64(built->bars.size());
  for (const auto& bar : built->bars) {
    u64(bar.dim);
    u64(std::bit_cast<std::uint64_t>(bar.birth));
    u64(std::bit_cast<std::uint64_t>(bar.death));
  }
  EXPECT_EQ(built->digest, kyven::bytes::sha256(bytes));
}

// Each bound on a fixture just past it.
TEST(Bounds, SmallLimitsStopTheBuild) {
  // Four points, all pairs at 1.0: K4 over Z/3 to dimension 2.
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < 4; ++i)
    for (std::uint64_t j = i + 1; j < 4; ++j) triplets.push_back({i, j, 1.0});
  const SparseDistanceMatrix k4 = graph(4, triplets);
  CertificateLimits limits;
  limits.max_terms = 2;
  // The message names 32 for a max_terms of 2, so the bound on work is derived from that setting
  // and is not the setting itself.
  auto built = RelativeInterfaceCertificate::build(k4, parameters(2, 3), {}, limits);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "relative interface work exceeds the limit 32");
  // The limits are reset first so that nothing but the bar count can stop this build. The
  // connected graph has a lasting component, so a limit of no bars cannot be met.
  limits = CertificateLimits{};
  limits.max_bars = 0;
  EXPECT_EQ(error_message(RelativeInterfaceCertificate::build(k4, parameters(2, 3), {}, limits)),
            "relative interface diagram exceeds the bar limit");
}

TEST(CoreReduction, TermAndReducedEntryLimits) {
  // Two vertices and an edge: the edge's change column holds one term, its
  // reduced column two entries.
  const CellLists cells{{{{1}, 0.0, {}}, {{0}, 0.0, {}}}, {{{0, 1}, 1.0, {{{0}, 2}, {{1}, 1}}}}};
  EXPECT_EQ(error_message(ri::reduction::reduce_core(cells, 3, 2, 10)), "<succeeded>");
  // Two terms were enough just above, which is the size of the reduced column. One is still too
  // few, although the change column alone would fit.
  for (std::uint64_t max_terms : {0, 1}) {
    EXPECT_EQ(error_message(ri::reduction::reduce_core(cells, 3, max_terms, 10)),
              "relative core reduction exceeds the term limit");
  }
  auto reduced = ri::reduction::reduce_core(cells, 3, 2, 10);
  ASSERT_TRUE(reduced.has_value());
  EXPECT_EQ(reduced->bars, (std::vector<Bar>{{0, 0.0, 1.0}, {0, 0.0, inf}}));
  // Checking counts the terms of the change columns, and the single term here already passes a
  // limit of 0.
  EXPECT_EQ(error_message(ri::reduction::check_reduction(cells, 3, reduced->changes, 0, 10)),
            "relative change of basis exceeds the term limit");
  // The coefficient on the diagonal is 2 where a unit triangular matrix needs 1. The two refusals
  // after it leave out the matrix for dimension 1, and then give that matrix without a column for
  // the one edge.
  std::vector<kyven::certificate::ChangeColumns> wrong{{{{0, 2}}}};
  EXPECT_EQ(error_message(ri::reduction::check_reduction(cells, 3, wrong, 10, 10)),
            "relative change of basis is not bounded unit triangular");
  EXPECT_EQ(error_message(ri::reduction::check_reduction(cells, 3, {}, 10, 10)),
            "relative reduction has the wrong dimension count");
  std::vector<kyven::certificate::ChangeColumns> short_list{{}};
  EXPECT_EQ(error_message(ri::reduction::check_reduction(cells, 3, short_list, 10, 10)),
            "relative boundary dimension 1 has the wrong column count");
}

TEST(Build, AnInterruptEndsTheBuild) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < 40; ++i)
    for (std::uint64_t j = i + 1; j < 40; ++j)
      if (coordinate(random) < 0.5) triplets.push_back({i, j, std::round(coordinate(random) * 4)});
  const SparseDistanceMatrix g = graph(40, triplets);
  // Stops at the first poll and again well into the work. The graph has to stay large enough for a
  // build to poll 50 times, or the second round would finish and fail the test.
  for (std::uint64_t stop_at : {1, 50}) {
    std::uint64_t calls = 0;
    // The callback answers true once and false again afterwards, so a build that notes the
    // interrupt but carries on would not be stopped a second time.
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; },
                                     std::chrono::nanoseconds(0));
    // Declared after the token it points to, so it is destroyed first. The graph is made before
    // it, which keeps the polls counted here to those of the build.
    kyven::core::cancel::Scope scope(&token);
    auto built = RelativeInterfaceCertificate::build(g, parameters(1, 2), {}, CertificateLimits{});
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message, "io error: operation interrupted");
  }
}

TEST(Build, RunningOutOfMemoryEndsTheBuildCleanly) {
  // Lives outside the callback and is assigned on each run, so what is checked at the end is the
  // outcome of the last run.
  std::optional<kyven::certificate::CertificateResult<RelativeInterfaceCertificate>> built;
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation([&] {
    built = RelativeInterfaceCertificate::build(triangle_graph(), parameters(1, 3), {},
                                                CertificateLimits{});
  });
  // Guards the test itself: with hardly any allocations to fail, it would pass without showing
  // anything.
  EXPECT_GT(allocations, 10u);
  // Two layers are tested: that the callback stored a result at all, and that the result is a
  // certificate and not an error.
  ASSERT_TRUE(built && *built);
  EXPECT_EQ((*built)->cancellation_count, 1u);
}

}  // namespace
