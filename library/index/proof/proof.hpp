#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "bytes/writer.hpp"
#include "certificate/column_list.hpp"
#include "index/model.hpp"

// Index proofs: one version of an index, or the step between two versions of
// one envelope, recorded so that a reader outside the system can check it
// node by node. "KYVENIP" carries the whole version, "KYVENDP" the changed
// weights and the nodes the older version lacks. The system writes these and
// never reads them.
namespace kyven::index::proof {

struct IndexProofTag {
  static constexpr std::string_view prefix = "index proof: ";
};

// Shown behind "index proof: " where it leaves the family.
using IndexProofError = core::model::FamilyError<IndexProofTag>;

template <class T>
using ProofResult = std::expected<T, IndexProofError>;

// One interface node as a proof records it.
struct ProofNode {
  bytes::Digest digest;
  // The node's mode (InterfaceMode's value); renumbered on the wire.
  std::uint8_t kind = 0;
  std::vector<std::uint64_t> scope_vertices;
  std::vector<std::uint64_t> scope_edges;
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
  std::vector<bytes::Digest> children;
  // A graded node's change columns; max_dim + 1 empty lists for any other.
  std::vector<certificate::ChangeColumns> change_columns;
  std::vector<Bar> bars;
  // A relative node's "KYVENRI" bytes; empty otherwise.
  std::vector<std::uint8_t> interface;
};

// The wire code of a node kind: relative 4, materialized 0, disjoint 1,
// zero_simplex 2, zero_cone 3.
std::uint8_t wire_kind(std::uint8_t kind);

struct IndexSnapshotProof {
  using Limits = bytes::NoLimits;
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENIP"), 4};

  std::optional<double> threshold;
  std::uint64_t max_dim = 0;
  std::uint32_t modulus = 2;
  std::uint64_t vertex_count = 0;
  std::vector<distances::Triplet> edges;
  std::vector<ProofNode> nodes;
  std::vector<Bar> bars;
  bytes::Digest root_digest;

  // The version's header, graph edges and every node once, in preorder.
  static ProofResult<IndexSnapshotProof> from_index(const PersistenceIndex& index);
  // "KYVENIP" version 4; refused only when memory for the bytes is lacking.
  ProofResult<std::vector<std::uint8_t>> encode(Limits = {}) const;
};

struct IndexDeltaProof {
  using Limits = bytes::NoLimits;
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENDP"), 4};

  std::optional<double> threshold;
  std::uint64_t max_dim = 0;
  std::uint32_t modulus = 2;
  std::uint64_t vertex_count = 0;
  std::uint64_t edge_count = 0;
  // (envelope position, newer weight), ascending by position.
  std::vector<std::pair<std::uint64_t, double>> changes;
  std::vector<ProofNode> nodes;
  std::vector<Bar> bars;
  bytes::Digest old_root_digest;
  bytes::Digest new_root_digest;

  // The newer version's changed weights and the nodes of its tree whose
  // digests the older tree lacks; both versions of one field, threshold and
  // envelope.
  static ProofResult<IndexDeltaProof> between(const PersistenceIndex& older,
                                              const PersistenceIndex& newer);
  // "KYVENDP" version 4; refused only when memory for the bytes is lacking.
  ProofResult<std::vector<std::uint8_t>> encode(Limits = {}) const;
};

static_assert(bytes::Encodes<IndexSnapshotProof> && bytes::Encodes<IndexDeltaProof>);

// Appends the proof nodes of the subtree in preorder: a node whose digest is
// excluded is left out with everything below it, one already visited is
// recorded once. A walk with its own stack, polling per node.
ProofResult<void> collect_nodes(const InterfaceNode& node, std::uint64_t max_dim,
                                const CertificateLimits& limits,
                                const std::set<bytes::Digest>& excluded,
                                std::set<bytes::Digest>& visited, std::vector<ProofNode>& out);

// Adds the digests of the subtree, each shared subtree walked once.
void collect_digests(const InterfaceNode& node, std::set<bytes::Digest>& digests);

// What the index report sums: the proof's nodes and its edge changes.
struct ProofSummary {
  std::uint64_t nodes = 0;
  std::uint64_t changes = 0;

  friend bool operator==(const ProofSummary&, const ProofSummary&) = default;
};
ProofSummary proof_summary(std::span<const ProofNode> nodes, std::uint64_t changes);

namespace wire {

// The envelope, max_dim, modulus, optional threshold and vertex count.
void encode_header(bytes::ByteWriter& out, const bytes::Envelope& envelope, std::uint64_t max_dim,
                   std::uint32_t modulus, std::optional<double> threshold,
                   std::uint64_t vertex_count);
// Every node record.
void encode_nodes(bytes::ByteWriter& out, std::span<const ProofNode> nodes);
// The bar records, without their count.
void encode_diagram(bytes::ByteWriter& out, std::span<const Bar> bars);

}  // namespace wire

}  // namespace kyven::index::proof
