/*
 * Turns distance graphs into edge lists, edge lists back into graphs, and the active edges at a
 * scale into digests. Lists and digests go through the same visitors, so a digest covers exactly
 * the edges, in the same order, that the matching list would hold, without building that list.
 */
#include "cohomology/digest.hpp"
#include "cohomology/graph.hpp"

#include "bytes/digest.hpp"
#include "core/memory.hpp"

namespace kyven::cohomology {

std::vector<graph::Edge> graph::active_edges(const distances::SparseDistanceMatrix& graph,
                                             double scale) {
  std::vector<Edge> edges;
  for_each_active_edge(graph, scale, [&](std::uint64_t i, std::uint64_t j) {
    core::memory::make_room(edges, 1, "active edge list");
    edges.emplace_back(i, j);
  });
  return edges;
}

Result<distances::SparseDistanceMatrix> graph::graph_from_edges(std::uint64_t n,
                                                                std::span<const Edge> edges) {
  // The whole size is asked for before the reserve, since the appends that follow never grow the
  // vector. A refusal here is returned as an error, whereas active_edges raises it as a stop.
  if (auto room = core::memory::check_allocation(edges.size(), sizeof(distances::Triplet),
                                                 "edge graph triplets");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(edges.size());
  for (const auto& [u, v] : edges) {
    triplets.push_back({u, v, 0.0});
  }
  return distances::SparseDistanceMatrix::from_triplets(n, triplets);
}

std::vector<graph::Edge> graph::common_active_edges(const distances::SparseDistanceMatrix& first,
                                                    const distances::SparseDistanceMatrix& second,
                                                    double scale) {
  std::vector<Edge> edges;
  for_each_common_active_edge(first, second, scale,
                              [&](std::uint64_t i, std::uint64_t j) { edges.emplace_back(i, j); });
  return edges;
}

// Spaces store this value and check_spaces recomputes it to compare, so changing the tag, the
// field order or the edge order would unbind every space computed before.
bytes::Digest digest::active_graph_digest(const distances::SparseDistanceMatrix& graph,
                                          double scale) {
  bytes::DigestBuilder builder("kyven-active-flag-graph-v1");
  builder.u64(graph.n).f64(scale);
  graph::for_each_active_edge(graph, scale,
                              [&](std::uint64_t i, std::uint64_t j) { builder.u64(i).u64(j); });
  return std::move(builder).finish();
}

// The separate tag keeps this digest apart from active_graph_digest even when both cover the same
// edges, vertex count and scale.
bytes::Digest digest::common_graph_digest(const distances::SparseDistanceMatrix& first,
                                          const distances::SparseDistanceMatrix& second,
                                          double scale) {
  bytes::DigestBuilder builder("kyven-common-active-flag-graph-v1");
  builder.u64(first.n).f64(scale);
  graph::for_each_common_active_edge(
      first, second, scale, [&](std::uint64_t i, std::uint64_t j) { builder.u64(i).u64(j); });
  return std::move(builder).finish();
}

}  // namespace kyven::cohomology
