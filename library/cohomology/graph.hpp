#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "distances/sparse.hpp"

// The active graph at a scale: the edges whose distance is at most the
// scale, in the graph's edge order (rows i increasing, neighbours j > i
// increasing), and the common active edges of two graphs: the first graph's
// active edges that the second also holds at a distance at most the scale.
// A NaN distance or scale makes the comparison false, so such an edge is
// never active. The other way round, a graph of given edges, each at weight
// 0.0 and so active at every scale.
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

// The one list of a graph's edges within a scale, strictly increasing in
// (i, j): every user that keeps a graph only as its edges at a scale (the
// intervention scenarios, the synthesis states, the circular artifact) takes
// it from here. The list grows through the memory gate (stop::Stopped when
// it is refused).
std::vector<Edge> active_edges(const distances::SparseDistanceMatrix& graph, double scale);

// The graph of n vertices whose edges are the given pairs, each at weight
// 0.0; from_triplets's refusals (a vertex count of 2^32 or more, an endpoint
// at or above n, a loop, a repeated pair).
Result<distances::SparseDistanceMatrix> graph_from_edges(std::uint64_t n,
                                                         std::span<const Edge> edges);

std::vector<Edge> common_active_edges(const distances::SparseDistanceMatrix& first,
                                      const distances::SparseDistanceMatrix& second,
                                      double scale);

}  // namespace kyven::cohomology::graph
