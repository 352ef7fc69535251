#pragma once

// Small graphs of the class tests, and how a result reads in them.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "classes/canonical.hpp"
#include "classes/model.hpp"
#include "classes/persistence.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "support/graphs.hpp"

namespace kyven::classes_test {

using distances::SparseDistanceMatrix;
using distances::Triplet;

using testing_support::graph_of;
using testing_support::outcome;

// The cycle 0-1-2-...-(n-1)-0 with unit edges.
inline SparseDistanceMatrix cycle(std::uint64_t n) {
  std::vector<Triplet> triplets;
  for (std::uint64_t v = 0; v < n; ++v) triplets.push_back({v, (v + 1) % n, 1.0});
  return graph_of(n, triplets);
}

// n vertices, each pair an edge with probability `density`, distances drawn
// from 1..levels so that many are tied.
inline std::vector<Triplet> random_triplets(std::uint64_t seed, std::uint64_t n, int levels,
                                            double density) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> level(1, levels);
  std::bernoulli_distribution present(density);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (present(random)) triplets.push_back({i, j, static_cast<double>(level(random))});
    }
  }
  return triplets;
}

// The symmetric matrix of a graph: 0 on the diagonal, +infinity off its edges.
inline std::vector<std::vector<double>> dense_of(const SparseDistanceMatrix& graph) {
  std::vector<std::vector<double>> d(graph.n, std::vector<double>(graph.n));
  for (std::uint64_t i = 0; i < graph.n; ++i)
    for (std::uint64_t j = 0; j < graph.n; ++j) d[i][j] = graph.get(i, j);
  return d;
}

// A space of the given cocycles as its basis, named as the library names
// spaces and classes by bar, field and cocycles; no provenance.
inline classes::PersistentClassSpace space_of(core::model::Bar bar, std::uint32_t p,
                                              std::vector<classes::Cocycle> cocycles) {
  classes::PersistentClassSpace space;
  space.bar = bar;
  space.id = classes::canonical::group_id(bar, p, cocycles);
  for (std::uint64_t k = 0; k < cocycles.size(); ++k) {
    classes::PersistentClass c;
    c.group_id = space.id;
    c.index = k;
    c.bar = bar;
    c.cocycle = cocycles[k];
    c.id = classes::canonical::basis_class_id(space.id, k, c.cocycle);
    space.classes.push_back(std::move(c));
  }
  return space;
}

// Parameters that an explained run refuses, and the refusal it gives.
struct RefusalCase {
  std::string name;
  core::model::RipsParameters parameters;
  std::string expected;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

// The default parameters with one change.
inline core::model::RipsParameters with(void (*change)(core::model::RipsParameters&)) {
  core::model::RipsParameters parameters;
  change(parameters);
  return parameters;
}

// The spaces of a real run: finite and essential, several classes, Z/3.
inline std::vector<classes::PersistentClassSpace> explained_spaces() {
  // Two unit squares sharing the vertex 0, one filled by its diagonal at 2,
  // and a unit hexagon: a finite space and an essential one of two classes.
  std::vector<Triplet> triplets{
      {0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 2, 2}, {0, 4, 1}, {4, 5, 1},
      {5, 6, 1}, {0, 6, 1}, {7, 8, 1}, {8, 9, 1}, {9, 10, 1}, {10, 11, 1}, {11, 12, 1}, {7, 12, 1}};
  core::model::RipsParameters parameters;
  parameters.modulus = 3;
  auto explained = classes::persistence::rips_persistence_with_classes_sparse(
      *SparseDistanceMatrix::from_triplets(13, triplets), parameters);
  EXPECT_TRUE(explained);
  return explained->spaces;
}

}  // namespace kyven::classes_test
