/*
 * Checks that a clique complex is enumerated correctly from an edge list, that edges are chosen by
 * scale, and that graph digests and coboundary failures come out as expected. Random graphs are
 * built both by the builder and by the dense reference from the fixtures, then compared list by
 * list. Digest tests rebuild the layout by hand, so a changed tag, field order or edge order shows
 * up as a mismatch.
 */
#include "cohomology/complex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bytes/digest.hpp"
#include "cohomology/digest.hpp"
#include "cohomology/graph.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::cohomology_test;
using kyven::bytes::Digest;
using kyven::bytes::DigestBuilder;
using kyven::cohomology::complex::ActiveComplex;
using kyven::cohomology::graph::Edge;
namespace digest = kyven::cohomology::digest;
namespace graph = kyven::cohomology::graph;

// Copies the simplices into plain nested vectors in list order, so that one equality check covers
// both content and order.
std::vector<std::vector<std::uint64_t>> listed(const kyven::cohomology::model::SimplexList& list) {
  std::vector<std::vector<std::uint64_t>> simplices;
  for (std::uint64_t i = 0; i < list.size(); ++i) simplices.emplace_back(list[i].begin(), list[i].end());
  return simplices;
}

// The enumeration gives exactly the cliques, in lexicographic order, whatever
// the order and orientation of the edges.
TEST(ActiveComplexTest, CliquesInCanonicalOrder) {
  // The fixed seed repeats the same graphs with a given standard library, so the printed trial
  // number is enough to find a failing case.
  std::mt19937_64 random(17);
  for (int trial = 0; trial < 200; ++trial) {
    // n runs from 0 to 8 and dimension from 0 to 3, so graphs too small for the top dimension
    // occur too, such as n = 2 with dimension 3.
    const std::uint64_t n = random() % 9;
    const std::uint64_t dimension = random() % 4;
    EdgeSet edges;
    std::vector<Edge> listed_edges;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        if (random() % 2) {
          edges.insert({i, j});
          listed_edges.push_back(random() % 2 ? Edge{i, j} : Edge{j, i});
        }
      }
    }
    std::shuffle(listed_edges.begin(), listed_edges.end(), random);
    auto complex = ActiveComplex::build(n, dimension, listed_edges, {});
    ASSERT_TRUE(complex.has_value());
    const auto expected = CliqueComplex::of(n, edges, dimension + 1);
    // Lists run from dimension 0 to dimension + 1; asserting their number stops the test before
    // the loop could index past the end.
    ASSERT_EQ(complex->simplices.size(), dimension + 2);
    for (std::uint64_t k = 0; k <= dimension + 1; ++k) {
      // Width is checked by itself because two empty lists compare equal whatever their widths.
      EXPECT_EQ(complex->simplices[k].width(), k + 1);
      EXPECT_EQ(listed(complex->simplices[k]), expected.simplices[k]) << "trial " << trial << " dimension " << k;
    }
  }
}

TEST(ActiveComplexTest, EmptyAndEdgelessGraphs) {
  auto empty = ActiveComplex::build(0, 2, {}, {});
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->simplices.size(), 4u);
  for (const auto& list : empty->simplices) EXPECT_TRUE(list.empty());

  auto points = ActiveComplex::build(3, 0, {}, {});
  ASSERT_TRUE(points.has_value());
  ASSERT_EQ(points->simplices.size(), 2u);
  EXPECT_EQ(listed(points->simplices[0]), (std::vector<std::vector<std::uint64_t>>{{0}, {1}, {2}}));
  EXPECT_TRUE(points->simplices[1].empty()) << "d = 0 still builds dimension 1";
}

struct LimitCase {
  std::string name;
  std::uint64_t n;
  std::vector<Edge> edges;
  std::uint64_t dimension;
  std::uint64_t max_simplices;
  const char* display;  // nullptr when accepted
};

class ActiveComplexLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ActiveComplexLimits, CheckedAfterEveryAppend) {
  CohomologyLimits limits;
  // Only this field is changed; the other limits keep their defaults.
  limits.max_simplices = GetParam().max_simplices;
  auto complex = ActiveComplex::build(GetParam().n, GetParam().dimension, GetParam().edges, limits);
  if (GetParam().display == nullptr) {
    EXPECT_TRUE(complex.has_value());
  } else {
    ASSERT_FALSE(complex.has_value());
    EXPECT_EQ(complex.error().display(), GetParam().display);
  }
}

// The filled triangle plus a pendant edge: 4 vertices, 4 edges, 1 triangle.
const std::vector<Edge> triangle_and_tail{{0, 1}, {0, 2}, {1, 2}, {2, 3}};

// The complete graph on six vertices: 15 edges, 20 triangles.
std::vector<Edge> complete6() {
  std::vector<Edge> edges;
  for (std::uint64_t i = 0; i < 6; ++i) {
    for (std::uint64_t j = i + 1; j < 6; ++j) edges.push_back({i, j});
  }
  return edges;
}

// The limit is inclusive and applies to each dimension by itself: 4 vertices and 4 edges pass with
// limit 4 although they total 8. The complete graph passes with limit 20 on its 20 triangles and
// fails with 19, after its 15 edges have fitted. Valid vertices are 0 to n - 1, so edge (0, 3) is
// refused for n = 3.
INSTANTIATE_TEST_SUITE_P(
    Limits, ActiveComplexLimits,
    testing::Values(
        LimitCase{"VerticesAndEdgesAtLimit", 4, triangle_and_tail, 0, 4, nullptr},
        LimitCase{"VerticesOverLimit", 5, {}, 0, 4,
                  "invalid input: cohomology vertex simplex count exceeds its limit"},
        LimitCase{"EdgesOverLimit", 4, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}, 0, 4,
                  "invalid input: dimension 1 cohomology simplex count exceeds the limit 4"},
        LimitCase{"TrianglesAtLimit", 6, complete6(), 1, 20, nullptr},
        LimitCase{"TrianglesOverLimit", 6, complete6(), 1, 19,
                  "invalid input: dimension 2 cohomology simplex count exceeds the limit 19"},
        LimitCase{"EdgeOutsideTheVertices", 3, {{0, 3}}, 1, 10,
                  "invalid input: cohomology edge (0, 3) lies outside 3 vertices"}),
    kyven::testing_support::CaseName());

TEST(ActiveEdgesTest, ScaleIsInclusiveAndOrderIsTheGraphs) {
  const auto graph = graph_of(4, {{2, 3, 0.5}, {0, 2, 1.0}, {0, 1, 1.5}, {1, 3, 0.25}});
  EXPECT_EQ(graph::active_edges(graph, 1.0), (std::vector<Edge>{{0, 2}, {1, 3}, {2, 3}}));
  // The largest double below 1.0 drops edge (0, 2), whose distance is exactly 1.0.
  EXPECT_EQ(graph::active_edges(graph, std::nextafter(1.0, 0.0)), (std::vector<Edge>{{1, 3}, {2, 3}}));
  // Negative zero compares equal to zero, so as a scale it excludes distance 0.5 and admits
  // distance 0.0.
  EXPECT_TRUE(graph::active_edges(graph_of(3, {{0, 1, 0.5}}), -0.0).empty());
  EXPECT_EQ(graph::active_edges(graph_of(3, {{0, 1, 0.0}}), -0.0), (std::vector<Edge>{{0, 1}}));
}

// Writes the tag, vertex count, scale and both ends of each edge, with no edge count. Edges are
// written as given, so callers must pass them sorted and already filtered by scale.
Digest active_digest_by_hand(std::uint64_t n, double scale, const std::vector<Edge>& edges) {
  DigestBuilder builder("kyven-active-flag-graph-v1");
  builder.u64(n).f64(scale);
  for (const auto& [i, j] : edges) builder.u64(i).u64(j);
  return std::move(builder).finish();
}

TEST(GraphDigestTest, Layout) {
  EXPECT_EQ(digest::active_graph_digest(graph_of(0, {}), 0.5), active_digest_by_hand(0, 0.5, {}));
  const auto graph = graph_of(4, {{2, 3, 0.5}, {0, 2, 1.0}, {0, 1, 1.5}, {1, 3, 0.25}});
  EXPECT_EQ(digest::active_graph_digest(graph, 1.0), active_digest_by_hand(4, 1.0, {{0, 2}, {1, 3}, {2, 3}}));
}

TEST(GraphDigestTest, OnlyActiveEdgesAndScaleBitsCount) {
  // At scale 1.0 both graphs keep just (0, 1) and (1, 2); their differing distances and longer
  // third edges must leave no trace.
  const auto first = graph_of(4, {{0, 1, 0.5}, {1, 2, 0.25}, {2, 3, 3.0}});
  const auto second = graph_of(4, {{0, 1, 1.0}, {1, 2, 0.0}, {0, 3, 2.0}});
  EXPECT_EQ(digest::active_graph_digest(first, 1.0), digest::active_graph_digest(second, 1.0));
  // At 0.75 the same two edges stay active, so only the scale can change the digest.
  EXPECT_NE(digest::active_graph_digest(first, 1.0), digest::active_graph_digest(first, 0.75));
  // The fifth vertex is isolated, so the vertex count alone sets these digests apart.
  EXPECT_NE(digest::active_graph_digest(graph_of(5, {{0, 1, 0.5}, {1, 2, 0.25}}), 1.0),
            digest::active_graph_digest(first, 1.0));

  const auto zero = graph_of(3, {{0, 1, 0.0}});
  EXPECT_EQ(graph::active_edges(zero, 0.0), graph::active_edges(zero, -0.0));
  // Both zeros select the same edge but differ in their bits, which is what the digest takes in.
  EXPECT_NE(digest::active_graph_digest(zero, 0.0), digest::active_graph_digest(zero, -0.0));
}

TEST(GraphDigestTest, CommonEdges) {
  // (2, 3) is only in the second graph, (1, 3) only active in the first.
  const auto first = graph_of(4, {{0, 1, 0.5}, {1, 3, 0.5}, {0, 2, 0.25}, {1, 2, 0.75}});
  const auto second = graph_of(4, {{1, 2, 1.0}, {0, 1, 0.0}, {1, 3, 1.25}, {2, 3, 0.5}, {0, 2, 1.0}});
  const std::vector<Edge> common{{0, 1}, {0, 2}, {1, 2}};
  EXPECT_EQ(graph::common_active_edges(first, second, 1.0), common);
  DigestBuilder builder("kyven-common-active-flag-graph-v1");
  builder.u64(4).f64(1.0);
  for (const auto& [i, j] : common) builder.u64(i).u64(j);
  EXPECT_EQ(digest::common_graph_digest(first, second, 1.0), std::move(builder).finish());
  EXPECT_NE(digest::common_graph_digest(first, first, 1.0), digest::active_graph_digest(first, 1.0))
      << "the tags differ although the edges are the same";
}

TEST(CoboundaryTest, MissingFacesAreReported) {
  // The list lacks {1, 2}, the third face of triangle {0, 1, 2}. The callback below ignores its
  // rows because only the failure matters.
  kyven::cohomology::model::SimplexList edges(2);
  const std::uint64_t a[2] = {0, 1};
  const std::uint64_t b[2] = {0, 2};
  edges.push_back(a);
  edges.push_back(b);
  kyven::cohomology::model::SimplexList triangles(3);
  const std::uint64_t t[3] = {0, 1, 2};
  triangles.push_back(t);
  auto equations = kyven::cohomology::complex::coboundary_equations(triangles, edges, 3, 5,
                                                                    [](std::span<const kyven::cohomology::model::Entry>) {});
  ASSERT_FALSE(equations.has_value());
  EXPECT_EQ(equations.error().display(), "invalid input: cohomology coboundary omits a face");

  kyven::cohomology::model::SimplexList vertices(1);
  const std::uint64_t v[1] = {0};
  vertices.push_back(v);
  // Here the edges are the upper dimension, and their ends 1 and 2 are missing from the vertex
  // list.
  auto image = kyven::cohomology::complex::coboundary_image(edges, vertices, 3, 5);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().display(), "invalid input: cohomology boundary omits a face");
}

}  // namespace
