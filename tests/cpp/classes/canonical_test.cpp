// Canonical cocycles, bases and identities: the worked examples, the orders,
// and every identity recomputed from bytes assembled field by field.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "classes/active_graph.hpp"
#include "classes/canonical.hpp"
#include "classes/persistence.hpp"
#include "classes/provenance.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/failing_allocation.hpp"

namespace {

using kyven::bytes::ByteWriter;
using kyven::bytes::Digest;
using kyven::classes::Bar;
using kyven::classes::Cocycle;
using kyven::classes::CocycleTerm;
using kyven::classes::CriticalPair;
using kyven::classes::ExplainedDiagram;
using kyven::classes::PersistentClassSpace;
using kyven::core::model::RipsParameters;
using kyven::distances::SparseDistanceMatrix;
using kyven::testing_support::CaseName;
using kyven::testing_support::fail_each_allocation;
using namespace kyven::classes_test;
namespace canonical = kyven::classes::canonical;

using kyven::testing_support::inf;

// --- the canonical basis ---

struct BasisCase {
  std::string name;
  SparseDistanceMatrix graph;
  std::uint32_t modulus;
  std::vector<Cocycle> cocycles;
  // The basis's terms, or the failure.
  std::vector<std::vector<CocycleTerm>> basis;
  // Holds the message without its "invalid input: " prefix. An empty string means that the case
  // must succeed and that the basis field is compared.
  std::string failure;
  friend void PrintTo(const BasisCase& c, std::ostream* out) { *out << c.name; }
};

class Basis : public testing::TestWithParam<BasisCase> {};

// Terms are compared exactly, so a case fixes the edges that carry the class as well as the
// scaling. A basis that spans the right space but is written on other edges fails.
TEST_P(Basis, IsTheReducedEchelonFormOffTheForest) {
  const auto& c = GetParam();
  auto basis = canonical::canonical_space_basis(c.graph, c.modulus, c.cocycles);
  if (!c.failure.empty()) {
    // The result holds no basis on this path, so the test has to return before the dereferences
    // below.
    EXPECT_EQ(outcome(basis), "invalid input: " + c.failure);
    return;
  }
  ASSERT_TRUE(basis) << outcome(basis);
  ASSERT_EQ(basis->size(), c.basis.size());
  for (std::size_t k = 0; k < c.basis.size(); ++k) {
    EXPECT_EQ((*basis)[k].terms, c.basis[k]) << "basis cocycle " << k;
    // The basis takes its scale from the input cocycles, which must all share it. The case without
    // any cocycle never reaches front(), because its expected basis is empty and the loop does not
    // run.
    EXPECT_EQ((*basis)[k].scale, c.cocycles.front().scale);
    EXPECT_EQ((*basis)[k].modulus, c.modulus);
  }
}

// Keeps the terms exactly as given, neither sorted, reduced nor scaled, so cases can pass raw
// input such as (4,5) before (0,1). The defaults match the scale and field that the examples
// mostly use.
Cocycle cocycle(std::vector<CocycleTerm> terms, double scale = 1.0, std::uint32_t p = 5) {
  return Cocycle{std::move(terms), scale, p};
}

SparseDistanceMatrix zero_weight_cycle() {
  // Edges of length 0 are active at 0.0 and at -0.0 alike, and the two compare equal as doubles.
  // The failure expected for this graph can therefore come only from telling the signs apart, not
  // from an inactive edge.
  return graph_of(4, {{0, 1, 0.0}, {1, 2, 0.0}, {2, 3, 0.0}, {0, 3, 0.0}});
}

// Two 4-cycles, 0-1-2-3 and 4-5-6-7: two independent classes.
const SparseDistanceMatrix two_cycles =
    graph_of(8, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {4, 7, 1}});

// The 4-cycle with a diagonal that joins only after the scale.
const SparseDistanceMatrix late_diagonal =
    graph_of(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 2, 2}});

// In cycle_edge_01 the value 1 on (0,1) gives vertices 1 and 2 potential 1 and vertex 3 potential
// 0, so (2,3) receives 0 + 1 - 0 = 1. In cycle_edge_03 vertex 3 has potential 1, (2,3) receives -1
// = 4 mod 5, and scaling by 4 makes it 1. In cycle_coboundary (2,3) receives 4 + 1 = 0 mod 5 and
// nothing is left. In dependent the second cocycle becomes 2 on (2,3), a multiple of the first.
INSTANTIATE_TEST_SUITE_P(
    Examples, Basis,
    testing::Values(
        // Active order (0,1), (0,3), (1,2), (2,3); the forest takes the first three.
        BasisCase{"cycle_edge_01", cycle(4), 5, {cocycle({{0, 1, 1}})}, {{{2, 3, 1}}}, ""},
        BasisCase{"cycle_edge_03", cycle(4), 5, {cocycle({{0, 3, 1}})}, {{{2, 3, 1}}}, ""},
        BasisCase{"cycle_scaled", cycle(4), 5, {cocycle({{0, 1, 3}})}, {{{2, 3, 1}}}, ""},
        BasisCase{"cycle_coboundary", cycle(4), 5, {cocycle({{0, 1, 1}, {2, 3, 4}})}, {},
                  "class-space basis contains a coboundary"},
        BasisCase{"two_copies", cycle(4), 5, {cocycle({{0, 1, 1}}), cocycle({{0, 1, 1}})}, {},
                  "class-space basis contains a coboundary"},
        BasisCase{"dependent", cycle(4), 5, {cocycle({{0, 1, 1}}), cocycle({{1, 2, 2}})}, {},
                  "class-space basis contains a coboundary"},
        BasisCase{"other_scale", cycle(4), 5, {cocycle({{0, 1, 1}}), cocycle({{0, 1, 1}}, 1.5)}, {},
                  "class-space cocycles do not share a field and scale"},
        BasisCase{"other_modulus", cycle(4), 5, {cocycle({{0, 1, 1}}), cocycle({{0, 1, 1}}, 1.0, 3)},
                  {}, "class-space cocycles do not share a field and scale"},
        BasisCase{"first_modulus", cycle(4), 5, {cocycle({{0, 1, 1}}, 1.0, 3)}, {},
                  "class-space cocycles do not share a field and scale"},
        BasisCase{"scale_sign", zero_weight_cycle(), 5,
                  {cocycle({{0, 1, 1}}, 0.0), cocycle({{1, 2, 1}}, -0.0)}, {},
                  "class-space cocycles do not share a field and scale"},
        BasisCase{"none", cycle(4), 5, {}, {}, ""},
        BasisCase{"modulus_0", cycle(4), 0, {cocycle({{0, 1, 1}}, 1.0, 0)}, {},
                  "modulus must be a prime below 32768, got 0"},
        BasisCase{"z2", two_cycles, 2, {cocycle({{0, 1, 1}}, 1.0, 2), cocycle({{4, 5, 1}, {0, 1, 1}}, 1.0, 2)},
                  {{{2, 3, 1}}, {{6, 7, 1}}}, ""},
        // The same space in either order, or with one cocycle replaced by
        // the sum of both.
        BasisCase{"pair", two_cycles, 5, {cocycle({{0, 1, 1}}), cocycle({{4, 5, 1}})},
                  {{{2, 3, 1}}, {{6, 7, 1}}}, ""},
        BasisCase{"pair_swapped", two_cycles, 5, {cocycle({{4, 5, 1}}), cocycle({{0, 1, 1}})},
                  {{{2, 3, 1}}, {{6, 7, 1}}}, ""},
        BasisCase{"pair_summed", two_cycles, 5, {cocycle({{0, 1, 1}, {4, 5, 1}}), cocycle({{4, 5, 3}})},
                  {{{2, 3, 1}}, {{6, 7, 1}}}, ""},
        // Terms on inactive edges are not read.
        BasisCase{"inactive_term", late_diagonal, 5, {cocycle({{0, 1, 1}, {0, 2, 4}})},
                  {{{2, 3, 1}}}, ""}),
    CaseName());

// --- values off the forest on larger graphs, against the definition ---

namespace off_forest {

// Where a cocycle's terms lie in the breadth-first forest: a leaf's forest
// edge (its potential reaches one vertex), the forest edge of the root's
// first child (it reaches a large subtree), or edges off the forest only; a
// coboundary of values on a few vertices or on half of them.
enum class Shape { Leaf, NearRoot, OffForest, FewCoboundary, WideCoboundary };

struct OffForestCase {
  std::string name;
  std::uint64_t seed;
  std::uint64_t n;
  double density;
  std::uint32_t modulus;
  Shape shape;
  friend void PrintTo(const OffForestCase& c, std::ostream* out) { *out << c.name; }
};

class OffForest : public testing::TestWithParam<OffForestCase> {};

// The active graph at `scale` as sorted rows, and its breadth-first forest:
// roots in increasing order, neighbours in increasing order.
struct Reference {
  // Symmetric adjacency: an active edge appears in the rows of both its ends, so loops over edges
  // must skip one of the two.
  std::vector<std::vector<std::uint64_t>> rows;
  // The value graph.n means not yet reached. Once the constructor is done no vertex has it, and a
  // root is recognised by being its own parent.
  std::vector<std::uint64_t> parent;
  // Vertices in the order they were visited. A parent stands before its children, which reduced()
  // relies on when it sums along the paths.
  std::vector<std::uint64_t> order;

  Reference(const SparseDistanceMatrix& graph, double scale) : rows(graph.n), parent(graph.n, graph.n) {
    for (const auto& e : graph.edges()) {
      // An edge exactly as long as the scale is active, which matters because the distances are
      // tied.
      if (e.d <= scale) {
        rows[e.i].push_back(e.j);
        rows[e.j].push_back(e.i);
      }
    }
    // Row order decides which neighbour claims a vertex first. Another order could give a
    // different forest, with other edges off it, and the expected terms would no longer match.
    for (auto& row : rows) std::sort(row.begin(), row.end());
    for (std::uint64_t root = 0; root < graph.n; ++root) {
      if (parent[root] != graph.n) continue;
      parent[root] = root;
      // The visiting order doubles as the queue. Starting at its present end keeps the vertices of
      // earlier components from being scanned again.
      std::size_t front = order.size();
      order.push_back(root);
      while (front < order.size()) {
        const std::uint64_t w = order[front++];
        for (const std::uint64_t x : rows[w]) {
          if (parent[x] == graph.n) {
            parent[x] = w;
            order.push_back(x);
          }
        }
      }
    }
  }

  // A leaf has a forest edge above it and none below. The last line rejects roots, isolated
  // vertices included, since they have no edge to a parent.
  bool leaf(std::uint64_t v) const {
    for (std::uint64_t x = 0; x < parent.size(); ++x) {
      if (x != v && parent[x] == v) return false;
    }
    return parent[v] != v;
  }

  // The cocycle's values on every active edge minus the coboundary of its
  // sums along the forest paths from the roots, nonzero ones only.
  std::vector<CocycleTerm> reduced(const std::vector<CocycleTerm>& terms, std::uint64_t p) const {
    // Reads the cocycle along a direction. Terms are stored from the lower to the higher vertex,
    // so the opposite direction is negated: 2 on (0,1) mod 5 reads as 2 from 0 to 1 and as 3 from
    // 1 to 0. The outer remainder keeps a zero at 0 instead of p, and an edge without a term reads
    // as 0.
    const auto at = [&](std::uint64_t a, std::uint64_t b) -> std::uint64_t {
      for (const auto& t : terms) {
        if (t.u == std::min(a, b) && t.v == std::max(a, b)) {
          return a < b ? t.coefficient % p : (p - t.coefficient % p) % p;
        }
      }
      return 0;
    };
    std::vector<std::uint64_t> potential(parent.size(), 0);
    for (const std::uint64_t v : order) {
      // Roots keep potential 0. The parent's sum is already final here because the parent comes
      // earlier in the order.
      if (parent[v] != v) potential[v] = (potential[parent[v]] + at(parent[v], v)) % p;
    }
    std::vector<CocycleTerm> out;
    for (std::uint64_t i = 0; i < rows.size(); ++i) {
      for (const std::uint64_t j : rows[i]) {
        if (j < i) continue;
        // On a forest edge the difference of potentials cancels the value exactly, so whatever
        // survives lies off the forest. Adding p before the subtraction keeps the unsigned
        // arithmetic from wrapping below zero. Since i rises and the rows are sorted, the output
        // is already in edge order.
        const std::uint64_t value = (at(i, j) + potential[i] + p - potential[j]) % p;
        if (value != 0) out.push_back({i, j, static_cast<std::uint32_t>(value)});
      }
    }
    return out;
  }
};

// Builds one cocycle of the requested shape, reduces it with the plain reference and scales the
// leading term to 1. The basis returned for that single cocycle must then have exactly these
// terms.
TEST_P(OffForest, AreTheCocycleMinusItsForestPotentials) {
  const auto& c = GetParam();
  const SparseDistanceMatrix graph = graph_of(c.n, random_triplets(c.seed, c.n, 4, c.density));
  const double scale = 3.0;
  const Reference reference(graph, scale);
  const std::uint64_t p = c.modulus;
  // A separate seed for the choice of terms keeps those draws apart from the ones that made the
  // graph, while the case stays repeatable.
  std::mt19937_64 random(c.seed + 1);
  // Each active edge goes into exactly one of the two lists: forest if either end is the parent of
  // the other, otherwise the second list. Both lists come out sorted by their ends.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> forest_edges;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> other_edges;
  for (std::uint64_t i = 0; i < c.n; ++i) {
    for (const std::uint64_t j : reference.rows[i]) {
      if (j < i) continue;
      (reference.parent[j] == i || reference.parent[i] == j ? forest_edges : other_edges)
          .push_back({i, j});
    }
  }
  std::vector<CocycleTerm> terms;
  const auto add = [&](std::pair<std::uint64_t, std::uint64_t> edge, std::uint64_t value) {
    // Values that vanish mod p are dropped, so the cocycle under test has no zero coefficients.
    if (value % p != 0) terms.push_back({edge.first, edge.second, static_cast<std::uint32_t>(value % p)});
  };
  // Draws from 1 to p - 1, never 0. Over Z/2 the remainder is taken by 1, so the result is always
  // 1.
  const auto coefficient = [&] { return 1 + random() % (p - 1); };
  // Off the forest, one or two other edges keep the cocycle from being a
  // coboundary.
  for (int k = 0; k < 2; ++k) add(other_edges[random() % other_edges.size()], coefficient());
  if (c.shape == Shape::Leaf) {
    for (const auto& edge : forest_edges) {
      // The end farther from the root. Either end may have the higher number, so the parent array
      // has to decide.
      const std::uint64_t lower = reference.parent[edge.second] == edge.first ? edge.second : edge.first;
      if (reference.leaf(lower)) {
        add(edge, coefficient());
        // One leaf edge is enough; the loop stops at the first in edge order.
        break;
      }
    }
  } else if (c.shape == Shape::NearRoot) {
    // The first vertex with an edge is a root; its first neighbour is its
    // first child.
    std::uint64_t root = 0;
    while (reference.rows[root].empty()) ++root;
    // All vertices below this root have no active edge, so its first neighbour has a higher number
    // and the pair is already in stored order.
    add({root, reference.rows[root].front()}, coefficient());
  } else if (c.shape != Shape::OffForest) {
    // The off-forest terms added above would spoil a coboundary, so this shape starts again from
    // nothing.
    terms.clear();
    std::vector<std::uint64_t> f(c.n, 0);
    const std::uint64_t count = c.shape == Shape::FewCoboundary ? 2 : c.n / 2;
    // Draws may hit the same vertex twice, so count is an upper limit on the vertices with a
    // nonzero value.
    for (std::uint64_t k = 0; k < count; ++k) f[random() % c.n] = coefficient();
    for (const auto& list : {forest_edges, other_edges}) {
      // The coboundary gives an edge the value at its higher end minus the value at its lower end.
      // With f = 1 at the lower end, f = 3 at the higher and p = 5 this is 3 + 5 - 1 = 7, stored
      // as 2. Both lists are walked because the values must cover all active edges.
      for (const auto& edge : list) add(edge, f[edge.second] + p - f[edge.first]);
    }
  }
  // The two random off-forest draws can pick the same edge. Sorting brings such terms together,
  // since unique removes only neighbours, and one term per edge remains.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end(),
                          [](const CocycleTerm& a, const CocycleTerm& b) { return a.u == b.u && a.v == b.v; }),
              terms.end());
  ASSERT_FALSE(terms.empty());

  std::vector<CocycleTerm> expected = reference.reduced(terms, p);
  const std::vector<Cocycle> cocycles{cocycle(terms, scale, c.modulus)};
  auto basis = canonical::canonical_space_basis(graph, c.modulus, cocycles);
  // The branch follows the reference's result and not the shape: an empty reduction means the
  // cocycle is a coboundary, whichever way it was made.
  if (expected.empty()) {
    EXPECT_EQ(outcome(basis), "invalid input: class-space basis contains a coboundary");
    return;
  }
  // Trial search for the inverse. It ends because p is prime and the leading value is not 0 mod p.
  // For 2 mod 5 the products are 2, 4, 6, so the inverse is 3, and a later coefficient 4 becomes
  // 12 mod 5 = 2.
  std::uint64_t inverse = 1;
  while (inverse * expected.front().coefficient % p != 1) ++inverse;
  for (auto& term : expected) term.coefficient = static_cast<std::uint32_t>(term.coefficient * inverse % p);
  ASSERT_TRUE(basis) << outcome(basis);
  ASSERT_EQ(basis->size(), 1u);
  EXPECT_EQ(basis->front().terms, expected);
}

INSTANTIATE_TEST_SUITE_P(
    RandomGraphs, OffForest,
    testing::Values(OffForestCase{"leaf_z5", 11, 300, 0.03, 5, Shape::Leaf},
                    OffForestCase{"leaf_z2", 12, 300, 0.03, 2, Shape::Leaf},
                    OffForestCase{"near_root_z5", 13, 300, 0.03, 5, Shape::NearRoot},
                    OffForestCase{"near_root_z3", 14, 120, 0.08, 3, Shape::NearRoot},
                    OffForestCase{"off_forest_z7", 15, 300, 0.03, 7, Shape::OffForest},
                    OffForestCase{"few_coboundary_z5", 16, 300, 0.03, 5, Shape::FewCoboundary},
                    OffForestCase{"wide_coboundary_z5", 17, 300, 0.03, 5, Shape::WideCoboundary},
                    // Several components: the forest has a root in each.
                    OffForestCase{"sparse_leaf_z5", 18, 300, 0.006, 5, Shape::Leaf},
                    OffForestCase{"sparse_near_root_z2", 19, 300, 0.006, 2, Shape::NearRoot}),
    CaseName());

}  // namespace off_forest

// --- failures of canonical_spaces: the first class in the given order
// decides, then the first group ---

std::uint64_t edge_index(std::uint64_t u, std::uint64_t v) { return v * (v - 1) / 2 + u; }

// Names an edge by its ends so that cases stay readable. The diameter is given by hand and not
// looked up, which lets a case put a term on an edge the graph lacks.
struct RawTerm {
  std::uint64_t u;
  std::uint64_t v;
  std::uint64_t coefficient;
  double diameter;
};

// Needs at least one term with u < v, since the first term also supplies the birth simplex. Edges
// are numbered by their higher end first: (0,1), (0,2), (1,2), (0,3) are 0, 1, 2, 3, and (2,3) is
// 3 * 2 / 2 + 2 = 5. The bar never dies, so classes with equal birth share a bar.
kyven::engine::RawH1Class raw_class(double scale, std::vector<RawTerm> terms, double birth = 1.0) {
  kyven::engine::RawH1Class raw;
  raw.bar = Bar{1, birth, inf};
  raw.scale = scale;
  raw.birth_simplex = {birth, edge_index(terms.front().u, terms.front().v)};
  for (const auto& t : terms) raw.terms.push_back({t.diameter, edge_index(t.u, t.v), t.coefficient});
  return raw;
}

// 4-cycles 0-1-2-3 at 1 and 4-5-6-7 at 2.
const SparseDistanceMatrix two_levels =
    graph_of(8, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {4, 5, 2}, {5, 6, 2}, {6, 7, 2}, {4, 7, 2}});

struct SpacesFailureCase {
  std::string name;
  std::vector<kyven::engine::RawH1Class> raw;
  std::string expected;
  // Comes last with a default so that a case names the field only when it is the point of the
  // test.
  std::uint32_t modulus = 5;
  friend void PrintTo(const SpacesFailureCase& c, std::ostream* out) { *out << c.name; }
};

class SpacesFailure : public testing::TestWithParam<SpacesFailureCase> {};

TEST_P(SpacesFailure, FirstInGivenOrderDecides) {
  auto spaces = canonical::canonical_spaces(two_levels, GetParam().modulus, GetParam().raw);
  EXPECT_EQ(outcome(spaces), "invalid input: " + GetParam().expected);
}

// A coboundary at scale 2, a term on a missing edge at scale 1, a
// representative with nothing at or below its scale, and a valid class.
const auto coboundary_at_2 = raw_class(2.0, {{4, 5, 1, 2.0}, {6, 7, 4, 2.0}}, 2.0);
const auto absent_at_1 = raw_class(1.0, {{0, 1, 1, 1.0}, {0, 2, 1, 1.0}});
const auto empty_at_half = raw_class(0.5, {{0, 1, 1, 1.0}});
// The term on (4,5) has diameter 2, above the class's scale 1. The class is valid only because
// that term is left out.
const auto valid_at_1 = raw_class(1.0, {{0, 1, 1, 1.0}, {4, 5, 1, 2.0}});

// In the first two cases the same two classes trade places and the message changes with them, so
// the order given decides and not the scale. With a NaN scale the test diameter <= scale is false
// for any term, so the representative counts as empty. In repeated_class each copy is valid alone,
// but the second reduces to nothing against the first.
INSTANTIATE_TEST_SUITE_P(
    Orders, SpacesFailure,
    testing::Values(
        SpacesFailureCase{"larger_scale_first", {coboundary_at_2, absent_at_1},
                          "cocycle is a vertex coboundary at its scale"},
        SpacesFailureCase{"smaller_scale_first", {absent_at_1, coboundary_at_2},
                          "cocycle term (0, 2) is absent at scale 1"},
        SpacesFailureCase{"empty_after_invalid", {valid_at_1, absent_at_1, empty_at_half},
                          "cocycle term (0, 2) is absent at scale 1"},
        SpacesFailureCase{"empty_before_invalid", {empty_at_half, coboundary_at_2},
                          "H1 reduction produced an empty representative"},
        SpacesFailureCase{"nan_scale", {valid_at_1, raw_class(std::numeric_limits<double>::quiet_NaN(), {{0, 1, 1, 1.0}})},
                          "H1 reduction produced an empty representative"},
        SpacesFailureCase{"modulus_0", {valid_at_1}, "modulus must be a prime below 32768, got 0", 0},
        // Two bars of one group with the same class.
        SpacesFailureCase{"repeated_class", {valid_at_1, valid_at_1},
                          "class-space basis contains a coboundary"}),
    CaseName());

// Memory running out at any allocation of the class work (the per-edge sums
// among them) ends it with std::bad_alloc and leaves nothing broken behind;
// with memory enough the spaces are the same.
TEST(CanonicalSpaces, RunningOutOfMemoryEndsTheWorkCleanly) {
  // Terms summed on one edge, and enough edges for the sums to grow.
  const std::vector<kyven::engine::RawH1Class> raw{
      raw_class(1.0,
                {{0, 1, 1, 1.0}, {1, 2, 1, 1.0}, {2, 3, 1, 1.0}, {0, 3, 1, 1.0}, {0, 1, 2, 1.0}}),
      raw_class(2.0, {{4, 5, 1, 2.0}, {5, 6, 1, 2.0}, {6, 7, 1, 2.0}}, 2.0)};
  // Computed before any allocation is made to fail, so it is the undisturbed answer for the
  // comparison at the end. On the first cycle the two terms on (0,1) sum to 1 + 2 = 3.
  const auto expected = canonical::canonical_spaces(two_levels, 5, raw);
  ASSERT_TRUE(expected) << outcome(expected);
  // The classes differ in birth, 1 and 2, so they cannot share a space.
  ASSERT_EQ(expected->size(), 2u);
  // Stays empty until a call returns normally, so a run that ended in an exception is told apart
  // from one that returned a failure.
  std::optional<decltype(canonical::canonical_spaces(two_levels, 5, raw))> spaces;
  const std::uint64_t allocations =
      fail_each_allocation([&] { spaces = canonical::canonical_spaces(two_levels, 5, raw); });
  // Guards against a vacuous pass: if hardly any allocation were met, the failure paths would not
  // have been exercised.
  EXPECT_GT(allocations, 3u);
  // Checks both layers, that a call returned and that its result is a success, before the double
  // dereference in the next line.
  ASSERT_TRUE(spaces && *spaces);
  EXPECT_EQ(**spaces, *expected);
}

// --- normalize_map ---

struct NormalizeCase {
  std::string name;
  // Sums per edge as they were accumulated: they may exceed the modulus, be multiples of it, and
  // come in any order.
  canonical::EdgeSums sums;
  std::uint32_t modulus;
  // Empty means that the call must fail, either on the modulus or because no term is left.
  std::vector<CocycleTerm> expected;
  friend void PrintTo(const NormalizeCase& c, std::ostream* out) { *out << c.name; }
};

class Normalize : public testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, ReducesSortsAndScales) {
  auto terms = canonical::normalize_map(GetParam().sums, GetParam().modulus);
  // This branch has to come first. The case with modulus 0 also has no expected terms and would
  // otherwise be held to the message for an empty representative.
  if (GetParam().modulus == 0) {
    EXPECT_EQ(outcome(terms), "invalid input: modulus must be a prime below 32768, got 0");
  } else if (GetParam().expected.empty()) {
    EXPECT_EQ(outcome(terms), "invalid input: H1 reduction produced an empty representative");
  } else {
    ASSERT_TRUE(terms) << outcome(terms);
    EXPECT_EQ(*terms, GetParam().expected);
  }
}

// In sums_reduced 7, 10 and 12 become 2, 0 and 2 mod 5. The zero is dropped and both others are
// multiplied by 3, the inverse of 2, giving 1. In z2 the sums 3, 2 and 1 become 1, 0 and 1, and
// (0,9) sorts ahead of (4,5).
INSTANTIATE_TEST_SUITE_P(
    Examples, Normalize,
    testing::Values(
        // 2 is inverted by 3, and 4 * 3 mod 5 = 2.
        NormalizeCase{"z5", {{{2, 3}, 4}, {{0, 1}, 2}}, 5, {{0, 1, 1}, {2, 3, 2}}},
        NormalizeCase{"sums_reduced", {{{0, 1}, 7}, {{1, 2}, 10}, {{0, 3}, 12}}, 5, {{0, 1, 1}, {0, 3, 1}}},
        NormalizeCase{"z2", {{{4, 5}, 3}, {{1, 2}, 2}, {{0, 9}, 1}}, 2, {{0, 9, 1}, {4, 5, 1}}},
        NormalizeCase{"all_zero", {{{0, 1}, 5}, {{1, 2}, 0}}, 5, {}},
        NormalizeCase{"empty", {}, 3, {}},
        NormalizeCase{"modulus_0", {{{0, 1}, 1}}, 0, {}}),
    CaseName());

// --- orders ---

CriticalPair pair(std::vector<std::uint64_t> birth, std::optional<std::vector<std::uint64_t>> death,
                  double birth_value = 1.0, double death_value = 2.0) {
  // The death value is kept even when there are no death vertices. That does no harm here because
  // the order under test ignores both values.
  return CriticalPair{std::move(birth), birth_value, std::move(death), death_value};
}

struct PairOrderCase {
  std::string name;
  CriticalPair a;
  CriticalPair b;
  std::strong_ordering expected;
  friend void PrintTo(const PairOrderCase& c, std::ostream* out) { *out << c.name; }
};

class PairOrder : public testing::TestWithParam<PairOrderCase> {};

TEST_P(PairOrder, ComparesVerticesOnly) {
  EXPECT_EQ(canonical::critical_pair_order(GetParam().a, GetParam().b), GetParam().expected);
  // Antisymmetric.
  EXPECT_EQ(canonical::critical_pair_order(GetParam().b, GetParam().a), 0 <=> GetParam().expected);
}

// In birth_first the vertices 0 and 1 already differ, so the missing death is never consulted,
// although it would rank that pair last. In prefix_first the shorter birth {1} sorts before {1, 2}
// for the same reason, again ahead of a pair that does have a death.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairOrder,
    testing::Values(
        PairOrderCase{"birth_first", pair({0, 5}, std::nullopt), pair({1, 2}, {{0, 1, 2}}),
                      std::strong_ordering::less},
        PairOrderCase{"death_before_none", pair({1, 2}, {{0, 1, 2}}), pair({1, 2}, std::nullopt),
                      std::strong_ordering::less},
        PairOrderCase{"both_none", pair({1, 2}, std::nullopt), pair({1, 2}, std::nullopt),
                      std::strong_ordering::equal},
        PairOrderCase{"death_vertices", pair({1, 2}, {{0, 2, 3}}), pair({1, 2}, {{1, 2, 3}}),
                      std::strong_ordering::less},
        PairOrderCase{"prefix_first", pair({1}, std::nullopt), pair({1, 2}, {{0, 1, 2}}),
                      std::strong_ordering::less},
        PairOrderCase{"values_ignored", pair({1, 2}, {{0, 1, 2}}, 9.0, 9.0),
                      pair({1, 2}, {{0, 1, 2}}, 1.0, 3.0), std::strong_ordering::equal}),
    CaseName());

// Sets just the fields that space_order is expected to read, plus the dimension. Classes and
// critical pairs are not filled in.
PersistentClassSpace space(double birth, double death, std::uint8_t first_id_byte) {
  PersistentClassSpace s;
  s.bar = Bar{1, birth, death};
  s.id.bytes[0] = first_id_byte;
  return s;
}

TEST(SpaceOrder, BirthDeathThenIdBytes) {
  // The ids are chosen to point the other way, 9 against 1, so the result shows that death is
  // compared before the id and that an infinite death comes last.
  EXPECT_TRUE(canonical::space_order(space(0.5, 2.0, 9), space(0.5, inf, 1)) < 0);
  // Here both the death and the id would put the first space last, and the smaller birth still
  // wins.
  EXPECT_TRUE(canonical::space_order(space(0.25, inf, 9), space(0.5, 1.0, 1)) < 0);
  // Bytes compare as unsigned values. Read as signed, 0xff would be -1 and sort before 0x0a.
  EXPECT_TRUE(canonical::space_order(space(0.5, 2.0, 0x0a), space(0.5, 2.0, 0xff)) < 0);
  EXPECT_TRUE(canonical::space_order(space(0.5, 2.0, 3), space(0.5, 2.0, 3)) == 0);
  // The dimension takes no part.
  PersistentClassSpace other = space(0.5, 2.0, 3);
  other.bar.dim = 2;
  EXPECT_TRUE(canonical::space_order(space(0.5, 2.0, 3), other) == 0);
}

// --- identities from bytes ---

std::vector<std::uint8_t> tag(const std::string& text) { return {text.begin(), text.end()}; }

void put_terms(ByteWriter& w, const std::vector<CocycleTerm>& terms) {
  // Writes no count of its own. A caller that puts more data after the terms has to write the
  // number first, as the group identity does; the class identity ends with its terms.
  for (const auto& t : terms) w.u64(t.u).u64(t.v).u32(t.coefficient);
}

// Repeats the byte layout by hand, so a change of field, width or order in group_id shows up here.
// The cocycles are hashed in basis order, hence the same space with its basis permuted would get
// another id. That is why the basis has to be canonical before it is hashed.
Digest expected_group_id(const Bar& bar, std::uint32_t p, const std::vector<Cocycle>& basis) {
  ByteWriter w;
  w.raw(tag("kyven-h1-class-space-v1")).u64(bar.dim).f64(bar.birth).f64(bar.death).u32(p).u64(basis.size());
  for (const auto& c : basis) {
    w.f64(c.scale).u64(c.terms.size());
    put_terms(w, c.terms);
  }
  return kyven::bytes::sha256(w.bytes());
}

// The group's digest is part of the input, so the group must be identified first, and any change
// to its bar or basis changes the ids of its classes too. The index and the cocycle tell the
// classes of one group apart.
Digest expected_class_id(const Digest& group, std::uint64_t index, const Cocycle& c) {
  ByteWriter w;
  w.raw(tag("kyven-h1-basis-class-v1")).digest(group).u64(index).f64(c.scale);
  put_terms(w, c.terms);
  return kyven::bytes::sha256(w.bytes());
}

// Covers the active part of the graph only: an edge longer than the scale can change without
// touching the digest. The vertex count is hashed as well, so isolated vertices still matter.
// Edges enter in the order in which edges() yields them.
Digest expected_source_digest(const SparseDistanceMatrix& graph, double scale) {
  std::vector<kyven::distances::Triplet> active;
  for (const auto& t : graph.edges()) {
    if (t.d <= scale) active.push_back(t);
  }
  ByteWriter w;
  w.raw(tag("kyven-persistent-class-source-v1")).u64(graph.n).f64(scale).u64(active.size());
  for (const auto& t : active) w.u64(t.i).u64(t.j).f64(t.d);
  return kyven::bytes::sha256(w.bytes());
}

// Every identity of an explained diagram, recomputed from its own fields.
void expect_identities(const SparseDistanceMatrix& graph, const ExplainedDiagram& explained) {
  for (const auto& s : explained.spaces) {
    std::vector<Cocycle> basis;
    // Collected in stored order, because the group's hash depends on it.
    for (const auto& c : s.classes) basis.push_back(c.cocycle);
    const std::uint32_t p = s.classes.front().cocycle.modulus;
    EXPECT_EQ(s.id, expected_group_id(s.bar, p, basis));
    // The library's own function must agree as well, which ties the stored id, the hand-made bytes
    // and group_id together.
    EXPECT_EQ(s.id, canonical::group_id(s.bar, p, basis));
    for (std::uint64_t i = 0; i < s.classes.size(); ++i) {
      const auto& c = s.classes[i];
      EXPECT_EQ(c.index, i);
      EXPECT_EQ(c.group_id, s.id);
      EXPECT_EQ(c.id, expected_class_id(s.id, i, c.cocycle));
      // Stops here if provenance is missing, since the next lines dereference it. Inside a helper
      // this leaves only the helper, and the calling test goes on.
      ASSERT_TRUE(c.provenance);
      EXPECT_EQ(c.provenance->class_digest, c.id);
      EXPECT_EQ(c.provenance->active_graph_digest, expected_source_digest(graph, c.cocycle.scale));
      EXPECT_TRUE(c.validate_provenance(graph)) << outcome(c.validate_provenance(graph));
    }
  }
}

TEST(Identity, SourceDigestWithoutActiveEdges) {
  const auto graph = cycle(4);
  EXPECT_EQ(kyven::classes::provenance::source_graph_digest(graph, 0.5),
            expected_source_digest(graph, 0.5));
  // Spelled out with literal values, so this check does not rest on the helper above. With no
  // active edge the digest still covers the tag, 4 vertices, the scale and a count of 0.
  ByteWriter w;
  w.raw(tag("kyven-persistent-class-source-v1")).u64(4).f64(0.5).u64(0);
  EXPECT_EQ(kyven::classes::provenance::source_graph_digest(graph, 0.5), kyven::bytes::sha256(w.bytes()));
}

// One active graph grown, shrunk and grown past its room through a run of
// scales gives at each the source digest of the graph at that scale.
struct GrowingCase {
  std::string name;
  std::uint64_t seed;
  std::uint64_t n;
  double density;
  // The scale the rows have room for, then the scales in turn.
  double largest;
  std::vector<double> scales;
  friend void PrintTo(const GrowingCase& c, std::ostream* out) { *out << c.name; }
};

class GrowingDigest : public testing::TestWithParam<GrowingCase> {};

TEST_P(GrowingDigest, IsTheSourceDigestAtEachScale) {
  const auto& c = GetParam();
  const SparseDistanceMatrix graph = graph_of(c.n, random_triplets(c.seed, c.n, 6, c.density));
  const kyven::classes::ScaleIndex index(graph);
  // One object serves all scales of a case. Each digest then depends on the state left by the
  // scales before it, which a fresh graph per scale would not test.
  kyven::classes::ActiveGraph active(index, c.largest);
  for (const double scale : c.scales) {
    // Despite its name this call also receives smaller scales, as in the case that goes from 5 to
    // 2, and it must then drop edges.
    active.grow_to(scale);
    // Taking the digest at each step is part of the test, since a later digest may build on what
    // an earlier one has read.
    EXPECT_EQ(active.digest(), expected_source_digest(graph, scale)) << "at scale " << scale;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, GrowingDigest,
    testing::Values(
        // Whole levels of tied edges join at once, from the first to the last.
        GrowingCase{"rising", 21, 40, 0.3, 6.0, {0.5, 1.0, 2.0, 3.5, 4.0, 5.0, 6.0}},
        // Edges join within the rows and at both of their ends.
        GrowingCase{"one_level_at_a_time", 22, 60, 0.2, 6.0, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}},
        GrowingCase{"same_scale_again", 23, 30, 0.4, 6.0, {2.0, 2.0, 3.0, 3.0}},
        // Fewer edges than the last digest read: the graph starts over.
        GrowingCase{"shrinking", 24, 40, 0.3, 6.0, {5.0, 2.0, 3.0, 1.0, 6.0}},
        // Past the room the rows were made with.
        GrowingCase{"past_the_room", 25, 40, 0.3, 2.0, {1.0, 2.0, 4.0, 6.0}},
        GrowingCase{"no_edge_then_all", 26, 25, 0.5, 6.0, {0.5, 6.0, 0.5}},
        GrowingCase{"sparse", 27, 80, 0.03, 6.0, {1.0, 3.0, 6.0}}),
    CaseName());

TEST(Identity, ScaleAndDeathEnterTheIds) {
  const Cocycle a{{{0, 1, 1}}, 1.0, 3};
  const Cocycle b{{{0, 1, 1}}, 1.5, 3};
  const auto group = canonical::group_id(Bar{1, 0.5, 2.0}, 3, std::vector<Cocycle>{a});
  // The cocycles a and b differ in scale alone and are given the same group and index, so a
  // difference in the ids can come only from the scale.
  EXPECT_NE(canonical::basis_class_id(group, 0, a), canonical::basis_class_id(group, 0, b));
  // The bars share dimension and birth, and only the death moves from 2 to 3.
  EXPECT_NE(canonical::group_id(Bar{1, 0.5, 2.0}, 3, std::vector<Cocycle>{a}),
            canonical::group_id(Bar{1, 0.5, 3.0}, 3, std::vector<Cocycle>{a}));
  Digest shown;
  shown.bytes[0] = 0x0a;
  shown.bytes[1] = 0xff;
  // Two digits per byte in lower case, with the leading zero kept: 0x0a must print as 0a. Only the
  // two bytes set above are looked at.
  EXPECT_EQ(kyven::bytes::to_hex(shown).substr(0, 4), "0aff");
}

// Graphs with tied distances and classes of every multiplicity.
struct IdentityCase {
  std::string name;
  std::uint64_t n;
  std::uint64_t seed;
  std::uint32_t modulus;
  std::uint64_t max_dim;
  friend void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }
};

class Identities : public testing::TestWithParam<IdentityCase> {};

// The first run is checked against recomputed identities, then serves as the reference for runs
// with more threads and for a shuffled reduction.
TEST_P(Identities, RecomputedAndIndependentOfThreadsAndOrder) {
  const auto& c = GetParam();
  const auto graph = graph_of(c.n, random_triplets(c.seed, c.n, 4, 0.35));
  RipsParameters parameters;
  parameters.max_dim = c.max_dim;
  parameters.modulus = c.modulus;
  auto one = kyven::classes::persistence::rips_persistence_with_classes_sparse(graph, parameters);
  ASSERT_TRUE(one) << outcome(one);
  // Without a space the loops of expect_identities would not run and the later comparisons would
  // match empty lists.
  ASSERT_FALSE(one->spaces.empty());
  expect_identities(graph, *one);
  for (std::uint64_t threads : {2, 8}) {
    parameters.threads = threads;
    auto many = kyven::classes::persistence::rips_persistence_with_classes_sparse(graph, parameters);
    ASSERT_TRUE(many) << outcome(many);
    // Compares the whole explained diagram, so bars, spaces, cocycles and ids must not depend on
    // how the work was split.
    EXPECT_EQ(*many, *one) << threads << " threads";
  }
  // The raw classes in another order give the same spaces.
  parameters.threads = 1;
  kyven::core::pool::CallPool pool(1);
  auto reduction = kyven::classes::persistence::reduce_with_h1_classes(graph, parameters, pool);
  ASSERT_TRUE(reduction);
  // A copy, so that the order can be changed without touching the reduction.
  auto raw = reduction->raw;
  std::reverse(raw.begin(), raw.end());
  // Seeded from the case, so a failing order comes back on the next run.
  std::shuffle(raw.begin(), raw.end(), std::mt19937_64(c.seed));
  auto shuffled = canonical::canonical_spaces(graph, c.modulus, raw);
  ASSERT_TRUE(shuffled) << outcome(shuffled);
  // Spaces, basis order and ids must come from the set of raw classes alone. If the order of
  // arrival leaked into the choice of basis, the hashes would differ here.
  EXPECT_EQ(*shuffled, one->spaces);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, Identities,
    testing::Values(IdentityCase{"z2_dim1", 40, 1, 2, 1}, IdentityCase{"z3_dim2", 36, 2, 3, 2},
                    IdentityCase{"z5_dim2", 36, 3, 5, 2}, IdentityCase{"z2_dim2", 44, 4, 2, 2}),
    CaseName());

}  // namespace
