#pragma once

// Checks of explained classes against first principles: dense linear algebra
// over Z/p on the clique complexes of a graph at a class's scale, birth and
// death.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "classes/canonical.hpp"
#include "classes/model.hpp"
#include "classes/validation.hpp"
#include "distances/sparse.hpp"
#include "support/dense_zp.hpp"

namespace kyven::classes_test::brute_force {

using classes::Cocycle;
using classes::PersistentClassSpace;
using distances::SparseDistanceMatrix;
namespace zp = testing_support::dense_zp;

// The clique complex of the edges within t.
inline zp::CliqueComplex complex_at(const SparseDistanceMatrix& graph, double t) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (const auto& e : graph.edges()) {
    if (e.d <= t) edges.insert({e.i, e.j});
  }
  return zp::CliqueComplex::of(graph.n, edges, 2);
}

// The edges of a complex and an edge's position among them.
inline std::size_t edge_count(const zp::CliqueComplex& complex) { return complex.count(1); }
inline std::size_t edge_position(const zp::CliqueComplex& complex, std::uint64_t u, std::uint64_t v) {
  return complex.index(1, {u, v});
}

// A cocycle as a vector over the complex's edges; its terms must lie on them.
inline zp::Vector on(const zp::CliqueComplex& complex, const Cocycle& cocycle) {
  zp::Vector x(edge_count(complex), 0);
  for (const auto& term : cocycle.terms) {
    const bool on_complex = complex.contains(1, {term.u, term.v});
    EXPECT_TRUE(on_complex) << "term (" << term.u << ", " << term.v << ") off the complex";
    if (on_complex) x[edge_position(complex, term.u, term.v)] = term.coefficient;
  }
  return x;
}

// The restriction of a vector over `from`'s edges to `to`'s edges.
inline zp::Vector restrict(const zp::CliqueComplex& from, const zp::CliqueComplex& to, const zp::Vector& x) {
  zp::Vector out(edge_count(to), 0);
  for (std::size_t e = 0; e < edge_count(to); ++e) {
    const auto& edge = to.simplices[1][e];
    out[e] = x[edge_position(from, edge[0], edge[1])];
  }
  return out;
}

// Whether the vectors are independent modulo the image of delta0.
inline bool independent_modulo_coboundaries(const zp::CliqueComplex& complex, const std::vector<zp::Vector>& xs,
                                     std::uint64_t p) {
  const std::size_t rows = edge_count(complex);
  const zp::Matrix delta0 = complex.coboundary(0, p);
  const zp::Matrix both = zp::beside(delta0, zp::from_columns(xs, rows));
  return zp::rank(both, p) == zp::rank(delta0, p) + xs.size();
}

inline void check_space(const SparseDistanceMatrix& graph, const PersistentClassSpace& space,
                 std::uint64_t p) {
  const double scale = space.classes.front().cocycle.scale;
  const auto at_scale = complex_at(graph, scale);
  const zp::Matrix delta1 = at_scale.coboundary(1, p);
  std::vector<zp::Vector> classes;
  for (const auto& item : space.classes) {
    EXPECT_EQ(item.cocycle.scale, scale);
    EXPECT_TRUE(classes::validation::validate_h1_cocycle(graph, item.cocycle));
    const zp::Vector x = on(at_scale, item.cocycle);
    // Closed on every triangle active at the scale, and not a coboundary.
    for (const auto& row : delta1) {
      std::uint64_t sum = 0;
      for (std::size_t e = 0; e < x.size(); ++e) sum = (sum + row[e] * x[e]) % p;
      EXPECT_EQ(sum, 0u);
    }
    EXPECT_TRUE(independent_modulo_coboundaries(at_scale, {x}, p));
    classes.push_back(x);
  }
  // The space's classes are independent at the scale, and still at birth.
  EXPECT_TRUE(independent_modulo_coboundaries(at_scale, classes, p));
  const auto at_birth = complex_at(graph, space.bar.birth);
  std::vector<zp::Vector> born;
  for (const auto& x : classes) born.push_back(restrict(at_scale, at_birth, x));
  EXPECT_TRUE(independent_modulo_coboundaries(at_birth, born, p));
  if (std::isinf(space.bar.death)) {
    return;
  }
  // No nonzero combination extends to a cocycle of the complex at death:
  // restrictions of death cocycles and coboundaries span nothing of it.
  const auto at_death = complex_at(graph, space.bar.death);
  const zp::Matrix cocycles = zp::nullspace(at_death.coboundary(1, p), edge_count(at_death), p);
  std::vector<zp::Vector> extendable;
  for (const auto& z : cocycles) extendable.push_back(restrict(at_death, at_scale, z));
  const std::size_t rows = edge_count(at_scale);
  zp::Matrix reachable = zp::beside(zp::from_columns(extendable, rows), at_scale.coboundary(0, p));
  const zp::Matrix with_classes = zp::beside(reachable, zp::from_columns(classes, rows));
  EXPECT_EQ(zp::rank(with_classes, p), zp::rank(reachable, p) + classes.size());
}

// The basis depends only on the space: other representatives (an invertible
// combination plus vertex coboundaries) give the same basis.
inline void check_canonical(const SparseDistanceMatrix& graph, const PersistentClassSpace& space,
                     std::uint64_t p, std::mt19937_64& random) {
  const double scale = space.classes.front().cocycle.scale;
  const auto at_scale = complex_at(graph, scale);
  const std::size_t k = space.classes.size();
  std::uniform_int_distribution<std::uint64_t> value(0, p - 1);
  std::vector<zp::Vector> xs;
  for (const auto& item : space.classes) xs.push_back(on(at_scale, item.cocycle));
  std::vector<Cocycle> others;
  for (std::size_t a = 0; a < k; ++a) {
    zp::Vector y(edge_count(at_scale), 0);
    // Unit lower triangular combinations are invertible.
    for (std::size_t b = 0; b <= a; ++b) {
      const std::uint64_t factor = b == a ? 1 : value(random);
      for (std::size_t e = 0; e < y.size(); ++e) y[e] = (y[e] + factor * xs[b][e]) % p;
    }
    zp::Vector f(graph.n);
    for (auto& x : f) x = value(random);
    for (std::size_t e = 0; e < y.size(); ++e) {
      y[e] = (y[e] + f[at_scale.simplices[1][e][1]] + p - f[at_scale.simplices[1][e][0]]) % p;
    }
    Cocycle other{{}, scale, static_cast<std::uint32_t>(p)};
    for (std::size_t e = 0; e < y.size(); ++e) {
      if (y[e] != 0) {
        other.terms.push_back({at_scale.simplices[1][e][0], at_scale.simplices[1][e][1], static_cast<std::uint32_t>(y[e])});
      }
    }
    others.push_back(other);
  }
  std::shuffle(others.begin(), others.end(), random);
  auto basis = classes::canonical::canonical_space_basis(graph, static_cast<std::uint32_t>(p), others);
  ASSERT_TRUE(basis) << basis.error().display();
  ASSERT_EQ(basis->size(), k);
  for (std::size_t a = 0; a < k; ++a) EXPECT_EQ((*basis)[a], space.classes[a].cocycle) << "class " << a;
}

inline void check_pairs(const SparseDistanceMatrix& graph, const PersistentClassSpace& space) {
  for (const auto& pair : space.critical_pairs) {
    ASSERT_EQ(pair.birth_vertices.size(), 2u);
    EXPECT_EQ(pair.birth_value, space.bar.birth);
    EXPECT_EQ(graph.get(pair.birth_vertices[0], pair.birth_vertices[1]), space.bar.birth);
    if (std::isinf(space.bar.death)) {
      EXPECT_FALSE(pair.death_vertices);
      continue;
    }
    ASSERT_TRUE(pair.death_vertices);
    const auto& t = *pair.death_vertices;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(pair.death_value, space.bar.death);
    EXPECT_EQ(std::max({graph.get(t[0], t[1]), graph.get(t[0], t[2]), graph.get(t[1], t[2])}),
              space.bar.death);
  }
  for (std::size_t k = 1; k < space.critical_pairs.size(); ++k) {
    EXPECT_TRUE(classes::canonical::critical_pair_order(space.critical_pairs[k - 1],
                                                               space.critical_pairs[k]) <= 0);
  }
}

// Every identity and digest of an explained diagram recomputes from its
// classes on the graph, and the classes pass the first-principles checks
// there.
inline void check_explained(const SparseDistanceMatrix& graph,
                            const classes::ExplainedDiagram& explained, std::uint32_t p,
                            std::mt19937_64& random) {
  for (const auto& space : explained.spaces) {
    std::vector<Cocycle> basis;
    for (const auto& item : space.classes) basis.push_back(item.cocycle);
    EXPECT_EQ(space.id, classes::canonical::group_id(space.bar, p, basis));
    for (const auto& item : space.classes) {
      EXPECT_EQ(item.group_id, space.id);
      EXPECT_EQ(item.id, classes::canonical::basis_class_id(space.id, item.index, item.cocycle));
      EXPECT_TRUE(item.validate_provenance(graph)) << item.validate_provenance(graph).error().display();
    }
    check_space(graph, space, p);
    check_canonical(graph, space, p, random);
    check_pairs(graph, space);
  }
}

}  // namespace kyven::classes_test::brute_force
