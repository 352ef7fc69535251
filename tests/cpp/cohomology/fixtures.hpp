#pragma once

// Small graphs for the cohomology tests and the bridges between the library's
// sparse values and the dense brute-force reference.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cohomology/api.hpp"
#include "distances/sparse.hpp"
#include "support/dense_zp.hpp"
#include "support/graphs.hpp"

namespace kyven::cohomology_test {

using cohomology::model::CochainTerm;
using cohomology::model::CohomologyLimits;
using cohomology::model::CohomologySpace;
using cohomology::model::CoordinatePair;
using cohomology::model::SparseVector;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using testing_support::dense_zp::CliqueComplex;
using testing_support::dense_zp::Matrix;
using testing_support::dense_zp::Vector;

using EdgeSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

using testing_support::graph_of;
using testing_support::unit_graph;

inline EdgeSet active_set(const SparseDistanceMatrix& graph, double scale) {
  EdgeSet edges;
  graph.for_each_triplet([&](const Triplet& edge) {
    if (edge.d <= scale) edges.insert({edge.i, edge.j});
    return true;
  });
  return edges;
}

// Each pair is listed with probability `listed`; a listed pair is active at
// scale 1 (a distance in [0, 1], sometimes exactly 1) with probability
// `active`, else inactive (a distance in (1, 2]).
inline std::vector<Triplet> random_triplets(std::mt19937_64& random, std::uint64_t n, double listed,
                                            double active) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (unit(random) >= listed) continue;
      double d = unit(random) < active ? (unit(random) < 0.2 ? 1.0 : unit(random)) : 1.0 + 0.5 * (1.0 + unit(random));
      triplets.push_back({i, j, d});
    }
  }
  return triplets;
}

// The octahedron: six vertices, every pair but the three opposite ones, whose
// clique complex is a 2-sphere.
inline std::vector<Triplet> octahedron(std::uint64_t offset = 0) {
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < 6; ++i) {
    for (std::uint64_t j = i + 1; j < 6; ++j) {
      if (j != i + 3) triplets.push_back({offset + i, offset + j, 0.5});
    }
  }
  return triplets;
}

inline Vector dense_of(const SparseVector& vector, std::size_t columns) {
  Vector dense(columns, 0);
  for (const auto& entry : vector) dense.at(entry.index) = entry.coefficient;
  return dense;
}

// A cochain given by terms, over the k-simplices of a complex; terms on
// simplices the complex lacks are dropped (a restriction).
inline Vector dense_of(const std::vector<CochainTerm>& terms, const CliqueComplex& complex, std::uint64_t k) {
  Vector dense(complex.count(k), 0);
  for (const CochainTerm& term : terms) {
    if (complex.contains(k, term.simplex)) dense[complex.index(k, term.simplex)] = term.coefficient;
  }
  return dense;
}

// The nonzero entries of a dense cochain as canonical terms.
inline std::vector<CochainTerm> terms_of(const Vector& cochain, const CliqueComplex& complex, std::uint64_t k) {
  std::vector<CochainTerm> terms;
  for (std::size_t i = 0; i < cochain.size(); ++i) {
    if (cochain[i] != 0) terms.push_back(CochainTerm{complex.simplices[k][i], static_cast<std::uint32_t>(cochain[i])});
  }
  return terms;
}

// The dense classes of a space over a reference complex of its graph.
inline Matrix class_rows(const CohomologySpace& space, const CliqueComplex& complex) {
  Matrix rows;
  for (const auto& cohomology_class : space.classes) rows.push_back(dense_of(cohomology_class.terms, complex, space.dimension));
  return rows;
}

// The dimension of the span of rows modulo the span of coboundaries.
inline std::uint64_t rank_modulo(const Matrix& rows, const Matrix& coboundaries, std::uint64_t p) {
  return testing_support::dense_zp::rank(rows, coboundaries, p) - testing_support::dense_zp::rank(coboundaries, p);
}

}  // namespace kyven::cohomology_test

namespace kyven::cohomology_test {

// A second version of a graph: some pairs dropped, some moved across the
// scale, some distances moved on their side of it, and some pairs added.
inline std::vector<Triplet> perturbed(std::mt19937_64& random, std::uint64_t n, std::vector<Triplet> triplets,
                                      double change) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Triplet> result;
  EdgeSet listed;
  for (Triplet t : triplets) {
    listed.insert({t.i, t.j});
    const double roll = unit(random);
    if (roll < change / 3) continue;
    if (roll < change) t.d = t.d <= 1.0 ? 1.5 + 0.5 * unit(random) : unit(random);
    else if (roll < 0.6) t.d = t.d <= 1.0 ? t.d * unit(random) : t.d + unit(random);
    result.push_back(t);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (!listed.count({i, j}) && unit(random) < change / 2) result.push_back({i, j, unit(random) * 1.5});
    }
  }
  return result;
}

// The same graph with each active edge made inactive with probability drop.
inline std::vector<Triplet> thinned(std::mt19937_64& random, std::vector<Triplet> triplets, double drop) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (Triplet& t : triplets) {
    if (t.d <= 1.0 && unit(random) < drop) t.d = 1.5 + 0.5 * unit(random);
  }
  return triplets;
}

}  // namespace kyven::cohomology_test

namespace kyven::cohomology_test {

// A random graph for the dimension asked: in dimension 2, half the graphs on
// six vertices or more carry an octahedron on their last six vertices, with
// random pairs touching the others, so that classes occur.
inline std::vector<Triplet> random_graph(std::mt19937_64& random, std::uint64_t n, std::uint64_t d) {
  if (d < 2) return random_triplets(random, n, 0.75, 0.6);
  if (n < 6 || random() % 2) return random_triplets(random, n, 0.9, 0.85);
  auto triplets = octahedron(n - 6);
  for (const Triplet& t : random_triplets(random, n, 0.5, 0.6)) {
    if (t.i < n - 6) triplets.push_back(t);
  }
  return triplets;
}

}  // namespace kyven::cohomology_test

namespace kyven::cohomology_test {

inline CohomologySpace space_of(const SparseDistanceMatrix& graph, std::uint64_t d, std::uint32_t p,
                                double scale = 1.0) {
  auto space = cohomology::api::cohomology_space(graph, d, scale, p, {});
  EXPECT_TRUE(space.has_value()) << space.error().display();
  return space.has_value() ? *space : CohomologySpace{};
}

// A refusal of a cohomology map: the call on a test's inputs, and the display
// text it must fail with.
template <class Inputs, class Value>
struct Refusal {
  std::string name;
  Result<Value> (*call)(const Inputs& in);
  std::string message;
  friend void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }
};

// A case of the random tests: a field and a cohomology dimension.
struct FieldAndDimension {
  std::string name;
  std::uint32_t p;
  std::uint64_t dimension;
};

}  // namespace kyven::cohomology_test
