#pragma once

// Small graphs for the collapse tests.

#include <cstdint>
#include <random>
#include <vector>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"

namespace kyven::collapse::fixtures {

inline distances::SparseDistanceMatrix graph(std::uint64_t n,
                                             const std::vector<distances::Triplet>& triplets) {
  return *distances::SparseDistanceMatrix::from_triplets(n, triplets);
}

// A random graph with many ties: each pair is an edge with the given
// probability, with a value among a few small integers. The first `hubs`
// vertices are joined to every vertex, so their lists are long.
inline distances::SparseDistanceMatrix random_graph(std::mt19937_64& random, std::uint64_t n,
                                                    double density, int values,
                                                    std::uint64_t hubs = 0) {
  std::bernoulli_distribution edge(density);
  std::uniform_int_distribution<int> value(1, values);
  std::vector<distances::Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (i < hubs || edge(random)) {
        triplets.push_back({i, j, static_cast<double>(value(random))});
      }
    }
  }
  return graph(n, triplets);
}

// Points on a small integer grid, so that many distances tie.
inline distances::DistanceMatrix random_points(std::mt19937_64& random, std::uint64_t n,
                                               std::uint64_t dimension, int extent) {
  std::uniform_int_distribution<int> coordinate(0, extent);
  distances::Points points(n, distances::Point(dimension));
  for (double& x : points.coordinates()) {
    x = coordinate(random);
  }
  return *distances::DistanceMatrix::from_points(points);
}

}  // namespace kyven::collapse::fixtures
