// Graded certificates of many small random graphs with ties against an
// independent reading: the test lists the cliques itself, orders them,
// rebuilds every boundary matrix densely, checks R = D·V reduced with V unit
// upper triangular, and compares the bars with the brute-force persistence
// and the compute engine; at max_dim 1 also with the H0/H1 certificate.
// Repairs after weight changes that keep every edge's side of the threshold
// must reach a fresh build's bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "certificate/model.hpp"
#include "certificate/verify.hpp"
#include "factorization/compute.hpp"
#include "graded_certificate/model.hpp"
#include "graded_certificate/reduction.hpp"
#include "support/constants.hpp"
#include "support/dense_reduction.hpp"
#include "support/graphs.hpp"
#include "support/reference.hpp"

namespace {

using namespace kyven::graded_certificate;
using kyven::core::model::diagram_bits_equal;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;

using kyven::testing_support::inf;

using kyven::testing_support::dense_reduction::Dense;
using kyven::testing_support::dense_reduction::dense_v;

// The vertices ascend, since cliques only appends a larger vertex; the ordering and the face
// lookup both depend on it. The value is the largest edge weight, or 0 for a single vertex.
struct Simplex {
  std::vector<std::uint64_t> vertices;
  double value;
};

// Value ascending, ties by the last differing vertex, the larger first.
void order(std::vector<Simplex>& simplices) {
  std::sort(simplices.begin(), simplices.end(), [](const Simplex& a, const Simplex& b) {
    if (a.value != b.value) return a.value < b.value;
    // Reverse iterators compare from the largest vertex down, and passing b before a turns the
    // order around. At equal values {2, 3} comes before {1, 3}, and {0, 3} before {1, 2}, because
    // 3 exceeds 2.
    return std::lexicographical_compare(b.vertices.rbegin(), b.vertices.rend(),
                                        a.vertices.rbegin(), a.vertices.rend());
  });
}

struct Case {
  std::uint64_t n;
  std::vector<Triplet> edges;
  std::optional<double> threshold;
  std::uint32_t p;
  std::uint64_t max_dim;
};

// The round number picks modulus, dimension and kind of threshold, so 24 consecutive rounds cover
// each combination once. Round 13 is odd and gives p = 3, 13 / 2 = 6 gives max_dim 2, and 13 / 8 =
// 1 gives a threshold drawn from the edges.
Case random_case(std::mt19937_64& random, int round) {
  Case c;
  auto g = kyven::testing_support::random_tied_graph(random, 8, 0.3);
  c.n = g.n;
  // The edges must be in place before the switch, because one of its branches draws the threshold
  // from them.
  c.edges = std::move(g.edges);
  c.p = round % 2 == 0 ? 2 : 3;
  c.max_dim = (round / 2) % 4;
  switch ((round / 8) % 3) {
    case 0: c.threshold = std::nullopt; break;
    case 1: c.threshold = kyven::testing_support::random_edge_length(random, c.edges); break;
    // A cut at zero still admits edges of weight zero, since membership is tested with <=.
    case 2: c.threshold = 0.0; break;
  }
  return c;
}

RipsParameters parameters(const Case& c) {
  RipsParameters parameters;
  parameters.threshold = c.threshold;
  parameters.modulus = c.p;
  parameters.max_dim = c.max_dim;
  return parameters;
}

// Every clique of dimension 0 .. top within t, each dimension ordered.
std::vector<std::vector<Simplex>> cliques(const Case& c, double t, std::uint64_t top) {
  // Lookups below ask for {u, h} with u < h, so an edge is found only if it was listed with its
  // smaller vertex first.
  std::map<std::pair<std::uint64_t, std::uint64_t>, double> weight;
  for (const auto& e : c.edges)
    if (e.d <= t) weight[{e.i, e.j}] = e.d;
  std::vector<std::vector<Simplex>> all(top + 1);
  for (std::uint64_t v = 0; v < c.n; ++v) all[0].push_back({{v}, 0.0});
  // The vertices share the value 0, so this puts them in descending order, n - 1 first; row
  // numbers of the first boundary matrix follow from it.
  order(all[0]);
  for (std::uint64_t d = 1; d <= top; ++d) {
    for (const Simplex& s : all[d - 1]) {
      // Extending only past the last vertex produces each clique once, from the face without its
      // largest vertex: {0, 2, 3} grows out of {0, 2} and not out of {2, 3}.
      for (std::uint64_t h = s.vertices.back() + 1; h < c.n; ++h) {
        // The face's value already covers its own edges, so only the edges to h are added. An edge
        // of value 1 extended through weights 3 and 2 gets the value 3.
        double value = s.value;
        bool clique = true;
        for (std::uint64_t u : s.vertices) {
          auto found = weight.find({u, h});
          if (found == weight.end()) {
            clique = false;
            break;
          }
          value = std::max(value, found->second);
        }
        if (!clique) continue;
        auto vertices = s.vertices;
        vertices.push_back(h);
        all[d].push_back({vertices, value});
      }
    }
    // Positions in this list become matrix columns, and rows one dimension up, so the sort must
    // come before a caller numbers them.
    order(all[d]);
  }
  return all;
}

Dense boundary(const std::vector<Simplex>& cells, const std::vector<Simplex>& faces,
               std::uint64_t p) {
  // Rows are numbered by place in the ordered faces, so the lowest non-zero row of a column is its
  // latest face.
  kyven::testing_support::dense_reduction::Positions position;
  for (std::uint64_t k = 0; k < faces.size(); ++k) position[faces[k].vertices] = k;
  return kyven::testing_support::dense_reduction::boundary(cells, faces.size(), position, p);
}

// The lowest non-zero row of every column of D·V, checked distinct.
std::vector<std::optional<std::uint64_t>> reduced_lows(const Dense& d, const Dense& v,
                                                       std::uint64_t p) {
  const std::uint64_t m = v.size();
  std::vector<std::optional<std::uint64_t>> low(m);
  std::map<std::uint64_t, std::uint64_t> seen;
  for (std::uint64_t j = 0; j < m; ++j) {
    // Rows are scanned from the top and low[j] is overwritten, so the last non-zero row remains. A
    // column that sums to zero keeps an empty optional, which marks a cycle.
    for (std::uint64_t i = 0; i < d.size(); ++i) {
      std::uint64_t sum = 0;
      for (std::uint64_t k = 0; k < m; ++k) sum = (sum + d[i][k] * v[k][j]) % p;
      if (sum != 0) low[j] = i;
    }
    if (low[j]) {
      // Two columns with the same lowest row mean that R is not reduced, and the pairing read from
      // it would be ambiguous.
      EXPECT_TRUE(seen.emplace(*low[j], j).second) << "pivot " << *low[j];
    }
  }
  return low;
}

// The result is unwrapped at once, so the edges have to be a list that from_triplets accepts.
SparseDistanceMatrix graph(const Case& c) { return *SparseDistanceMatrix::from_triplets(c.n, c.edges); }

// New weights for the same edges, each staying on its side of t.
std::vector<Triplet> reweighted(const Case& c, double t, std::mt19937_64& random) {
  std::vector<Triplet> edges = c.edges;
  const std::vector<double> weights{0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
  for (auto& e : edges) {
    if (random() % 2 == 0) continue;
    // A draw on the wrong side of t is thrown away, and after four such draws the edge keeps its
    // weight. At t = 0 an edge of weight 0 can only draw 0 again, while one of weight 3 accepts
    // anything but 0; at infinite t the first draw is taken.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const double w = weights[random() % weights.size()];
      if ((w <= t) == (e.d <= t)) {
        e.d = w;
        break;
      }
    }
  }
  return edges;
}

TEST(GradedBruteForceTest, RandomSmallGraphs) {
  // The fixed seed repeats the same graphs on each run. One generator runs through all rounds, so
  // replaying a single round needs the draws of the rounds before it, including those for the new
  // weights.
  std::mt19937_64 random(20261216);
  for (int round = 0; round < 600; ++round) {
    const Case c = random_case(random, round);
    SCOPED_TRACE("round " + std::to_string(round) + " max_dim " + std::to_string(c.max_dim) +
                 " p " + std::to_string(c.p));
    const auto g = graph(c);
    auto made = GradedReductionCertificate::build(g, parameters(c), {});
    ASSERT_TRUE(made) << made.error().message;
    const double t = c.threshold.value_or(inf);
    // One dimension above max_dim is needed, because bars of dimension max_dim are ended by
    // simplices of the next one.
    const auto all = cliques(c, t, c.max_dim + 1);

    auto complex = GradedComplex::build(g, c.max_dim, {}, t);
    ASSERT_TRUE(complex);
    ASSERT_EQ(made->change_columns.size(), c.max_dim + 1);
    std::vector<std::vector<std::optional<std::uint64_t>>> lows(c.max_dim + 2);
    for (std::uint64_t d = 0; d <= c.max_dim + 1; ++d) {
      // The comparison goes index by index, not as sets, because change columns name simplices by
      // position and mean nothing under another order.
      ASSERT_EQ(complex->simplices[d].size(), all[d].size());
      for (std::uint64_t k = 0; k < all[d].size(); ++k) {
        EXPECT_EQ(complex->simplices[d][k].key, all[d][k].vertices);
        EXPECT_EQ(complex->simplices[d][k].grade, all[d][k].value);
      }
      if (d == 0) continue;
      ASSERT_EQ(made->change_columns[d - 1].size(), all[d].size());
      // Entry d - 1 of the change columns belongs to the boundary from dimension d to d - 1;
      // vertices have no such matrix, so lows[0] stays empty.
      lows[d] = reduced_lows(boundary(all[d], all[d - 1], c.p),
                             dense_v(made->change_columns[d - 1], c.p), c.p);
    }
    // The bars as read off the dense R.
    kyven::core::model::Diagram bars;
    for (std::uint64_t m = 0; m <= c.max_dim; ++m) {
      for (std::uint64_t j = 0; j < all[m].size(); ++j) {
        // A non-zero reduced column means that the simplex ends a class and starts none. Vertices
        // have no boundary, so each one starts a class.
        if (m > 0 && lows[m][j]) continue;
        double death = inf;
        // The simplex whose pivot row is j ends the class of j. An empty optional never equals j,
        // so zero columns are passed over, and a class without a match lives to infinity.
        for (std::uint64_t k = 0; k < all[m + 1].size(); ++k)
          if (lows[m + 1][k] == j) death = all[m + 1][k].value;
        // Classes that end at the value where they began are dropped, as ties between a simplex
        // and its coface produce many of them.
        if (all[m][j].value < death) bars.push_back({m, all[m][j].value, death});
      }
    }
    kyven::core::model::canonicalize(bars);
    EXPECT_TRUE(diagram_bits_equal(made->bars, bars));

    // Infinity stands for a missing edge here, so the cut passed below is held at the largest
    // finite double; otherwise an infinite threshold would not tell missing pairs from listed
    // ones.
    std::vector<std::vector<double>> distance(c.n, std::vector<double>(c.n, inf));
    for (std::uint64_t v = 0; v < c.n; ++v) distance[v][v] = 0.0;
    for (const auto& e : c.edges) distance[e.i][e.j] = distance[e.j][e.i] = e.d;
    EXPECT_TRUE(diagram_bits_equal(
        made->bars, kyven::testing_support::brute_force_persistence(
                        distance, std::min(t, std::numeric_limits<double>::max()), c.max_dim,
                        c.p)));
    auto engine = kyven::factorization::compute_sparse(g, parameters(c));
    ASSERT_TRUE(engine);
    EXPECT_TRUE(diagram_bits_equal(made->bars, *engine));

    if (c.max_dim == 1) {
      // The H0/H1 certificate orders edges and triangles the same way and
      // reduces the triangle matrix by the same rule.
      auto h1 = kyven::certificate::ReductionCertificate::build(g, parameters(c), {});
      ASSERT_TRUE(h1);
      EXPECT_TRUE(diagram_bits_equal(made->bars, h1->bars));
      EXPECT_EQ(made->change_columns[1], h1->triangle_columns);
      auto filtered = kyven::certificate::FilteredComplex::build(g, ~0ULL, ~0ULL, t);
      ASSERT_TRUE(filtered);
      ASSERT_EQ(filtered->edges.size(), all[1].size());
      for (std::uint64_t k = 0; k < all[1].size(); ++k)
        EXPECT_EQ(all[1][k].vertices,
                  (std::vector<std::uint64_t>{filtered->edges[k].u, filtered->edges[k].v}));
      ASSERT_EQ(filtered->triangles.size(), all[2].size());
      for (std::uint64_t k = 0; k < all[2].size(); ++k)
        EXPECT_EQ(all[2][k].vertices,
                  (std::vector<std::uint64_t>{filtered->triangles[k].a, filtered->triangles[k].b,
                                              filtered->triangles[k].c}));
    }

    // A repair after weights that keep every edge's side.
    Case moved = c;
    moved.edges = reweighted(c, t, random);
    const auto g1 = graph(moved);
    auto repaired = made->repair(g, g1, {});
    ASSERT_TRUE(repaired) << repaired.error().message;
    auto fresh = GradedReductionCertificate::build(g1, parameters(moved), {});
    ASSERT_TRUE(fresh);
    // Only bars and digest are compared with the fresh build here. A matrix can have several valid
    // V, so reused columns may differ from fresh ones; check_all below tests them on their own
    // terms.
    EXPECT_TRUE(diagram_bits_equal(repaired->certificate.bars, fresh->bars));
    EXPECT_EQ(repaired->certificate.graph_digest, fresh->graph_digest);
    auto new_complex = GradedComplex::build(g1, c.max_dim, {}, t);
    ASSERT_TRUE(new_complex);
    auto checked = reduction::check_all(*new_complex, c.p, repaired->certificate.change_columns, {});
    ASSERT_TRUE(checked) << checked.error().message;
    ASSERT_EQ(repaired->dimensions.size(), c.max_dim + 1);
    for (std::uint64_t d = 1; d <= c.max_dim + 1; ++d) {
      const auto& record = repaired->dimensions[d - 1];
      EXPECT_EQ(record.dimension, d);
      // The clique count of the old graph still applies, since no edge changed sides and so the
      // same cliques exist in another order.
      EXPECT_EQ(record.reused_columns + record.reduced_columns, all[d].size());
    }
    // Mode 2 means that no column was reused, so the repair did a full reduction and must give the
    // same columns as a fresh one.
    if (repaired->mode == 2) {
      EXPECT_EQ(repaired->certificate.change_columns, fresh->change_columns);
    }
    // The repair read step by step off complexes built afresh: the old
    // columns carried through the keys, the longest start the reduction
    // accepts as its prefix, the rest reduced after it.
    auto old_complex = GradedComplex::build(g, c.max_dim, {}, t);
    ASSERT_TRUE(old_complex);
    for (std::uint64_t d = 1; d <= c.max_dim + 1; ++d) {
      const auto boundary = new_complex->boundaries(d, c.p);
      ASSERT_TRUE(boundary);
      const auto& after = new_complex->simplices[d];
      ChangeColumns candidates;
      for (std::uint64_t j = 0; j < after.size(); ++j) {
        const auto old = old_complex->position(d, after[j].key);
        ASSERT_TRUE(old);
        std::vector<kyven::certificate::CertificateTerm> terms;
        // Term indices are positions in the old order. Each is turned into its vertex key and
        // looked up in the new order, which may leave the terms unsorted, hence the sort after it.
        for (const auto& term : made->change_columns[d - 1][*old])
          terms.push_back(
              {*new_complex->position(d, old_complex->simplices[d][term.index].key), term.coefficient});
        std::sort(terms.begin(), terms.end());
        // A term beyond j would break the upper triangular form, so the prefix ends here. If an
        // old column combines simplices that now stand at 3 and 1, then at j = 1 its last index is
        // 3 and the loop stops.
        if (terms.back().index > j) break;
        candidates.push_back(terms);
      }
      std::uint64_t k = 0;
      // Tries prefixes of length 1, 2 and so on, each on a fresh copy. A refused prefix ends the
      // search, since a pivot repeated there is also repeated in any longer one; k is left as the
      // longest accepted length.
      for (; k < candidates.size(); ++k) {
        ChangeColumns start = candidates;
        start.truncate(k + 1);
        if (!reduction::reduce_with_prefix(*boundary, start, c.p, ~0ULL)) break;
      }
      candidates.truncate(k);
      const auto expected = reduction::reduce_with_prefix(*boundary, candidates, c.p, ~0ULL);
      ASSERT_TRUE(expected);
      EXPECT_EQ(repaired->dimensions[d - 1].reused_columns, k);
      // Equal addition counts show that the repair did the same amount of work as this reading,
      // not just that it reached the same columns.
      EXPECT_EQ(repaired->dimensions[d - 1].column_additions, expected->additions);
      EXPECT_EQ(repaired->certificate.change_columns[d - 1], expected->changes);
    }
  }
}

}  // namespace
