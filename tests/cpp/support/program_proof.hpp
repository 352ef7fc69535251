#pragma once

// "KYVENPF" read back, for the tests of what writes it (the program proof
// and the prove command): the system itself never reads the format. Every
// field is taken as it stands; the reader refuses only what does not parse.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/model.hpp"
#include "bytes/reader.hpp"
#include "core/model.hpp"

namespace kyven::testing_support::program_proof {

using Terms = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

struct Node {
  bytes::Digest digest;
  std::vector<std::uint64_t> vertices;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  std::vector<Terms> edge_columns;
  std::vector<Terms> triangle_columns;
};

struct Edge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint64_t weight_bits = 0;

  friend bool operator==(const Edge&, const Edge&) = default;
};

struct Snapshot {
  std::uint64_t vertex_count = 0;
  std::vector<Edge> edges;
  std::vector<bytes::Digest> atoms;
  std::vector<core::model::Bar> bars;
};

struct Proof {
  std::uint32_t modulus = 0;
  std::optional<double> threshold;
  // Where the node count stands: 16 without a threshold, 24 with one.
  std::uint64_t node_count_offset = 0;
  std::vector<Node> nodes;
  std::vector<Snapshot> snapshots;
};

namespace detail {

template <class T>
T take(bytes::ReadResult<T> value, std::string& error) {
  if (!value && error.empty()) {
    error = value.error().message;
  }
  return value ? std::move(*value) : T{};
}

inline std::vector<Terms> columns(bytes::ByteReader& in, std::uint64_t count, std::string& error) {
  std::vector<Terms> out;
  for (std::uint64_t c = 0; c < count && error.empty(); ++c) {
    const std::uint64_t terms = take(in.u64(), error);
    Terms column;
    for (std::uint64_t t = 0; t < terms && error.empty(); ++t) {
      const std::uint64_t index = take(in.u64(), error);
      column.emplace_back(index, take(in.u32(), error));
    }
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace detail

// The whole input as one proof, or what stopped the reading.
inline std::expected<Proof, std::string> parse(std::span<const std::uint8_t> input) {
  bytes::ByteReader in(input);
  std::string error;
  using detail::take;
  if (auto envelope = in.envelope({bytes::magic("KYVENPF"), 1}); !envelope) {
    return std::unexpected(envelope.error().message);
  }
  Proof proof;
  proof.modulus = take(in.u32(), error);
  proof.threshold = take(in.optional_f64(), error);
  proof.node_count_offset = in.position();
  const std::uint64_t node_count = take(in.u64(), error);
  const std::uint64_t snapshot_count = take(in.u64(), error);
  for (std::uint64_t k = 0; k < node_count && error.empty(); ++k) {
    Node node;
    node.digest = take(in.digest(), error);
    const std::uint64_t nv = take(in.u64(), error);
    const std::uint64_t ne = take(in.u64(), error);
    const std::uint64_t ce = take(in.u64(), error);
    const std::uint64_t ct = take(in.u64(), error);
    for (std::uint64_t v = 0; v < nv && error.empty(); ++v) node.vertices.push_back(take(in.u64(), error));
    for (std::uint64_t e = 0; e < ne && error.empty(); ++e) {
      const std::uint64_t u = take(in.u64(), error);
      node.edges.emplace_back(u, take(in.u64(), error));
    }
    node.edge_columns = detail::columns(in, ce, error);
    node.triangle_columns = detail::columns(in, ct, error);
    proof.nodes.push_back(std::move(node));
  }
  for (std::uint64_t k = 0; k < snapshot_count && error.empty(); ++k) {
    Snapshot snapshot;
    snapshot.vertex_count = take(in.u64(), error);
    const std::uint64_t m = take(in.u64(), error);
    const std::uint64_t a = take(in.u64(), error);
    const std::uint64_t b = take(in.u64(), error);
    for (std::uint64_t e = 0; e < m && error.empty(); ++e) {
      Edge edge;
      edge.u = take(in.u64(), error);
      edge.v = take(in.u64(), error);
      edge.weight_bits = take(in.u64(), error);
      snapshot.edges.push_back(edge);
    }
    for (std::uint64_t r = 0; r < a && error.empty(); ++r) snapshot.atoms.push_back(take(in.digest(), error));
    for (std::uint64_t r = 0; r < b && error.empty(); ++r) {
      const std::uint64_t dim = take(in.u64(), error);
      const double birth = take(in.f64(), error);
      snapshot.bars.push_back({dim, birth, take(in.f64(), error)});
    }
    proof.snapshots.push_back(std::move(snapshot));
  }
  if (error.empty()) {
    if (auto finished = in.finish(); !finished) error = finished.error().message;
  }
  if (!error.empty()) {
    return std::unexpected(error);
  }
  return proof;
}

// The atom digest of a node's fields as read: "kyven-proof-atom-v1", the
// vertex count and vertices, the edge count and edges, then each column
// list as its count, and per column its term count and terms.
inline bytes::Digest atom_digest(const Node& node) {
  bytes::DigestBuilder digest("kyven-proof-atom-v1");
  digest.u64(node.vertices.size());
  for (const std::uint64_t v : node.vertices) digest.u64(v);
  digest.u64(node.edges.size());
  for (const auto& [u, v] : node.edges) digest.u64(u).u64(v);
  for (const auto* list : {&node.edge_columns, &node.triangle_columns}) {
    digest.u64(list->size());
    for (const Terms& column : *list) {
      digest.u64(column.size());
      for (const auto& [index, coefficient] : column) digest.u64(index).u32(coefficient);
    }
  }
  return std::move(digest).finish();
}

}  // namespace kyven::testing_support::program_proof
