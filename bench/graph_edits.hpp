#pragma once

// Weight changes the benchmark programs make to a graph.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "distances/sparse.hpp"

namespace kyven::bench {

// The graph with the weights of edges {x.first, x.second} and
// {y.first, y.second} swapped.
inline distances::SparseDistanceMatrix swap_weights(
    const distances::SparseDistanceMatrix& graph, std::pair<std::uint64_t, std::uint64_t> x,
    std::pair<std::uint64_t, std::uint64_t> y) {
  const auto is = [](const distances::Triplet& edge, std::pair<std::uint64_t, std::uint64_t> e) {
    return (edge.i == e.first && edge.j == e.second) || (edge.i == e.second && edge.j == e.first);
  };
  auto edges = graph.edges();
  double dx = 0.0;
  double dy = 0.0;
  for (const auto& edge : edges) {
    if (is(edge, x)) dx = edge.d;
    if (is(edge, y)) dy = edge.d;
  }
  for (auto& edge : edges) {
    if (is(edge, x)) edge.d = dy;
    else if (is(edge, y)) edge.d = dx;
  }
  auto made = distances::SparseDistanceMatrix::from_triplets(graph.n, edges);
  if (!made) {
    std::printf("swapped graph: %s\n", made.error().display().c_str());
    std::exit(1);
  }
  return std::move(*made);
}

}  // namespace kyven::bench
