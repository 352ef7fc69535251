#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "bytes/staging.hpp"
#include "certificate/column_list.hpp"
#include "certificate/limits.hpp"
#include "certificate/wire.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"

namespace kyven::pipeline {
class Run;
}

// The program proof record: a program through a sequence of states, each
// state its graph, its bars and one reference per atom, every distinct atom
// (vertices, edges and its reduction's edge and triangle change columns)
// stored once under its SHA-256 digest, so an atom a later state keeps
// unchanged costs one 32-byte reference. Written as "KYVENPF" version 1 and
// never read back by the system. Failures are ProofArtifactError, shown
// behind "unified proof: ".
namespace kyven::program::proof {

struct ProofArtifactTag {
  static constexpr std::string_view prefix = "unified proof: ";
};

using ProofArtifactError = core::model::FamilyError<ProofArtifactTag>;

template <class T>
using ProofResult = std::expected<T, ProofArtifactError>;

// One proof atom: what an atom's reduction is, apart from its weights.
struct ProofNode {
  std::vector<std::uint64_t> vertices;
  std::vector<EdgeKey> edges;
  certificate::ChangeColumns edge_columns;
  certificate::ChangeColumns triangle_columns;
  // The atom digest of the fields above.
  bytes::Digest digest;

  friend bool operator==(const ProofNode&, const ProofNode&) = default;
};

// One recorded state of the program.
struct ProofSnapshot {
  distances::SparseDistanceMatrix graph;
  // One node digest per program atom, in atom order.
  std::vector<bytes::Digest> atoms;
  std::vector<Bar> bars;
};

// snapshots, unique reduction nodes, references reused (digests a snapshot
// shares with the one before it, each counted once).
struct ProofSummary {
  std::uint64_t snapshots = 0;
  std::uint64_t nodes = 0;
  std::uint64_t references_reused = 0;

  friend bool operator==(const ProofSummary&, const ProofSummary&) = default;
};

struct ProofArtifact {
  using Limits = bytes::NoLimits;
  // "KYVENPF" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENPF"), 1};

  std::uint32_t modulus = 2;
  // As given; absent means none.
  std::optional<double> threshold;
  // Each distinct atom once, in the order first met.
  std::vector<ProofNode> nodes;
  // One per state, the initial state first.
  std::vector<ProofSnapshot> snapshots;

  // The program compiled on the caller's run, then advanced to each update
  // graph, every state recorded.
  static ProofResult<ProofArtifact> build(pipeline::Run& run,
                                          const distances::SparseDistanceMatrix& initial,
                                          std::span<const distances::SparseDistanceMatrix> updates,
                                          const certificate::CertificateLimits& limits);
  // The same as a call of its own.
  static ProofResult<ProofArtifact> build(const distances::SparseDistanceMatrix& initial,
                                          std::span<const distances::SparseDistanceMatrix> updates,
                                          const RipsParameters& parameters,
                                          const certificate::CertificateLimits& limits);

  // The program's current state as the only snapshot.
  static ProofResult<ProofArtifact> from_program(const PersistenceProgram& program);

  ProofSummary summary() const;

  // The "KYVENPF" bytes; it has no failure of its own (a stop of the call
  // reaches the caller's guard).
  ProofResult<std::vector<std::uint8_t>> encode(bytes::NoLimits = {}) const;
};

static_assert(bytes::Encodes<ProofArtifact>);

// The working state while states are recorded.
class ProofBuilder {
 public:
  ProofBuilder(std::uint32_t modulus, std::optional<double> threshold)
      : modulus_(modulus), threshold_(threshold) {}

  // Records the program's state: "all proof snapshots must share a field and
  // threshold" for a program of another field or threshold (bits compared),
  // "reduction-node digest collision" for a new atom whose digest names a
  // different stored one. Nothing is recorded on failure.
  ProofResult<void> push(const PersistenceProgram& program);

  ProofArtifact finish() &&;

 private:
  std::uint32_t modulus_;
  std::optional<double> threshold_;
  std::vector<ProofNode> nodes_;
  std::vector<ProofSnapshot> snapshots_;
  // Digest to position in nodes_.
  std::map<bytes::Digest, std::uint64_t> index_;
};

// Feeds the column count, then the columns as write_change_columns writes
// them.
template <class Sink>
Sink& digest_columns(Sink& sink, const certificate::ChangeColumns& columns) {
  sink.u64(columns.size());
  return certificate::wire::write_change_columns(sink, columns);
}

// The atom digest under "kyven-proof-atom-v1".
bytes::Digest atom_digest(std::span<const std::uint64_t> vertices, std::span<const EdgeKey> edges,
                          const certificate::ChangeColumns& edge_columns,
                          const certificate::ChangeColumns& triangle_columns);

}  // namespace kyven::program::proof
