#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "atlas/model.hpp"
#include "bytes/model.hpp"
#include "classes/model.hpp"
#include "distances/sparse.hpp"

// The steps the atlas's build and evaluation share.
namespace kyven::atlas::support {

// The position of key in the ascending keys, by binary search: never a hash
// over keys a crafted graph chooses.
std::optional<std::uint64_t> position_of(std::span<const EdgeKey> keys, EdgeKey key);

// The positions of ascending keys found through their first vertex: where
// each vertex's edges start, then a search of that vertex's edges alone; no
// hash over keys a crafted graph chooses. Reads the keys it was made of,
// which must outlive it.
class EdgeIndex {
 public:
  // One row start per vertex up to the largest first vertex, passing the
  // memory gate first.
  static Result<EdgeIndex> of(std::span<const EdgeKey> keys);

  std::optional<std::uint64_t> position(EdgeKey key) const;

 private:
  std::span<const EdgeKey> keys_;
  // The edges of vertex u are keys_[rows_[u] .. rows_[u + 1]).
  std::vector<std::uint64_t> rows_;
};

// The listed edges of a graph, ascending (u, v), and their weights.
struct ListedEdges {
  std::vector<EdgeKey> keys;
  std::vector<double> weights;
};

// Every stored edge once; the arrays pass the memory gate first. Polls the
// call's cancellation (core::stop::Stopped).
Result<ListedEdges> listed_edges(const distances::SparseDistanceMatrix& graph);

// The listed edges of one critical simplex (vertices x_0 .. x_k, value w)
// whose weight has w's bit pattern: an edge is the source of its own birth,
// a triangle's sources are its longest edges. "critical simplex has no edge
// at its filtration value" when none.
Result<std::vector<EdgeKey>> critical_sources(const distances::SparseDistanceMatrix& graph,
                                              std::span<const std::uint64_t> vertices,
                                              double value);

// A minimum spanning forest of the edges within t by Kruskal's algorithm with
// the atlas's tie-break (weight in the total order, u, v): its edges in the
// order they join components, edges of weight 0 included, and the number of
// components left.
struct H0Provenance {
  std::vector<EdgeKey> edges;
  std::uint64_t components = 0;
};

// The working arrays pass the memory gate; polls as listed_edges does, and
// while it joins the edges.
Result<H0Provenance> h0_provenance(const distances::SparseDistanceMatrix& graph, double t);

// The new value of a critical simplex: the largest new value over its vertex
// pairs (from 0.0, NaN ignored), each found in keys. "critical simplex edge
// ({}, {}) is absent" for the first pair not listed.
Result<double> evaluate_critical(std::span<const std::uint64_t> vertices, const EdgeIndex& keys,
                                 std::span<const double> values);

// The atlas graph digest: SHA-256 under "kyven-persistence-atlas-v1" of n,
// the threshold's bit pattern (eight 0xFF bytes when absent), the edge count
// and every listed edge (u, v, weight bits) in ascending (u, v) order. It
// covers the edges above the threshold too.
bytes::Digest graph_digest(std::uint64_t n, std::optional<double> threshold,
                           std::span<const EdgeKey> edges, std::span<const double> weights);

// The same digest read straight off a graph's rows, with nothing allocated.
bytes::Digest graph_digest(const distances::SparseDistanceMatrix& graph,
                           std::optional<double> threshold);

}  // namespace kyven::atlas::support
