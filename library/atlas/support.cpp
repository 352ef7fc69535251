/*
 * Turns a sparse distance graph into the sorted edge keys, weights, spanning forest and digest an
 * atlas rests on, and finds critical simplex values again when the weights change. Keys and
 * weights are parallel arrays in ascending (u, v) order, and both the binary searches and the
 * digest depend on that order. listed_edges makes the arrays, EdgeIndex::of indexes the keys, and
 * evaluate_critical uses a key's position to read its new value.
 */
#include "atlas/support.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "engine/forest.hpp"

namespace kyven::atlas::support {

std::optional<std::uint64_t> position_of(std::span<const EdgeKey> keys, EdgeKey key) {
  const auto found = std::lower_bound(keys.begin(), keys.end(), key);
  if (found == keys.end() || *found != key) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(found - keys.begin());
}

Result<EdgeIndex> EdgeIndex::of(std::span<const EdgeKey> keys) {
  // Ascending keys put the largest first vertex last, so one look sizes the table; saturating
  // keeps the largest 64-bit u from wrapping to zero rows.
  const std::uint64_t rows = keys.empty() ? 0 : core::checked::saturating_add(keys.back().u, 1);
  if (auto room = core::memory::check_allocation(core::checked::saturating_add(rows, 1),
                                                 sizeof(std::uint64_t), "atlas edge index");
      !room) {
    return fail(std::move(room.error()));
  }
  EdgeIndex index;
  index.keys_ = keys;
  index.rows_.assign(rows + 1, 0);
  // Each edge of u is counted one slot late, so the running sum below leaves rows_[u] at u's first
  // edge. Keys (0,1), (0,2), (2,3) count as 0, 2, 0, 1 and sum to 0, 2, 2, 3: vertex 1 gets the
  // empty range from 2 to 2.
  for (const EdgeKey& key : keys) {
    ++index.rows_[key.u + 1];
  }
  for (std::uint64_t u = 0; u < rows; ++u) {
    index.rows_[u + 1] += index.rows_[u];
  }
  return index;
}

std::optional<std::uint64_t> EdgeIndex::position(EdgeKey key) const {
  if (key.u + 1 >= rows_.size()) {
    return std::nullopt;
  }
  const auto row = keys_.subspan(rows_[key.u], rows_[key.u + 1] - rows_[key.u]);
  const auto found = std::lower_bound(row.begin(), row.end(), key);
  if (found == row.end() || *found != key) {
    return std::nullopt;
  }
  // found is counted from the row's start; the row's offset turns it into a position in the whole
  // key list.
  return rows_[key.u] + static_cast<std::uint64_t>(found - row.begin());
}

Result<ListedEdges> listed_edges(const distances::SparseDistanceMatrix& graph) {
  const std::uint64_t m = graph.edge_count();
  if (auto room = core::memory::check_allocation(m, sizeof(EdgeKey) + sizeof(double),
                                                 "atlas edge list");
      !room) {
    return fail(std::move(room.error()));
  }
  ListedEdges listed;
  listed.keys.reserve(m);
  listed.weights.reserve(m);
  // Rows ascending, neighbours ascending, u < v: already in (u, v) order.
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    listed.keys.push_back({edge.i, edge.j});
    listed.weights.push_back(edge.d);
    return true;
  });
  return listed;
}

Result<std::vector<EdgeKey>> critical_sources(const distances::SparseDistanceMatrix& graph,
                                              std::span<const std::uint64_t> vertices,
                                              double value) {
  std::vector<EdgeKey> sources;
  // For vertices 1, 4, 6 with weight 2.0 on (1,4) and 3.0 on (1,6) and (4,6), the value 3.0 yields
  // (1,6), then (4,6).
  for (std::size_t b = 1; b < vertices.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      const std::uint64_t u = std::min(vertices[a], vertices[b]);
      const std::uint64_t v = std::max(vertices[a], vertices[b]);
      // A vertex outside the graph has no edges: +infinity, like an absent one.
      const double weight = u < graph.n ? graph.get(u, v) : std::numeric_limits<double>::infinity();
      // Bits are compared with no tolerance, so value must be a weight carried over unchanged, not
      // one computed again.
      if (core::order::same_bits(weight, value)) {
        sources.push_back({u, v});
      }
    }
  }
  // A lone vertex has no pairs and fails here too, whatever its value.
  if (sources.empty()) {
    return fail(Error::invalid_input("critical simplex has no edge at its filtration value"));
  }
  return sources;
}

Result<H0Provenance> h0_provenance(const distances::SparseDistanceMatrix& graph, double t) {
  auto forest = engine::forest::spanning_forest<EdgeKey>(graph, t, engine::forest::TieOrder::Endpoints,
                                                         "atlas forest");
  if (!forest) {
    return fail(std::move(forest.error()));
  }
  return H0Provenance{std::move(forest->edges), forest->components};
}

Result<double> evaluate_critical(std::span<const std::uint64_t> vertices, const EdgeIndex& keys,
                                 std::span<const double> values) {
  double value = 0.0;
  // Every pair counts, since new weights may make a different edge the longest. New values 1.5,
  // 0.75 and 2.25 take the running value through 1.5, 1.5 and 2.25; a lone vertex keeps 0.0.
  for (std::size_t b = 1; b < vertices.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      const EdgeKey key{std::min(vertices[a], vertices[b]), std::max(vertices[a], vertices[b])};
      const auto position = keys.position(key);
      if (!position) {
        return fail(Error::invalid_input("critical simplex edge ({}, {}) is absent", key.u, key.v));
      }
      // std::max keeps the running value when the new one is NaN.
      value = std::max(value, values[*position]);
    }
  }
  return value;
}

namespace {

// The digest's fields before the edges: n, the threshold's bits (all ones
// when absent) and the edge count; edges(staged) feeds the edges after them.
template <class Edges>
bytes::Digest atlas_graph_digest(std::uint64_t n, std::optional<double> threshold,
                                 std::uint64_t edge_count, Edges&& edges) {
  bytes::DigestBuilder builder("kyven-persistence-atlas-v1");
  builder.u64(n);
  // All ones is a NaN bit pattern, so an absent threshold can't be confused with a finite or
  // infinite one.
  builder.u64(threshold ? std::bit_cast<std::uint64_t>(*threshold)
                        : std::numeric_limits<std::uint64_t>::max());
  builder.u64(edge_count);
  {
    bytes::StagedDigest staged(builder);
    edges(staged);
  }
  return std::move(builder).finish();
}

}  // namespace

bytes::Digest graph_digest(std::uint64_t n, std::optional<double> threshold,
                           std::span<const EdgeKey> edges, std::span<const double> weights) {
  // The loop is bounded by edges alone, so weights must hold an entry for each of them.
  return atlas_graph_digest(n, threshold, edges.size(), [&](bytes::StagedDigest& staged) {
    for (std::size_t k = 0; k < edges.size(); ++k) {
      staged.u64(edges[k].u).u64(edges[k].v).f64(weights[k]);
    }
  });
}

bytes::Digest graph_digest(const distances::SparseDistanceMatrix& graph,
                           std::optional<double> threshold) {
  return atlas_graph_digest(graph.n, threshold, graph.edge_count(),
                            [&](bytes::StagedDigest& staged) {
                              // This is the traversal listed_edges stores, so hashing a graph
                              // directly or through its lists feeds the same edge sequence.
                              graph.for_each_triplet([&](const distances::Triplet& edge) {
                                staged.u64(edge.i).u64(edge.j).f64(edge.d);
                                return true;
                              });
                            });
}

}  // namespace kyven::atlas::support
