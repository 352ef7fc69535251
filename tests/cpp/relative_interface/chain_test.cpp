/*
 * Checks the rules that lists of graded cells must keep to form a filtered chain complex over Z/p,
 * and the matrices read from them. Helpers build small cells by hand, the tests damage or
 * rearrange them, and results are compared as text through error_message, which also has a fixed
 * text for success. The chain check runs over a table of named cases, while order, threshold,
 * limits and protected cells each have a test of their own. The position of a cell in its list
 * matters because it becomes the cell's matrix row.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relative_interface/chain.hpp"
#include "relative_interface/validation.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

namespace ri = kyven::relative_interface;
using kyven::testing_support::error_message;
using ri::CellLists;
using ri::InterfaceCell;
using kyven::certificate::CertificateLimits;

InterfaceCell vertex(std::uint64_t v, double grade = 0.0) { return {{v}, grade, {}}; }

// Edge [u, v] with the usual signs over Z/p.
InterfaceCell edge(std::uint64_t u, std::uint64_t v, double grade, std::uint32_t p) {
  // The first vertex has sign -1, written as p - 1 because coefficients lie between 1 and p - 1: 2
  // over Z/3, and 1 over Z/2, where both signs agree.
  return {{u, v}, grade, {{{u}, p - 1}, {{v}, 1}}};
}

// The triangle on three vertices and its edges, in cell order.
CellLists triangle(std::uint32_t p, std::uint32_t middle = 0) {
  // Cells run by grade, so 1-2 comes before 0-2, but boundary terms run by increasing key: 0-1,
  // 0-2, 1-2. A zero middle selects the correct sign -1. With middle 1 over Z/3 the edge
  // boundaries add up to 2 at vertex 2 and -2 at vertex 0 instead of cancelling.
  return {{vertex(2), vertex(1), vertex(0)},
          {edge(0, 1, 1.0, p), edge(1, 2, 2.0, p), edge(0, 2, 3.0, p)},
          {{{0, 1, 2}, 3.0, {{{0, 1}, 1}, {{0, 2}, middle == 0 ? p - 1 : middle}, {{1, 2}, 1}}}}};
}

TEST(CellOrder, GradesFirstThenKeysFromTheLastVertex) {
  // All three grades are equal, so the keys decide, with the larger last vertex first: 4 beats 3.
  // The keys {2, 3} and {0, 3} tie on 3, and 2 beats 0.
  const InterfaceCell a{{1, 4}, 0.5, {}};
  const InterfaceCell b{{2, 3}, 0.5, {}};
  const InterfaceCell c{{0, 3}, 0.5, {}};
  EXPECT_TRUE(ri::validation::cell_order(a, b));
  EXPECT_FALSE(ri::validation::cell_order(b, a));
  EXPECT_TRUE(ri::validation::cell_order(b, c));
  EXPECT_FALSE(ri::validation::cell_order(a, a));
  // By value the zeros are equal and key 9 would then come first. The expected result shows that
  // the sign counts: -0.0 sorts strictly before 0.0.
  const InterfaceCell negative_zero{{0}, -0.0, {}};
  const InterfaceCell zero{{9}, 0.0, {}};
  EXPECT_TRUE(ri::validation::cell_order(negative_zero, zero));
  EXPECT_FALSE(ri::validation::cell_order(zero, negative_zero));
}

TEST(CheckedThreshold, AcceptsNonNegativeValues) {
  const std::string refused = "relative interface threshold must be non-negative";
  EXPECT_TRUE(std::isinf(*ri::validation::checked_threshold(std::nullopt)));
  EXPECT_EQ(*ri::validation::checked_threshold(0.0), 0.0);
  EXPECT_TRUE(ri::validation::checked_threshold(-0.0).has_value());
  EXPECT_TRUE(ri::validation::checked_threshold(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(error_message(ri::validation::checked_threshold(-1e-300)), refused);
  // NaN needs its own case because every ordered comparison with it is false, so a test for value
  // < 0 alone would let it through.
  EXPECT_EQ(error_message(ri::validation::checked_threshold(std::nan(""))), refused);
}

TEST(CellLimits, TheCountEqualToTheLimitPasses) {
  CertificateLimits limits;
  limits.max_edges = 3;
  CellLists cells = triangle(2);
  EXPECT_EQ(error_message(ri::validation::enforce_cell_limits(cells, limits)), "<succeeded>");
  cells[1].push_back(edge(0, 3, 4.0, 2));
  EXPECT_EQ(error_message(ri::validation::enforce_cell_limits(cells, limits)),
            "relative dimension 1 cell count exceeds the limit 3");
  limits.max_edges = 10;
  // This limit does not govern dimension 2: the single triangle there passes a limit of 0, and the
  // refusal names dimension 3.
  limits.max_higher_cells = 0;
  cells.push_back({{{0, 1, 2, 3}, 9.0, {}}});
  EXPECT_EQ(error_message(ri::validation::enforce_cell_limits(cells, limits)),
            "relative dimension 3 cell count exceeds the limit 0");
}

TEST(ProtectedCells, SpannedCellsStayUnchanged) {
  const CellLists input = triangle(3);
  const std::string refused = "relative interface does not fix its protected subcomplex";
  EXPECT_EQ(error_message(ri::validation::check_protected_cells(input, CellLists{}, {})), "<succeeded>");
  CellLists missing = input;
  // The last vertex in the list is 0. The set {1, 2} spans only vertices 1 and 2 and edge 1-2, so
  // the loss goes unreported there.
  missing[0].pop_back();
  EXPECT_EQ(error_message(ri::validation::check_protected_cells(input, missing, {0})), refused);
  EXPECT_EQ(error_message(ri::validation::check_protected_cells(input, missing, {1, 2})), "<succeeded>");
  CellLists recoloured = input;
  // Edge 0-1 keeps its key and grade and only its coefficient at vertex 0 goes from 2 to 1, so the
  // comparison has to reach into the boundaries.
  recoloured[1][0].boundary[0].coefficient = 1;
  EXPECT_EQ(error_message(ri::validation::check_protected_cells(input, recoloured, {0, 1})), refused);
  EXPECT_EQ(error_message(ri::validation::check_protected_cells(input, recoloured, {1, 2})), "<succeeded>");
}

// A complex of dimension d needs d + 2 cell lists, for dimensions 0 to d + 1; the triangle's three
// lists therefore fit dimension 1.
struct ChainCase {
  std::string name;
  CellLists cells;
  std::uint64_t dimension;
  std::uint32_t p;
  std::string expected;
};

std::vector<ChainCase> chain_cases() {
  std::vector<ChainCase> cases;
  cases.push_back({"Triangle", triangle(3), 1, 3, "<succeeded>"});
  cases.push_back({"TriangleOverZ2", triangle(2), 1, 2, "<succeeded>"});
  cases.push_back({"TooFewLists", triangle(3), 2, 3,
                   "relative interface has the wrong dimension count"});
  // Here d + 2 wraps round to 1 in 64 bits, and the answer must still be the ordinary count error.
  cases.push_back({"HugeDimension", triangle(3), UINT64_MAX, 3,
                   "relative interface has the wrong dimension count"});
  cases.push_back({"NotSquaringToZero", triangle(3, 1), 1, 3,
                   "relative interface boundary does not square to zero"});
  {
    // There is no list below the vertices, so a term in a vertex's boundary names an absent cell.
    CellLists cells{{vertex(3)}, {}};
    cells[0][0].boundary.push_back({{1}, 1});
    cases.push_back({"VertexWithBoundary", cells, 0, 2,
                     "relative boundary of [3] references absent cell [1]"});
  }
  cases.push_back({"FaceGradedLater",
                   CellLists{{vertex(0), vertex(1, 0.7)}, {edge(0, 1, 0.5, 2)}}, 0, 2,
                   "relative boundary term is not canonical or filtered"});
  cases.push_back({"FaceGradedEqual",
                   CellLists{{vertex(0), vertex(1, 0.5)}, {edge(0, 1, 0.5, 2)}}, 0, 2, "<succeeded>"});
  {
    CellLists cells{{vertex(1), vertex(0)}, {edge(0, 1, 0.5, 3)}};
    // Keys must strictly increase, which rules out both the repeat and the descent, and
    // coefficients stay below p, so 3 over Z/3 is refused, not reduced to 0.
    cells[1][0].boundary = {{{0}, 1}, {{0}, 1}};
    cases.push_back({"RepeatedTerm", cells, 0, 3,
                     "relative boundary term is not canonical or filtered"});
    cells[1][0].boundary = {{{1}, 1}, {{0}, 2}};
    cases.push_back({"DecreasingTerms", cells, 0, 3,
                     "relative boundary term is not canonical or filtered"});
    cells[1][0].boundary = {{{0}, 3}, {{1}, 1}};
    cases.push_back({"CoefficientP", cells, 0, 3,
                     "relative boundary term is not canonical or filtered"});
  }
  cases.push_back({"RepeatedCell",
                   CellLists{{vertex(1), vertex(0)}, {edge(0, 1, 0.5, 2), edge(0, 1, 0.5, 2)}},
                   0, 2, "relative interface repeats a cell"});
  cases.push_back({"OutOfOrder", CellLists{{vertex(0), vertex(1)}, {}}, 0, 2,
                   "relative interface cell order or value is invalid"});
  cases.push_back({"NegativeGrade", CellLists{{vertex(0, -1.0)}, {}}, 0, 2,
                   "relative interface cell order or value is invalid"});
  cases.push_back({"NegativeZeroGrade", CellLists{{vertex(0, -0.0)}, {}}, 0, 2, "<succeeded>"});
  cases.push_back({"InfiniteGrade",
                   CellLists{{vertex(0, std::numeric_limits<double>::infinity())}, {}}, 0, 2,
                   "relative interface cell order or value is invalid"});
  cases.push_back({"KeyOfTheWrongLength", CellLists{{{{0, 1}, 0.0, {}}}, {}}, 0, 2,
                   "relative interface cell order or value is invalid"});
  return cases;
}

class ChainComplexCheck : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainComplexCheck, ReportsTheFirstFault) {
  const ChainCase& c = GetParam();
  EXPECT_EQ(error_message(ri::chain::check_chain_complex(c.cells, c.dimension, c.p, CertificateLimits{})),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainComplexCheck, testing::ValuesIn(chain_cases()),
                         kyven::testing_support::CaseName{});

TEST(BoundaryMatrices, RowsArePositionsInTheListBelow) {
  auto matrices = ri::chain::boundary_matrices(triangle(3), 3);
  ASSERT_TRUE(matrices.has_value());
  ASSERT_EQ(matrices->size(), 2u);
  // Vertices are listed 2, 1, 0.
  const auto first = (*matrices)[0][0];
  // Edge 0-1 has 2 at vertex 0 and 1 at vertex 1. These become rows 2 and 1, so the terms come out
  // in the opposite order to the boundary's.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (kyven::zp::Term{1, 1}));
  EXPECT_EQ(first[1], (kyven::zp::Term{2, 2}));
  const auto top = (*matrices)[1][0];
  ASSERT_EQ(top.size(), 3u);
  // The edges are listed 0-1, 1-2, 0-2, so the term for 0-2, with coefficient 2, moves from the
  // middle to row 2.
  EXPECT_EQ(top[0], (kyven::zp::Term{0, 1}));
  EXPECT_EQ(top[1], (kyven::zp::Term{1, 1}));
  EXPECT_EQ(top[2], (kyven::zp::Term{2, 2}));
  CellLists bad = triangle(3);
  bad[2][0].boundary[0].coefficient = 0;
  EXPECT_EQ(error_message(ri::chain::boundary_matrices(bad, 3)),
            "relative boundary coefficient is outside the field");
  bad = triangle(3);
  bad[2][0].boundary[0].key = {0, 5};
  EXPECT_EQ(error_message(ri::chain::boundary_matrices(bad, 3)),
            "relative boundary of [0, 1, 2] references absent cell [0, 5]");
}

}  // namespace
