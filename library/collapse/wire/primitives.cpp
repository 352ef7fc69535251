/*
 * Turns a vertex count and an edge list into one digest; edges are hashed as given, so the same
 * edges reordered digest differently.
 */
#include "collapse/wire/primitives.hpp"

#include "bytes/digest.hpp"

namespace kyven::collapse::wire::primitives {

bytes::Digest graph_digest(std::uint64_t vertex_count, std::span<const Edge> edges) {
  bytes::DigestBuilder digest(graph_tag);
  digest.u64(vertex_count).u64(edges.size());
  for (const Edge& edge : edges) {
    digest.u64(edge.i).u64(edge.j).f64(edge.d);
  }
  return std::move(digest).finish();
}

}  // namespace kyven::collapse::wire::primitives
