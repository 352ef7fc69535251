#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "distances/sparse.hpp"

// The active graph at a scale: the edges whose distance is at most the
// scale, in the graph's edge order (rows i increasing, neighbours j > i
// increasing), and the common active edges of two graphs: the first graph's
// active edges that the second also holds at a distance at most the scale.
namespace kyven::cohomology::graph {

using Edge = std::pair<std::uint64_t, std::uint64_t>;

template <class Visit>
void for_each_active_edge(const distances::SparseDistanceMatrix& graph, double scale,
                          Visit&& visit) {
  for (std::uint64_t i = 0; i < graph.n; ++i) {
    for (std::uint64_t k = graph.offsets[i]; k < graph.offsets[i + 1]; ++k) {
      const std::uint64_t j = graph.neighbors[k];
      if (j > i && graph.distances[k] <= scale) {
        visit(i, j);
      }
    }
  }
}

// A pair the second graph does not store reads +infinity there and is never
// common; so is a pair beyond its vertices.
template <class Visit>
void for_each_common_active_edge(const distances::SparseDistanceMatrix& first,
                                 const distances::SparseDistanceMatrix& second, double scale,
                                 Visit&& visit) {
  for_each_active_edge(first, scale, [&](std::uint64_t i, std::uint64_t j) {
    if (j < second.n && second.get(i, j) <= scale) {
      visit(i, j);
    }
  });
}

std::vector<Edge> active_edges(const distances::SparseDistanceMatrix& graph, double scale);

std::vector<Edge> common_active_edges(const distances::SparseDistanceMatrix& first,
                                      const distances::SparseDistanceMatrix& second,
                                      double scale);

}  // namespace kyven::cohomology::graph
