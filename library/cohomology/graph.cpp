#include "cohomology/digest.hpp"
#include "cohomology/graph.hpp"

#include "bytes/digest.hpp"

namespace kyven::cohomology {

std::vector<graph::Edge> graph::active_edges(const distances::SparseDistanceMatrix& graph,
                                             double scale) {
  std::vector<Edge> edges;
  for_each_active_edge(graph, scale,
                       [&](std::uint64_t i, std::uint64_t j) { edges.emplace_back(i, j); });
  return edges;
}

std::vector<graph::Edge> graph::common_active_edges(const distances::SparseDistanceMatrix& first,
                                                    const distances::SparseDistanceMatrix& second,
                                                    double scale) {
  std::vector<Edge> edges;
  for_each_common_active_edge(first, second, scale,
                              [&](std::uint64_t i, std::uint64_t j) { edges.emplace_back(i, j); });
  return edges;
}

bytes::Digest digest::active_graph_digest(const distances::SparseDistanceMatrix& graph,
                                          double scale) {
  bytes::DigestBuilder builder("kyven-active-flag-graph-v1");
  builder.u64(graph.n).f64(scale);
  graph::for_each_active_edge(graph, scale,
                              [&](std::uint64_t i, std::uint64_t j) { builder.u64(i).u64(j); });
  return std::move(builder).finish();
}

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
