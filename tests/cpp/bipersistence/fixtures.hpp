#pragma once

// Modules of small graphs and the dense reference of their spaces and maps:
// the complex of a grade found from the degree-Rips definition, its H1 and
// the ranks of restrictions by dense elimination.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "bipersistence/module.hpp"
#include "support/dense_zp.hpp"
#include "support/error_text.hpp"
#include "support/graphs.hpp"

namespace kyven::bipersistence_test {

using bifiltration::Bigrade;
using bifiltration::DegreeRipsBifiltration;
using bifiltration::DegreeRipsParameters;
using bipersistence::BipersistenceModule;
using bipersistence::BipersistenceModuleLimits;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using testing_support::error_message;
using testing_support::graph_of;
namespace dense_zp = testing_support::dense_zp;

inline Result<BipersistenceModule> module_of(const SparseDistanceMatrix& graph, std::uint32_t p,
                                             const BipersistenceModuleLimits& limits = {}) {
  auto bifiltration = DegreeRipsBifiltration::from_graph(graph, DegreeRipsParameters{});
  if (!bifiltration) return fail(bifiltration.error());
  return BipersistenceModule::from_degree_rips(*bifiltration, p, limits);
}

// The module on a random declared grid: some of the scales 0.5, 1, ..., 3
// ending at 3, some minimum degrees ending at 0.
inline Result<BipersistenceModule> module_on_random_grid(const SparseDistanceMatrix& graph,
                                                         std::uint32_t p, std::mt19937_64& random) {
  std::vector<double> scales;
  for (double s : {0.5, 1.0, 1.5, 2.0, 2.5})
    if (random() % 2 == 0) scales.push_back(s);
  scales.push_back(3.0);
  std::vector<std::uint64_t> degrees{0};
  for (std::uint64_t m = 1; m < graph.n; ++m)
    if (random() % 2 == 0) degrees.insert(degrees.begin(), m);
  auto bifiltration = DegreeRipsBifiltration::from_graph_on_grid(graph, scales, degrees, DegreeRipsParameters{});
  if (!bifiltration) return fail(bifiltration.error());
  return BipersistenceModule::from_degree_rips(*bifiltration, p, {});
}

using EdgeSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// The edges of the complex at a grade, by the definition: weight within the
// scale, both ends of at least the minimum degree there.
inline EdgeSet grade_edges(const SparseDistanceMatrix& graph, double scale, std::uint64_t minimum) {
  std::vector<std::uint64_t> degree(graph.n, 0);
  for (const Triplet& e : graph.edges())
    if (e.d <= scale) ++degree[e.i], ++degree[e.j];
  EdgeSet edges;
  for (const Triplet& e : graph.edges())
    if (e.d <= scale && degree[e.i] >= minimum && degree[e.j] >= minimum) edges.insert({e.i, e.j});
  return edges;
}

// dim C^1 - rank δ^1 - rank δ^0 of the clique complex of the edges.
inline std::uint64_t dense_h1_rank(std::uint64_t n, const EdgeSet& edges, std::uint64_t p) {
  const auto complex = dense_zp::CliqueComplex::of(n, edges, 2);
  const std::uint64_t c1 = complex.count(1);
  if (c1 == 0) return 0;
  const auto delta1 = complex.coboundary(1, p);
  const auto delta0 = complex.coboundary(0, p);
  return c1 - (delta1.empty() ? 0 : dense_zp::rank(delta1, p)) - dense_zp::rank(delta0, p);
}

// The rank of the restriction from H1 at the larger edge set to H1 at the
// smaller one: b's cocycles restricted to a, modulo a's coboundaries.
inline std::uint64_t dense_restriction_rank(std::uint64_t n, const EdgeSet& a, const EdgeSet& b,
                                            std::uint64_t p) {
  const auto big = dense_zp::CliqueComplex::of(n, b, 2);
  const auto small = dense_zp::CliqueComplex::of(n, a, 2);
  const std::size_t big_edges = big.count(1), small_edges = small.count(1);
  if (big_edges == 0 || small_edges == 0) return 0;
  const auto cocycles = big.count(2) == 0 ? [&] {
    dense_zp::Matrix unit(big_edges, dense_zp::Vector(big_edges, 0));
    for (std::size_t k = 0; k < big_edges; ++k) unit[k][k] = 1;
    return unit;
  }()
                                          : dense_zp::nullspace(big.coboundary(1, p), big_edges, p);
  dense_zp::Matrix restricted;
  for (const auto& z : cocycles) {
    dense_zp::Vector r(small_edges, 0);
    for (std::size_t k = 0; k < small_edges; ++k) r[k] = z[big.index(1, small.simplices[1][k])];
    restricted.push_back(r);
  }
  const auto boundaries = small.coboundary_rows(1, p);
  return dense_zp::rank(boundaries, restricted, p) - dense_zp::rank(boundaries, p);
}

// A random graph on up to eight vertices with few distinct weights.
inline SparseDistanceMatrix small_random_graph(std::mt19937_64& random) {
  static const std::vector<double> weights{1.0, 1.0, 2.0, 3.0};
  const std::uint64_t n = 3 + random() % 6;
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = i + 1; j < n; ++j)
      if (random() % 5 < 3) triplets.push_back({i, j, weights[random() % weights.size()]});
  return graph_of(n, triplets);
}

// The 4-cycle with unit weights.
inline SparseDistanceMatrix four_cycle() {
  return graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}});
}

// Two loops born at different scales and densities, so that a class meets
// unique, ambiguous and absent extensions.
inline SparseDistanceMatrix family_loops() {
  return graph_of(6, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {3, 4, 2.0}, {4, 5, 2.0},
                      {2, 5, 2.0}, {0, 2, 3.0}});
}

}  // namespace kyven::bipersistence_test
