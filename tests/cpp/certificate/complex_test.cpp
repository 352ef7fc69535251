/*
 * Checks how FilteredComplex::build turns a sparse distance matrix into edges and triangles in
 * filtration order, and how the two boundary functions turn that complex into columns over the
 * integers mod p. Several tests compare whole edge and triangle lists, which pins the order as
 * well as the contents. Positions in those lists matter after the build, because edge_positions
 * and the rows of the triangle boundaries refer to edges by them. Limits and exhausted memory are
 * tested on build directly, whose result is either a complex or an error with a message.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "certificate/build.hpp"
#include "certificate/reduction/complex.hpp"
#include "certificate/support.hpp"
#include "support/case_name.hpp"
#include "support/failing_allocation.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::testing_support::CaseName;
using kyven::testing_support::fail_each_allocation;

using Column = std::vector<CertificateTerm>;

// Copies each column into a plain vector of terms, so a whole matrix can be compared with a
// literal list, the order of the terms included.
std::vector<Column> as_columns(const columns::SparseMatrix& matrix) {
  std::vector<Column> out;
  for (auto column : matrix) {
    out.emplace_back(column.begin(), column.end());
  }
  return out;
}

// The default limits of 100 lie above the counts of the small graphs used here, so a test that is
// not about limits does not run into them.
FilteredComplex complex_of(const SparseDistanceMatrix& g, double t,
                           std::uint64_t max_edges = 100, std::uint64_t max_triangles = 100) {
  auto complex = FilteredComplex::build(g, max_edges, max_triangles, t);
  EXPECT_TRUE(complex) << complex.error().message;
  return *complex;
}

TEST(FilteredComplexTest, EqualValuesPutTheLargerIndexFirst) {
  // (0, 1) and (0, 2) tie: indices 0 and 1. Triangles (0, 1, 2) and
  // (0, 1, 3) tie at 1.0: indices 0 and 1.
  const auto g = graph(4, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 2, 1.0}, {0, 3, 1.0}, {1, 3, 1.0}});
  const auto complex = complex_of(g, inf);
  // By the index C(v, 2) + u these edges have 4, 3, 2, 1 and 0; with all weights equal the index
  // alone decides the order.
  const std::vector<FilteredEdge> edges{
      {1, 3, 1.0}, {0, 3, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}, {0, 1, 1.0}};
  EXPECT_EQ(complex.edges, edges);
  const std::vector<FilteredTriangle> triangles{{0, 1, 3, 1.0}, {0, 1, 2, 1.0}};
  EXPECT_EQ(complex.triangles, triangles);
  EXPECT_EQ(build::complex_triangles(complex.triangles),
            (std::vector<std::array<std::uint64_t, 3>>{{0, 1, 3}, {0, 1, 2}}));
  // The map must send each vertex pair to its place in the sorted list, not to its place in the
  // input.
  for (std::uint64_t k = 0; k < complex.edges.size(); ++k) {
    EXPECT_EQ(complex.edge_positions.at({complex.edges[k].u, complex.edges[k].v}), k);
  }
  EXPECT_EQ(complex.vertex_count, 4u);
}

TEST(FilteredComplexTest, ValuesAscendWithTriangleValueTheLargestEdge) {
  const auto complex = complex_of(sample_graph(), inf);
  ASSERT_EQ(complex.edges.size(), 13u);
  EXPECT_EQ(complex.edges.front(), (FilteredEdge{9, 10, 0.0}));
  EXPECT_EQ(complex.edges.back(), (FilteredEdge{3, 5, 2.5}));
  // Both later triangles have value 2.5 through the edge (3, 5). Their indices are 10 + 6 + 3 = 19
  // and 10 + 3 + 2 = 15, so (3, 4, 5) goes first.
  const std::vector<FilteredTriangle> triangles{
      {0, 1, 2, 1.5}, {3, 4, 5, 2.5}, {2, 3, 5, 2.5}};
  EXPECT_EQ(complex.triangles, triangles);
}

TEST(FilteredComplexTest, OrderMatchesTheCombinatorialIndexOnLargeVertexIds) {
  // Far apart ids, where C(c, 3) needs more than 64 bits.
  const std::uint64_t big = 4000000000;
  EXPECT_GT(combinatorial_index(big - 3, big - 2, big - 1),
            static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(combinatorial_index(1, 2, 3), 3u);  // C(3, 3) + C(2, 2) + 1
  EXPECT_EQ(combinatorial_index(2, 5), 10u + 2u);
  const auto g = graph(6, {{0, 5, 1.0}, {1, 4, 1.0}, {2, 3, 1.0}, {4, 5, 1.0}, {3, 5, 1.0}});
  const auto complex = complex_of(g, inf);
  // With equal weights the index must fall strictly from one edge to the next: (4, 5), (3, 5), (0,
  // 5), (1, 4), (2, 3) have 14, 13, 10, 7 and 5.
  for (std::uint64_t k = 1; k < complex.edges.size(); ++k) {
    const auto& x = complex.edges[k - 1];
    const auto& y = complex.edges[k];
    EXPECT_GT(combinatorial_index(x.u, x.v), combinatorial_index(y.u, y.v));
  }
}

// Memory running out at any allocation of the build ends it with
// std::bad_alloc, the half-built complex dropped without harm; with memory
// enough it is the same complex.
TEST(FilteredComplexTest, RunningOutOfMemoryEndsTheBuildCleanly) {
  const auto g = sample_graph();
  const FilteredComplex expected = complex_of(g, inf);
  std::optional<CertificateResult<FilteredComplex>> built;
  const std::uint64_t allocations =
      fail_each_allocation([&] { built = FilteredComplex::build(g, 100, 100, inf); });
  EXPECT_GT(allocations, 3u);
  // The optional shows that some run got as far as assigning a result, and the inner check that
  // this result is a complex and not an error.
  ASSERT_TRUE(built && *built);
  EXPECT_EQ((*built)->edges, expected.edges);
  EXPECT_EQ((*built)->triangles, expected.triangles);
  EXPECT_TRUE((*built)->edge_positions == expected.edge_positions);
}

TEST(FilteredComplexTest, ThresholdCutsEdgesAndTheirTriangles) {
  const auto g = graph(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 3.0}});
  const auto cut = complex_of(g, 2.0);
  EXPECT_EQ(cut.edges.size(), 2u);
  EXPECT_TRUE(cut.triangles.empty());
  // The threshold is inclusive: at exactly 3.0 the edge (0, 2) stays and closes the triangle.
  EXPECT_EQ(complex_of(g, 3.0).triangles.size(), 1u);
  EXPECT_EQ(complex_of(g, inf).triangles.size(), 1u);
  // No weight compares as at most NaN, so a NaN threshold leaves no edge.
  EXPECT_TRUE(complex_of(g, std::numeric_limits<double>::quiet_NaN()).edges.empty());
}

TEST(FilteredComplexTest, NoEdgeWithinTheThresholdPassesEvenAZeroLimit) {
  const auto g = graph(3, {{0, 1, 1.0}});
  // The limits count what is left after the threshold. The one edge, at 1.0, is cut at 0.5, so
  // zero edges meet a limit of zero.
  const auto complex = complex_of(g, 0.5, 0, 0);
  EXPECT_TRUE(complex.edges.empty());
  EXPECT_TRUE(complex.triangles.empty());
  EXPECT_TRUE(FilteredComplex::edge_boundaries(complex.edges, 2).empty());
  EXPECT_TRUE(FilteredComplex::triangle_boundaries(complex, 2).empty());
}

struct LimitCase {
  std::string name;
  std::uint64_t max_edges;
  std::uint64_t max_triangles;
  std::string expected;  // empty: accepted
};

class ComplexLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ComplexLimitTest, CountsAgainstTheLimits) {
  // K4: six edges, four triangles.
  const auto g = graph(4, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {1, 2, 1}, {1, 3, 1}, {2, 3, 1}});
  const auto& c = GetParam();
  auto complex = FilteredComplex::build(g, c.max_edges, c.max_triangles, inf);
  if (c.expected.empty()) {
    ASSERT_TRUE(complex) << complex.error().message;
    EXPECT_EQ(complex->triangles.size(), 4u);
  } else {
    ASSERT_FALSE(complex);
    EXPECT_EQ(complex.error().message, c.expected);
  }
}

// A count equal to its limit passes, and one above it fails. The edge message gives the count
// found, while the triangle message names only the limit.
INSTANTIATE_TEST_SUITE_P(
    Limits, ComplexLimitTest,
    ::testing::Values(LimitCase{"both_at_their_limits", 6, 4, ""},
                      LimitCase{"one_edge_over", 5, 4, "6 filtered edges exceed the limit 5"},
                      LimitCase{"one_triangle_over", 6, 3, "triangle count exceeds the limit 3"},
                      LimitCase{"edges_judged_before_triangles", 0, 0,
                                "6 filtered edges exceed the limit 0"}),
    CaseName());

// Terms are (row, coefficient) with rows ascending. Rows of edge columns are vertices; rows of
// triangle columns are edge positions in filtration order.
struct BoundaryCase {
  std::string name;
  std::uint32_t p;
  std::vector<Column> edge_columns;
  std::vector<Column> triangle_columns;
};

class BoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryTest, SignsOverTheField) {
  // Edges in order: (0,1) 1.0 -> 0, (1,2) 2.0 -> 1, (0,2) 3.0 -> 2.
  const auto g = graph(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}});
  const auto complex = complex_of(g, inf);
  const auto& c = GetParam();
  EXPECT_EQ(as_columns(FilteredComplex::edge_boundaries(complex.edges, c.p)), c.edge_columns);
  EXPECT_EQ(as_columns(FilteredComplex::triangle_boundaries(complex, c.p)), c.triangle_columns);
}

// An edge (u, v) has p-1 at u and 1 at v; for p = 2 both are 1. Over 5 the triangle's boundary has
// boundary zero: at vertex 0 the edge columns give 1*4 + 4*4 = 20, which is 0 mod 5.
INSTANTIATE_TEST_SUITE_P(
    Fields, BoundaryTest,
    ::testing::Values(
        BoundaryCase{"z2", 2, {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {2, 1}}},
                     {{{0, 1}, {1, 1}, {2, 1}}}},
        // (b, c) = (1, 2) is edge 1 with 1, (a, c) = (0, 2) edge 2 with p-1,
        // (a, b) = (0, 1) edge 0 with 1.
        BoundaryCase{"z5", 5, {{{0, 4}, {1, 1}}, {{1, 4}, {2, 1}}, {{0, 4}, {2, 1}}},
                     {{{0, 1}, {1, 1}, {2, 4}}}}),
    CaseName());

}  // namespace
