// Certificates of many small random graphs against a dense, independent
// reading: the test orders the simplices itself, multiplies its own boundary
// matrices by the certificate's V, checks that V is unit upper triangular and
// R reduced, reads the bars off R, and compares them with the brute-force
// persistence and the compute engine bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "certificate/model.hpp"
#include "certificate/verify.hpp"
#include "certificate/support.hpp"
#include "factorization/compute.hpp"
#include "support/dense_reduction.hpp"
#include "support/graphs.hpp"
#include "support/reference.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;

using kyven::core::model::diagram_bits_equal;
using kyven::testing_support::dense_reduction::boundary;
using kyven::testing_support::dense_reduction::Dense;
using kyven::testing_support::dense_reduction::dense_v;

// The vertices must be in ascending order, both for index_of and for their use as map keys below.
struct Simplex {
  std::vector<std::uint64_t> vertices;
  double value;
};

// The binomial coefficient. Multiplying before dividing keeps each division exact, since the
// result after step i is itself a binomial: choose(5, 3) goes through 5, 10 and 10. The test for x
// < k also keeps x - i from wrapping below zero.
std::uint64_t choose(std::uint64_t x, std::uint64_t k) {
  std::uint64_t result = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    if (x < k) return 0;
    result = result * (x - i) / (i + 1);
  }
  return result;
}

// Adds C(v, k + 1) for the vertex v at place k: {1, 3} gives C(1, 1) + C(3, 2) = 1 + 3 = 4.
// Different vertex sets of one size get different numbers only if the vertices ascend.
std::uint64_t index_of(const std::vector<std::uint64_t>& vertices) {
  std::uint64_t index = 0;
  for (std::uint64_t k = 0; k < vertices.size(); ++k) {
    index += choose(vertices[k], k + 1);
  }
  return index;
}

// Value ascending (no negative or NaN weights here), ties by the larger
// combinatorial index.
void order(std::vector<Simplex>& simplices) {
  // std::sort is not stable, but simplices of one dimension have distinct indices, so the tie rule
  // leaves no two of them equal and the order is fully determined.
  std::sort(simplices.begin(), simplices.end(), [](const Simplex& a, const Simplex& b) {
    if (a.value != b.value) return a.value < b.value;
    return index_of(a.vertices) > index_of(b.vertices);
  });
}

// Computes d times v modulo p. Every row of d must have as many entries as v has rows. Reducing
// after each addition keeps the sums small, and the zero entries of d are skipped because a
// boundary matrix is mostly zeros.
Dense multiply(const Dense& d, const Dense& v, std::uint64_t p) {
  const std::uint64_t rows = d.size();
  const std::uint64_t m = v.size();
  Dense r(rows, std::vector<std::uint64_t>(m, 0));
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t k = 0; k < m; ++k)
      if (d[i][k] != 0)
        for (std::uint64_t j = 0; j < m; ++j) r[i][j] = (r[i][j] + d[i][k] * v[k][j]) % p;
  return r;
}

// The lowest non-zero row of every column; distinct among non-zero columns.
std::vector<std::optional<std::uint64_t>> lows(const Dense& r, std::uint64_t columns) {
  // Rows are visited from the top, so the last non-zero one overwrites the others and remains; a
  // zero column stays empty. The number of columns is passed in because a matrix without rows
  // cannot tell it.
  std::vector<std::optional<std::uint64_t>> low(columns);
  for (std::uint64_t j = 0; j < columns; ++j)
    for (std::uint64_t i = 0; i < r.size(); ++i)
      if (r[i][j] != 0) low[j] = i;
  std::map<std::uint64_t, std::uint64_t> seen;
  for (std::uint64_t j = 0; j < columns; ++j) {
    if (low[j]) {
      // emplace refuses a row that is already taken, which means two columns share a pivot and R
      // is not reduced.
      EXPECT_TRUE(seen.emplace(*low[j], j).second) << "columns share pivot " << *low[j];
    }
  }
  return low;
}

struct Case {
  std::uint64_t n;
  std::vector<Triplet> edges;
  std::optional<double> threshold;
  std::uint32_t p;
};

// The modulus changes with every round and the kind of threshold with every third, so 12 rounds go
// through all pairs. Round 7, for example, has modulus 3 and takes an edge length as its
// threshold.
Case random_case(std::mt19937_64& random, int round) {
  Case c;
  auto g = kyven::testing_support::random_tied_graph(random, 9, 0.2);
  c.n = g.n;
  c.edges = std::move(g.edges);
  const std::uint32_t moduli[] = {2, 3, 5};
  c.p = moduli[round % 3];
  switch ((round / 3) % 4) {
    case 0: c.threshold = std::nullopt; break;
    case 1: c.threshold = inf; break;
    case 2: c.threshold = kyven::testing_support::random_edge_length(random, c.edges); break;
    case 3: c.threshold = 0.0; break;
  }
  return c;
}

TEST(BruteForceTest, RandomSmallGraphs) {
  // The seed is fixed and all rounds draw from this one generator, so a failing round can be
  // repeated only by running the rounds before it, and a changed draw alters all that follow.
  std::mt19937_64 random(20240521);
  for (int round = 0; round < 1500; ++round) {
    const Case c = random_case(random, round);
    SCOPED_TRACE("round " + std::to_string(round));
    const auto g = graph(c.n, c.edges);
    auto certificate = ReductionCertificate::build(g, parameters(c.threshold, c.p), {});
    ASSERT_TRUE(certificate) << certificate.error().message;
    // An absent threshold becomes infinity, so the test below keeps every edge.
    const double t = c.threshold.value_or(inf);

    // The test's own complex.
    std::vector<Simplex> edges;
    for (const auto& e : c.edges)
      if (e.d <= t) edges.push_back({{std::min(e.i, e.j), std::max(e.i, e.j)}, e.d});
    // Must come before the positions are recorded: they are places in the sorted order, and serve
    // as column numbers of the edges and row numbers for the triangles.
    order(edges);
    std::map<std::vector<std::uint64_t>, std::uint64_t> edge_position;
    std::map<std::vector<std::uint64_t>, std::uint64_t> vertex_position;
    for (std::uint64_t k = 0; k < edges.size(); ++k) edge_position[edges[k].vertices] = k;
    for (std::uint64_t v = 0; v < c.n; ++v) vertex_position[{v}] = v;
    std::vector<Simplex> triangles;
    for (std::uint64_t a = 0; a < c.n; ++a)
      for (std::uint64_t b = a + 1; b < c.n; ++b)
        for (std::uint64_t x = b + 1; x < c.n; ++x) {
          auto ab = edge_position.find({a, b});
          auto ax = edge_position.find({a, x});
          auto bx = edge_position.find({b, x});
          // A triangle belongs to the complex only if its three edges survived the threshold. Its
          // value is the greatest of theirs, so it never comes before one of them.
          if (ab == edge_position.end() || ax == edge_position.end() || bx == edge_position.end())
            continue;
          triangles.push_back({{a, b, x},
                               std::max({edges[ab->second].value, edges[ax->second].value,
                                         edges[bx->second].value})});
        }
    order(triangles);

    const Dense r1 = multiply(boundary(edges, c.n, vertex_position, c.p),
                              dense_v(certificate->edge_columns, c.p), c.p);
    // The rows here are edge positions, so a pivot in this matrix can be compared directly with an
    // edge number when the bars are read.
    const Dense r2 = multiply(boundary(triangles, edges.size(), edge_position, c.p),
                              dense_v(certificate->triangle_columns, c.p), c.p);
    ASSERT_EQ(certificate->edge_columns.size(), edges.size());
    ASSERT_EQ(certificate->triangle_columns.size(), triangles.size());
    const auto low1 = lows(r1, edges.size());
    const auto low2 = lows(r2, triangles.size());

    kyven::core::model::Diagram bars;
    std::vector<bool> dead(c.n, false);
    for (std::uint64_t k = 0; k < edges.size(); ++k) {
      // A non-zero column means the edge joins two components and ends the one born at the pivot
      // vertex. All vertices are born at 0, so an edge of value 0 leaves no bar, yet the vertex
      // must still be marked as dead.
      if (low1[k]) {
        dead[*low1[k]] = true;
        if (edges[k].value > 0) bars.push_back({0, 0.0, edges[k].value});
      } else {
        // A zero column means the edge closes a cycle. The triangle with this edge as pivot fills
        // it; pivots are distinct, so there is at most one, and without one the bar is infinite. A
        // cycle filled at its own birth value gives no bar.
        double death = inf;
        for (std::uint64_t j = 0; j < triangles.size(); ++j)
          if (low2[j] == k) death = triangles[j].value;
        if (edges[k].value < death) bars.push_back({1, edges[k].value, death});
      }
    }
    // A vertex that is no edge's pivot stands for a component that is never joined to an older
    // one, so its bar does not end.
    for (std::uint64_t v = 0; v < c.n; ++v)
      if (!dead[v]) bars.push_back({0, 0.0, inf});
    // The bars were gathered in reading order, so they must be brought to canonical form before
    // the comparison bit for bit.
    kyven::core::model::canonicalize(bars);
    EXPECT_TRUE(diagram_bits_equal(certificate->bars, bars));

    // A full symmetric matrix, zero on the diagonal and infinite wherever the graph has no edge.
    std::vector<std::vector<double>> distance(c.n, std::vector<double>(c.n, inf));
    for (std::uint64_t v = 0; v < c.n; ++v) distance[v][v] = 0.0;
    for (const auto& e : c.edges) distance[e.i][e.j] = distance[e.j][e.i] = e.d;
    // Missing pairs are +infinity and must stay out even without a threshold.
    const double brute_threshold = std::min(t, std::numeric_limits<double>::max());
    EXPECT_TRUE(diagram_bits_equal(
        certificate->bars,
        kyven::testing_support::brute_force_persistence(distance, brute_threshold, 1, c.p)));
    // Works from the graph alone, without the certificate, so agreement here is a check separate
    // from the two above.
    auto engine = kyven::factorization::compute_sparse(g, parameters(c.threshold, c.p));
    ASSERT_TRUE(engine);
    EXPECT_TRUE(diagram_bits_equal(certificate->bars, *engine));

    auto verified = certificate->verify_parts(g, {});
    ASSERT_TRUE(verified) << verified.error().message;
    // One critical pair is expected for each bar of dimension 1, infinite ones included. Cycles
    // filled at their birth value are not counted, as they never entered the bars.
    EXPECT_EQ(verified->checked.critical_pairs.size(),
              static_cast<std::size_t>(std::count_if(bars.begin(), bars.end(),
                                                     [](const auto& b) { return b.dim == 1; })));
    auto bytes = certificate->encode();
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto decoded = ReductionCertificate::decode(*bytes, {});
    ASSERT_TRUE(decoded) << decoded.error().message;
    // Compares the whole certificate after encoding and decoding, not just its bars, so a field
    // lost on the way would show if equality covers it.
    EXPECT_TRUE(*decoded == *certificate);
  }
}

}  // namespace
