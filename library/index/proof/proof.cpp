/*
 * Builds the two index proofs and writes them as bytes. A tree walk copies nodes into flat records
 * that name their children by digest, so a shared subtree is recorded once; the step between two
 * versions also leaves out what the older tree already has. Encoding first computes the output
 * size, passes it through the memory gate, then writes header, counts, digests and records in a
 * fixed order. The size arithmetic and the writers describe the same layout separately, so a field
 * changed in one must be changed in the other.
 */
#include "index/proof/proof.hpp"

#include <bit>

#include "certificate/wire.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "index/summary.hpp"

namespace kyven::index::proof {

namespace {

// Three 8-byte fields, as encode_diagram writes them: dim, birth and death.
constexpr std::uint64_t bar_bytes = 24;
constexpr std::uint64_t term_bytes = 12;

// Follows encode_header field by field: 32 bytes without a threshold, 40 with one. The single byte
// before the optional value is its presence flag.
std::uint64_t header_bytes(std::optional<double> threshold) {
  return 8 + 2 + 1 + 8 + 4 + 1 + (threshold ? 8 : 0) + 8;
}

// The bytes of the node records, saturating: a size past 2^64 is refused
// like any other too large for memory.
std::uint64_t node_bytes(std::span<const ProofNode> nodes) {
  using core::checked::saturating_add;
  std::uint64_t total = 0;
  for (const ProofNode& node : nodes) {
    // Digest, kind byte and eight counts make 97 fixed bytes. A node with 3 vertices, 2 edges, two
    // empty column lists and one bar then adds 16 for the list lengths, 40 for the indices and 24
    // for the bar, 177 in all.
    std::uint64_t size = 32 + 1 + 8 * 8;
    size = saturating_add(size, 8 * node.change_columns.size());
    size = saturating_add(size, 8 * (node.scope_vertices.size() + node.scope_edges.size() +
                                     node.separator.size() + node.protected_vertices.size()));
    size = saturating_add(size, 32 * node.children.size());
    for (const auto& columns : node.change_columns) {
      size = saturating_add(size, 8 * columns.size());
      size = saturating_add(size, term_bytes * columns.term_count());
    }
    size = saturating_add(size, bar_bytes * node.bars.size());
    size = saturating_add(size, node.interface.size());
    total = saturating_add(total, size);
  }
  return total;
}

ProofResult<bytes::ByteWriter> writer_for(std::uint64_t size) {
  if (auto room = core::memory::check_allocation(size, 1, "index proof bytes"); !room) {
    return std::unexpected(IndexProofError::from_error(room.error()));
  }
  bytes::ByteWriter out;
  out.reserve(size);
  return out;
}

}  // namespace

// Records keep InterfaceMode's own value until encode_nodes converts it here. Converting twice
// would corrupt it: relative 0 becomes 4, and 4 read as a mode is zero_cone, which becomes 3.
std::uint8_t wire_kind(std::uint8_t kind) {
  // The proof numbers node kinds as the digest numbers modes.
  return summary::digest_mode_byte(static_cast<InterfaceMode>(kind));
}

ProofResult<void> collect_nodes(const InterfaceNode& root, std::uint64_t max_dim,
                                const CertificateLimits& limits,
                                const std::set<bytes::Digest>& excluded,
                                std::set<bytes::Digest>& visited, std::vector<ProofNode>& out) {
  return core::stop::guard([&]() -> ProofResult<void> {
    // Preorder on a stack of our own: children pushed last first.
    std::vector<const InterfaceNode*> stack{&root};
    while (!stack.empty()) {
      core::cancel::poll();
      const InterfaceNode& node = *stack.back();
      stack.pop_back();
      // The excluded test comes first, so an excluded digest does not enter visited. Skipping
      // happens before the children are pushed, which is what drops the whole subtree. A child
      // shared by two parents is pushed twice and recorded at its first pop.
      if (excluded.contains(node.digest) || !visited.insert(node.digest).second) {
        continue;
      }
      ProofNode record;
      record.digest = node.digest;
      record.kind = static_cast<std::uint8_t>(node.mode());
      record.scope_vertices = node.vertices;
      record.scope_edges = node.edges;
      record.separator = node.separator;
      record.protected_vertices = node.protected_vertices;
      record.children.reserve(node.children.size());
      for (const NodeRef& child : node.children) {
        record.children.push_back(child->digest);
      }
      if (const auto* graded = node.state.materialized()) {
        std::uint64_t terms = 0;
        for (const auto& columns : graded->change_columns) {
          // Columns are counted along with their terms, so 10 terms in 4 columns are gated as 14
          // entries. The gate has to come before the copy below, which is where the memory is
          // taken.
          terms += columns.term_count() + columns.size();
        }
        core::memory::require(terms, term_bytes, "index proof columns");
        record.change_columns = graded->change_columns;
      } else {
        // Keeps one list per dimension from 0 to max_dim: with max_dim 1 the record holds two
        // empty lists, and the wire still carries their two zero lengths.
        record.change_columns.resize(max_dim + 1);
      }
      if (const auto* relative = node.state.relative()) {
        auto bytes = relative->encode(limits);
        if (!bytes) {
          // An encoder cut short by cancellation also ends in an error, so the request is checked
          // first and reported as an interruption instead of as the encoder's own message.
          if (core::cancel::requested()) {
            return std::unexpected(IndexProofError::from_error(core::cancel::interrupted()));
          }
          return std::unexpected(IndexProofError{bytes.error().display()});
        }
        record.interface = std::move(*bytes);
      }
      record.bars = node.bars();
      core::memory::make_room(out, 1, "index proof nodes");
      out.push_back(std::move(record));
      core::memory::make_room(stack, node.children.size(), "index proof stack");
      // The stack pops from the back, so children A, B, C are pushed as C, B, A. A and everything
      // below it is then recorded before B, which gives the preorder.
      for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
        stack.push_back(child->get());
      }
    }
    return {};
  });
}

// Digests already in the set stop the descent, so a set that is not empty on entry must hold whole
// subtrees. There is no guard here; between calls it from inside its own.
void collect_digests(const InterfaceNode& root, std::set<bytes::Digest>& digests) {
  std::vector<const InterfaceNode*> stack{&root};
  while (!stack.empty()) {
    core::cancel::poll();
    const InterfaceNode& node = *stack.back();
    stack.pop_back();
    if (!digests.insert(node.digest).second) {
      continue;
    }
    core::memory::make_room(stack, node.children.size(), "index proof stack");
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      stack.push_back(child->get());
    }
  }
}

ProofSummary proof_summary(std::span<const ProofNode> nodes, std::uint64_t changes) {
  return ProofSummary{nodes.size(), changes};
}

ProofResult<IndexSnapshotProof> IndexSnapshotProof::from_index(const PersistenceIndex& index) {
  return core::stop::guard([&]() -> ProofResult<IndexSnapshotProof> {
    IndexSnapshotProof proof;
    std::set<bytes::Digest> visited;
    // Nothing is excluded, so every distinct digest reachable from the root gets a record.
    if (auto collected = collect_nodes(*index.root, index.params.max_dim, index.limits, {}, visited,
                                       proof.nodes);
        !collected) {
      return std::unexpected(std::move(collected.error()));
    }
    core::memory::require(index.graph->edge_count(), sizeof(distances::Triplet),
                          "index proof edges");
    proof.edges = index.graph->edges();
    proof.bars = index.diagram();
    proof.root_digest = index.version();
    proof.threshold = index.params.threshold;
    proof.max_dim = index.params.max_dim;
    proof.modulus = index.params.modulus;
    proof.vertex_count = index.graph->n;
    return proof;
  });
}

ProofResult<IndexDeltaProof> IndexDeltaProof::between(const PersistenceIndex& older,
                                                      const PersistenceIndex& newer) {
  // Thresholds are compared by bit pattern: 0.0 and -0.0 count as different, and an absent
  // threshold differs from any present one.
  const auto bits = [](const std::optional<double>& t) {
    return t ? std::optional(std::bit_cast<std::uint64_t>(*t)) : std::nullopt;
  };
  // Equal envelopes are what let a position k name the same edge in both graphs; the loop below
  // and the recorded changes depend on it.
  if (older.params.max_dim != newer.params.max_dim ||
      older.params.modulus != newer.params.modulus ||
      bits(older.params.threshold) != bits(newer.params.threshold) ||
      older.graph->n != newer.graph->n || *older.envelope != *newer.envelope) {
    return std::unexpected(
        IndexProofError{"a proof delta requires one field, threshold, and listed-edge envelope"});
  }
  return core::stop::guard([&]() -> ProofResult<IndexDeltaProof> {
    IndexDeltaProof proof;
    const Envelope& envelope = *older.envelope;
    for (std::uint64_t k = 0; k < envelope.size(); ++k) {
      if (k % 4096 == 0) {
        core::cancel::poll();
      }
      const EdgeKey edge = envelope[k];
      const double before = older.graph->get(edge.u, edge.v);
      const double after = newer.graph->get(edge.u, edge.v);
      // Bits are compared rather than values, so a change from 0.0 to -0.0 is recorded and a NaN
      // with unchanged bits is not. Since k ascends, the changes come out sorted by position.
      if (std::bit_cast<std::uint64_t>(before) != std::bit_cast<std::uint64_t>(after)) {
        core::memory::make_room(proof.changes, 1, "index proof changes");
        proof.changes.emplace_back(k, after);
      }
    }
    std::set<bytes::Digest> older_digests;
    // The older set must be complete before the newer tree is walked. A recorded node may
    // therefore name a child digest that has no record in this proof, because the older tree holds
    // that child. If both roots have the same digest, no nodes are recorded.
    collect_digests(*older.root, older_digests);
    std::set<bytes::Digest> visited;
    if (auto collected = collect_nodes(*newer.root, newer.params.max_dim, newer.limits,
                                       older_digests, visited, proof.nodes);
        !collected) {
      return std::unexpected(std::move(collected.error()));
    }
    // The newer diagram is stored whole, not as a difference from the older one.
    proof.bars = newer.diagram();
    proof.old_root_digest = older.version();
    proof.new_root_digest = newer.version();
    proof.threshold = older.params.threshold;
    proof.max_dim = older.params.max_dim;
    proof.modulus = older.params.modulus;
    proof.vertex_count = older.graph->n;
    proof.edge_count = envelope.size();
    return proof;
  });
}

namespace wire {

// This field order is the format, and header_bytes counts on it.
void encode_header(bytes::ByteWriter& out, const bytes::Envelope& envelope, std::uint64_t max_dim,
                   std::uint32_t modulus, std::optional<double> threshold,
                   std::uint64_t vertex_count) {
  out.envelope(envelope).u64(max_dim).u32(modulus).optional_f64(threshold).u64(vertex_count);
}

void encode_diagram(bytes::ByteWriter& out, std::span<const Bar> bars) {
  for (const Bar& bar : bars) {
    out.u64(bar.dim).f64(bar.birth).f64(bar.death);
  }
}

void encode_nodes(bytes::ByteWriter& out, std::span<const ProofNode> nodes) {
  for (const ProofNode& node : nodes) {
    out.digest(node.digest).u8(wire_kind(node.kind));
    // All lengths precede the contents, so a reader can size the record before reading its lists.
    // The order of these counts must match the order in which the lists are written below.
    out.u64(node.scope_vertices.size())
        .u64(node.scope_edges.size())
        .u64(node.separator.size())
        .u64(node.protected_vertices.size())
        .u64(node.children.size())
        .u64(node.change_columns.size());
    for (const auto& columns : node.change_columns) {
      out.u64(columns.size());
    }
    out.u64(node.bars.size()).u64(node.interface.size());
    for (const auto* list : {&node.scope_vertices, &node.scope_edges, &node.separator,
                             &node.protected_vertices}) {
      for (std::uint64_t value : *list) {
        out.u64(value);
      }
    }
    for (const bytes::Digest& child : node.children) {
      out.digest(child);
    }
    for (const auto& columns : node.change_columns) {
      certificate::wire::write_change_columns(out, columns);
    }
    // No count is written here; it already stands among the record's lengths above.
    encode_diagram(out, node.bars);
    out.raw(node.interface);
  }
}

}  // namespace wire

ProofResult<std::vector<std::uint8_t>> IndexSnapshotProof::encode(Limits) const {
  using core::checked::saturating_add;
  // Three counts and one root digest follow the header. Without a threshold, a proof with 2 edges,
  // 1 bar and no nodes takes 32 + 56 + 48 + 24 = 160 bytes.
  std::uint64_t size = saturating_add(header_bytes(threshold), 3 * 8 + 32);
  size = saturating_add(size, 24 * edges.size());
  size = saturating_add(size, node_bytes(nodes));
  size = saturating_add(size, bar_bytes * bars.size());
  auto out = writer_for(size);
  if (!out) {
    return std::unexpected(std::move(out.error()));
  }
  wire::encode_header(*out, envelope, max_dim, modulus, threshold, vertex_count);
  out->u64(edges.size()).u64(nodes.size()).u64(bars.size()).digest(root_digest);
  for (const distances::Triplet& edge : edges) {
    out->u64(edge.i).u64(edge.j).f64(edge.d);
  }
  wire::encode_nodes(*out, nodes);
  wire::encode_diagram(*out, bars);
  return std::move(*out).take();
}

ProofResult<std::vector<std::uint8_t>> IndexDeltaProof::encode(Limits) const {
  using core::checked::saturating_add;
  // Four counts and two root digests add 96 bytes here, and a change takes 16: its position and
  // its weight.
  std::uint64_t size = saturating_add(header_bytes(threshold), 4 * 8 + 2 * 32);
  size = saturating_add(size, 16 * changes.size());
  size = saturating_add(size, node_bytes(nodes));
  size = saturating_add(size, bar_bytes * bars.size());
  auto out = writer_for(size);
  if (!out) {
    return std::unexpected(std::move(out.error()));
  }
  wire::encode_header(*out, envelope, max_dim, modulus, threshold, vertex_count);
  // The edge count gives the envelope's length only; no edge list follows, and the changes refer
  // to edges by position.
  out->u64(edge_count)
      .u64(changes.size())
      .u64(nodes.size())
      .u64(bars.size())
      .digest(old_root_digest)
      .digest(new_root_digest);
  for (const auto& [position, weight] : changes) {
    out->u64(position).f64(weight);
  }
  wire::encode_nodes(*out, nodes);
  wire::encode_diagram(*out, bars);
  return std::move(*out).take();
}

}  // namespace kyven::index::proof
