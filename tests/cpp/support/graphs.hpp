#pragma once

// Small graphs written as edge lists, and how a result reads, for the tests
// of every module that takes a sparse graph.

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace kyven::testing_support
