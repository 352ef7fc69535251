#pragma once

// Small graphs written as edge lists, and how a result reads, for the tests
// of every module that takes a sparse graph.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "distances/sparse.hpp"

namespace kyven::testing_support {

// "ok", or the error's display text.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? std::string("ok") : result.error().display();
}

// The graph of the triplets; a refused one fails the test and gives the empty
// graph.
inline distances::SparseDistanceMatrix graph_of(std::uint64_t n,
                                                const std::vector<distances::Triplet>& triplets) {
  auto graph = distances::SparseDistanceMatrix::from_triplets(n, triplets);
  EXPECT_TRUE(graph.has_value()) << graph.error().display();
  return graph ? *graph : distances::SparseDistanceMatrix{};
}

// Every pair listed at distance 1.
inline distances::SparseDistanceMatrix unit_graph(
    std::uint64_t n, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& edges) {
  std::vector<distances::Triplet> triplets;
  for (const auto& [i, j] : edges) triplets.push_back({i, j, 1.0});
  return graph_of(n, triplets);
}

// A random graph on 1 to max_n vertices whose lengths tie often (0 among
// them), so the tie-breaking rules of the orders are exercised.
struct TiedGraph {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> edges;
};

inline TiedGraph random_tied_graph(std::mt19937_64& random, std::uint64_t max_n,
                                   double min_density) {
  static const std::vector<double> lengths{0.0, 0.5, 1.0, 1.0, 2.0, 2.0, 3.0};
  TiedGraph g;
  g.n = std::uniform_int_distribution<std::uint64_t>(1, max_n)(random);
  const double density = std::uniform_real_distribution<double>(min_density, 1.0)(random);
  for (std::uint64_t i = 0; i < g.n; ++i)
    for (std::uint64_t j = i + 1; j < g.n; ++j)
      if (std::uniform_real_distribution<double>(0, 1)(random) < density)
        g.edges.push_back({i, j, lengths[random() % lengths.size()]});
  return g;
}

// The length of a random edge, so a threshold falls on a tie; 1 without edges.
inline double random_edge_length(std::mt19937_64& random,
                                 const std::vector<distances::Triplet>& edges) {
  return edges.empty() ? 1.0 : edges[random() % edges.size()].d;
}

}  // namespace kyven::testing_support
