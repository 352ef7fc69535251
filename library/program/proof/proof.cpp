/*
 * Records the successive states of one program and writes them as bytes. Each state passes through
 * ProofBuilder::push, which looks an atom's digest up in index_ and stores a node only when the
 * digest is new, so snapshots refer to atoms by digest. A build over updates compiles one program,
 * pushes it, then advances that same program and pushes again after each graph; finish() hands
 * over the gathered lists. Program errors are passed on as proof errors by their display text.
 */
#include <algorithm>
#include <set>
#include <utility>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"
#include "program/proof/model.hpp"
#include "program/update/update.hpp"

namespace kyven::program::proof {

namespace {

std::unexpected<ProofArtifactError> proof_failure(std::string message) {
  return std::unexpected(ProofArtifactError{std::move(message)});
}

// Two absent thresholds match. Present ones are compared by bits, so 0.0 and -0.0 differ here
// although == holds them equal.
bool same_threshold(std::optional<double> a, std::optional<double> b) {
  return a.has_value() == b.has_value() && (!a || core::order::same_bits(*a, *b));
}

// Weights are left out, so an atom whose weights moved while its vertices, edges and change
// columns stayed the same gets the same digest.
ProofNode node_of(const ProgramAtomState& atom) {
  const certificate::ReductionCertificate& reduction = atom.atlas.certificate;
  ProofNode node{atom.vertices, atom.edges, reduction.edge_columns, reduction.triangle_columns, {}};
  node.digest = atom_digest(node.vertices, node.edges, node.edge_columns, node.triangle_columns);
  return node;
}

// The digest is left out because push calls this only for nodes whose digests already agree.
bool same_content(const ProofNode& a, const ProofNode& b) {
  return a.vertices == b.vertices && a.edges == b.edges && a.edge_columns == b.edge_columns &&
         a.triangle_columns == b.triangle_columns;
}

// A snapshot's graph: each edge once, u < v, rows ascending.
void write_graph_edges(bytes::ByteWriter& writer, const distances::SparseDistanceMatrix& graph) {
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    writer.u64(edge.i).u64(edge.j).f64(edge.d);
    return true;
  });
}

void write_node(bytes::ByteWriter& writer, const ProofNode& node) {
  writer.digest(node.digest).u64(node.vertices.size()).u64(node.edges.size());
  // The counts go ahead of the lists, which carry no end mark; write_change_columns does not write
  // the number of columns.
  writer.u64(node.edge_columns.size()).u64(node.triangle_columns.size());
  for (const std::uint64_t vertex : node.vertices) {
    writer.u64(vertex);
  }
  for (const EdgeKey& edge : node.edges) {
    writer.u64(edge.u).u64(edge.v);
  }
  certificate::wire::write_change_columns(writer, node.edge_columns);
  certificate::wire::write_change_columns(writer, node.triangle_columns);
}

}  // namespace

bytes::Digest atom_digest(std::span<const std::uint64_t> vertices, std::span<const EdgeKey> edges,
                          const certificate::ChangeColumns& edge_columns,
                          const certificate::ChangeColumns& triangle_columns) {
  bytes::DigestBuilder builder("kyven-proof-atom-v1");
  {
    bytes::StagedDigest staged(builder);
    // Each list is preceded by its count to keep the boundaries distinct: vertices {1, 2} without
    // edges feed 2, 1, 2, 0, while no vertices and the edge (1, 2) feed 0, 1, 1, 2.
    staged.u64(vertices.size());
    for (const std::uint64_t vertex : vertices) {
      staged.u64(vertex);
    }
    staged.u64(edges.size());
    for (const EdgeKey& edge : edges) {
      staged.u64(edge.u).u64(edge.v);
    }
    digest_columns(staged, edge_columns);
    digest_columns(staged, triangle_columns);
  }
  return std::move(builder).finish();
}

ProofResult<void> ProofBuilder::push(const PersistenceProgram& program) {
  if (program.params.modulus != modulus_ || !same_threshold(program.params.threshold, threshold_)) {
    return proof_failure("all proof snapshots must share a field and threshold");
  }
  // Nodes from this position on belong to the state being pushed. With 5 stored before and two
  // added, a collision erases the digests of nodes 5 and 6, then cuts the list back to 5; the
  // erase reads nodes_, so it must come first.
  const std::size_t kept = nodes_.size();
  // Takes back the nodes this state added, unless the state is recorded.
  auto forget_added = [&] {
    for (std::size_t k = kept; k < nodes_.size(); ++k) {
      index_.erase(nodes_[k].digest);
    }
    nodes_.resize(kept);
  };
  ProofSnapshot snapshot;
  snapshot.atoms.reserve(program.atom_states.size());
  for (const ProgramAtomState& atom : program.atom_states) {
    core::cancel::poll();
    ProofNode node = node_of(atom);
    // Copied because node may be moved into nodes_ before the snapshot takes the digest.
    const bytes::Digest digest = node.digest;
    const auto found = index_.find(node.digest);
    if (found != index_.end()) {
      // An atom repeated within one state also lands here: it is stored once but still referenced
      // once per occurrence.
      if (!same_content(nodes_[found->second], node)) {
        forget_added();
        return proof_failure("reduction-node digest collision");
      }
    } else {
      core::memory::make_room(nodes_, 1, "proof nodes");
      // The entry is made before the append, while nodes_.size() is still the new node's position
      // and node has not been moved from.
      index_.emplace(node.digest, nodes_.size());
      nodes_.push_back(std::move(node));
    }
    snapshot.atoms.push_back(digest);
  }
  snapshot.graph = program.graph;
  snapshot.bars = program.explained.bars;
  core::memory::make_room(snapshots_, 1, "proof snapshots");
  snapshots_.push_back(std::move(snapshot));
  return {};
}

// Moves the lists out, so the builder is spent afterwards. The values must follow the field order
// of ProofArtifact.
ProofArtifact ProofBuilder::finish() && {
  return {modulus_, threshold_, std::move(nodes_), std::move(snapshots_)};
}

ProofResult<ProofArtifact> ProofArtifact::build(
    pipeline::Run& run, const distances::SparseDistanceMatrix& initial,
    std::span<const distances::SparseDistanceMatrix> updates,
    const certificate::CertificateLimits& limits) {
  return core::stop::guard([&]() -> ProofResult<ProofArtifact> {
    auto program = PersistenceProgram::compile(run, initial, limits);
    if (!program) {
      return proof_failure(program.error().display());
    }
    const RipsParameters& parameters = run.parameters();
    ProofBuilder builder(parameters.modulus, parameters.threshold);
    if (auto pushed = builder.push(*program); !pushed) {
      return std::unexpected(std::move(pushed.error()));
    }
    for (const distances::SparseDistanceMatrix& graph : updates) {
      core::cancel::poll();
      // The program is changed in place, so each graph is applied to the state the previous one
      // left. A failure ends the whole build and the states recorded so far are dropped.
      if (auto update = program->advance_with(graph, false); !update) {
        return proof_failure(update.error().display());
      }
      if (auto pushed = builder.push(*program); !pushed) {
        return std::unexpected(std::move(pushed.error()));
      }
    }
    return std::move(builder).finish();
  });
}

ProofResult<ProofArtifact> ProofArtifact::build(
    const distances::SparseDistanceMatrix& initial,
    std::span<const distances::SparseDistanceMatrix> updates, const RipsParameters& parameters,
    const certificate::CertificateLimits& limits) {
  pipeline::Run run(parameters);
  return build(run, initial, updates, limits);
}

ProofResult<ProofArtifact> ProofArtifact::from_program(const PersistenceProgram& program) {
  return core::stop::guard([&]() -> ProofResult<ProofArtifact> {
    ProofBuilder builder(program.params.modulus, program.params.threshold);
    if (auto pushed = builder.push(program); !pushed) {
      return std::unexpected(std::move(pushed.error()));
    }
    return std::move(builder).finish();
  });
}

ProofSummary ProofArtifact::summary() const {
  ProofSummary summary{snapshots.size(), nodes.size(), 0};
  std::set<bytes::Digest> previous;
  for (std::size_t k = 0; k < snapshots.size(); ++k) {
    // Sets make a repeated digest count once, and only neighbouring snapshots are compared: A, A,
    // B followed by A, B, C adds 2, whereas A, then B, then A adds nothing.
    std::set<bytes::Digest> current(snapshots[k].atoms.begin(), snapshots[k].atoms.end());
    if (k > 0) {
      for (const bytes::Digest& digest : current) {
        summary.references_reused += previous.count(digest);
      }
    }
    previous = std::move(current);
  }
  return summary;
}

ProofResult<std::vector<std::uint8_t>> ProofArtifact::encode(bytes::NoLimits) const {
  bytes::ByteWriter writer;
  writer.envelope(envelope).u32(modulus).optional_f64(threshold);
  writer.u64(nodes.size()).u64(snapshots.size());
  for (const ProofNode& node : nodes) {
    core::cancel::poll();
    write_node(writer, node);
  }
  for (const ProofSnapshot& snapshot : snapshots) {
    core::cancel::poll();
    // These four counts give the lengths of the edge, atom and bar lists that follow, in that
    // order.
    writer.u64(snapshot.graph.n).u64(snapshot.graph.edge_count());
    writer.u64(snapshot.atoms.size()).u64(snapshot.bars.size());
    write_graph_edges(writer, snapshot.graph);
    for (const bytes::Digest& digest : snapshot.atoms) {
      writer.digest(digest);
    }
    for (const Bar& bar : snapshot.bars) {
      writer.u64(bar.dim).f64(bar.birth).f64(bar.death);
    }
  }
  return std::move(writer).take();
}

}  // namespace kyven::program::proof
