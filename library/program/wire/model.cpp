/*
 * Checks, encodes and captures program artifacts, the storable form of a compiled program.
 * Capturing copies the program's atoms, bars and parameters and adds a digest of the graph;
 * compiling builds the program first and returns both. The structure check is shared: a captured
 * artifact must pass it under the standard limits, and encoding runs it before writing a byte. It
 * compares shapes, order and headers, and does not recompute the diagram. The field order in
 * encoding must match the decoder's reads.
 */
#include "program/wire/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "bytes/writer.hpp"
#include "core/cancel.hpp"
#include "core/float_text.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"
#include "program/wire/primitives.hpp"
#include "program/wire/verification.hpp"
#include "zp/field.hpp"

namespace kyven::program::wire {

namespace {

using core::float_text::Shown;

// Finite or +infinity, never NaN, never below zero and not -0.0.
bool canonical_non_negative(double value) { return value >= 0.0 && !std::signbit(value); }

// Birth must be finite while death may be +infinity. So (0, 0.0, infinity) passes, whereas (1,
// 0.5, 0.5) fails for having no length, and a NaN at either end fails its comparison.
bool canonical_bar(const Bar& bar) {
  return bar.dim <= 1 && std::isfinite(bar.birth) && canonical_non_negative(bar.birth) &&
         canonical_non_negative(bar.death) && bar.birth < bar.death;
}

// Two absent thresholds match, but an absent one does not match a stored infinity. Present values
// are compared by their bits.
bool same_threshold(std::optional<double> a, std::optional<double> b) {
  return a.has_value() == b.has_value() && (!a || core::order::same_bits(*a, *b));
}

ProgramArtifactResult<void> check_atom(const ProgramAtomArtifact& atom, const ProgramArtifact& artifact) {
  const auto& vertices = atom.vertices;
  // Searching for a neighbour that is greater or equal finds duplicates as well as disorder: {2,
  // 5, 5} fails at the second 5. As the list then ascends strictly, its last vertex bounds the
  // rest, and the emptiness test must come first for back() to be valid.
  const bool vertices_canonical =
      !vertices.empty() && std::adjacent_find(vertices.begin(), vertices.end(),
                                              std::greater_equal<>()) == vertices.end() &&
      vertices.back() < artifact.vertex_count;
  if (!vertices_canonical) {
    return program_failure("atom {} has noncanonical vertices", atom.identifier);
  }
  const auto& edges = atom.edges;
  // At least as many edges as vertices rules out an atom that is a single edge or a tree, with n -
  // 1 edges on n vertices. A triangle, with 3 of each, is the smallest that passes.
  bool edges_canonical = edges.size() >= vertices.size() && vertices.size() > 1 &&
                         std::adjacent_find(edges.begin(), edges.end(),
                                            std::greater_equal<>()) == edges.end();
  // Stops at the first bad edge. The binary searches rely on the vertex order established above;
  // requiring u < v refuses loops and gives each edge one spelling.
  for (std::size_t k = 0; edges_canonical && k < edges.size(); ++k) {
    const EdgeKey& edge = edges[k];
    edges_canonical = edge.u < edge.v && std::binary_search(vertices.begin(), vertices.end(), edge.u) &&
                      std::binary_search(vertices.begin(), vertices.end(), edge.v);
  }
  if (!edges_canonical) {
    return program_failure("atom {} has noncanonical edges", atom.identifier);
  }
  const atlas::wire::AtlasArtifact& atlas = atom.atlas;
  // The atlas counts its own vertices, so its count is compared with this atom's list and not with
  // the program's total. Threshold and modulus must be the program's own.
  if (atlas.vertex_count != vertices.size() || !same_threshold(atlas.threshold, artifact.threshold) ||
      atlas.modulus != artifact.modulus) {
    return program_failure("atom {} atlas header differs from the program", atom.identifier);
  }
  return {};
}

void write_atom_lists(bytes::ByteWriter& writer, const ProgramAtomArtifact& atom) {
  for (const std::uint64_t vertex : atom.vertices) {
    writer.u64(vertex);
  }
  for (const EdgeKey& edge : atom.edges) {
    writer.u64(edge.u).u64(edge.v);
  }
}

}  // namespace

ProgramArtifactResult<void> ProgramArtifact::check_structure(const ProgramLimits& limits) const {
  if (!zp::is_supported_modulus(modulus)) {
    return program_failure("modulus must be a prime below {}, got {}", zp::modulus_bound, modulus);
  }
  if (vertex_count > limits.max_vertices) {
    return program_failure("{} vertices exceed the limit {}", vertex_count, limits.max_vertices);
  }
  // An absent threshold is tested as infinity and passes. NaN fails the comparison, and -0.0 fails
  // on its sign bit.
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  if (!canonical_non_negative(t)) {
    return program_failure("threshold must be non-negative, got {}", Shown{t});
  }
  if (atoms.size() > limits.max_atoms) {
    return program_failure("{} atoms exceed the limit {}", atoms.size(), limits.max_atoms);
  }
  // A stable sort leaves a list as it stands exactly when no bar comes
  // after one it should precede, in an order that tells every bit pattern
  // apart.
  if (!std::is_sorted(bars.begin(), bars.end(), core::model::CanonicalBarOrder{})) {
    return program_failure("bars are not in canonical order");
  }
  if (!std::all_of(bars.begin(), bars.end(), canonical_bar)) {
    return program_failure("diagram contains an invalid bar");
  }
  std::uint64_t vertex_total = 0;
  std::uint64_t edge_total = 0;
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    core::cancel::poll();
    const ProgramAtomArtifact& atom = atoms[k];
    // Equal identifiers are refused too, so an identifier names at most one atom.
    if (k > 0 && atom.identifier <= atoms[k - 1].identifier) {
      return program_failure("atom identifiers are not strictly ordered");
    }
    // The limit is on the sum over atoms, so a vertex shared by two atoms counts twice. The total
    // moves on only after the new sum has been accepted.
    auto vertices = primitives::grown_total(vertex_total, atom.vertices.size(), "atom vertices",
                                            limits.max_atom_vertices);
    if (!vertices) {
      return std::unexpected(std::move(vertices.error()));
    }
    vertex_total = *vertices;
    auto edges =
        primitives::grown_total(edge_total, atom.edges.size(), "atom edges", limits.max_atom_edges);
    if (!edges) {
      return std::unexpected(std::move(edges.error()));
    }
    edge_total = *edges;
    if (auto checked = check_atom(atom, *this); !checked) {
      return checked;
    }
  }
  return {};
}

ProgramArtifactResult<std::vector<std::uint8_t>> ProgramArtifact::encode(
    const ProgramLimits& limits) const {
  return core::stop::guard([&]() -> ProgramArtifactResult<std::vector<std::uint8_t>> {
    // Checked under the caller's limits before any work, so an artifact that breaks a rule yields
    // an error and no partial bytes.
    if (auto structure = check_structure(limits); !structure) {
      return std::unexpected(std::move(structure.error()));
    }
    // The atlases are encoded ahead of the output, because each atom's head states its atlas's
    // byte count before the atlas itself appears.
    std::vector<std::vector<std::uint8_t>> nested;
    nested.reserve(atoms.size());
    // The fixed part in writing order: 11 bytes of envelope, 4 of modulus, 8 of vertex count, 1
    // threshold flag with 8 more if present, two counts of 8 and a 32-byte digest. That makes 80
    // bytes with a threshold and 72 without. A change to the header must be repeated here, or the
    // reserve no longer fits.
    std::uint64_t size = 8 + 2 + 1 + 4 + 8 + 1 + (threshold ? 8 : 0) + 8 + 8 + 32 +
                         primitives::bar_bytes * bars.size();
    for (const ProgramAtomArtifact& atom : atoms) {
      core::cancel::poll();
      auto atlas = atom.atlas.encode();
      if (!atlas) {
        return program_failure(atlas.error());
      }
      size += primitives::atom_head_bytes + primitives::vertex_bytes * atom.vertices.size() +
              primitives::edge_bytes * atom.edges.size() + atlas->size();
      nested.push_back(std::move(*atlas));
    }
    bytes::ByteWriter writer;
    writer.reserve(size);
    writer.envelope(envelope).u32(modulus).u64(vertex_count).optional_f64(threshold);
    writer.u64(bars.size()).u64(atoms.size()).digest(graph_digest);
    for (const Bar& bar : bars) {
      writer.u64(bar.dim).f64(bar.birth).f64(bar.death);
    }
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      const ProgramAtomArtifact& atom = atoms[k];
      // The head is four numbers in the order decode_atom reads them: identifier, vertex count,
      // edge count, atlas bytes. The lists and the atlas follow without further lengths.
      writer.u64(atom.identifier).u64(atom.vertices.size()).u64(atom.edges.size());
      writer.u64(nested[k].size());
      write_atom_lists(writer, atom);
      writer.raw(nested[k]);
      // The atlas is in the output: its own copy goes now, so the peak holds
      // the nested bytes once.
      std::vector<std::uint8_t>().swap(nested[k]);
    }
    return std::move(writer).take();
  });
}

ProgramArtifactResult<ProgramArtifact> ProgramArtifact::capture(
    const distances::SparseDistanceMatrix& graph, const PersistenceProgram& program) {
  return core::stop::guard([&]() -> ProgramArtifactResult<ProgramArtifact> {
    ProgramArtifact artifact;
    artifact.atoms.reserve(program.atom_states.size());
    for (const ProgramAtomState& state : program.atom_states) {
      core::cancel::poll();
      // The program is const, so its lists and atlas are copied and the artifact stays valid after
      // the program changes or goes away.
      artifact.atoms.push_back({state.atom, state.vertices, state.edges, state.atlas});
    }
    // The digest and vertex count come from the graph passed in, while bars and atoms come from
    // the program. The caller must therefore pass the graph the program currently stands on.
    artifact.graph_digest = verification::program_graph_digest(graph, program.params.threshold);
    artifact.vertex_count = graph.n;
    artifact.bars = program.explained.bars;
    artifact.modulus = program.params.modulus;
    artifact.threshold = program.params.threshold;
    // Capture takes no limits from its caller: a program beyond the standard ones gives an error
    // here, even if a later encode would allow more.
    if (auto structure = artifact.check_structure(standard_program_limits); !structure) {
      return std::unexpected(std::move(structure.error()));
    }
    return artifact;
  });
}

ProgramArtifactResult<std::pair<ProgramArtifact, PersistenceProgram>> ProgramArtifact::compile(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& limits) {
  auto program = PersistenceProgram::compile(run, graph, limits);
  if (!program) {
    return program_failure(program.error());
  }
  // Captured while the program is still in place; both are moved into the pair only after this
  // succeeds, so a failed capture returns neither.
  auto artifact = capture(graph, *program);
  if (!artifact) {
    return std::unexpected(std::move(artifact.error()));
  }
  return std::pair{std::move(*artifact), std::move(*program)};
}

ProgramArtifactResult<std::pair<ProgramArtifact, PersistenceProgram>> ProgramArtifact::compile(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
    const certificate::CertificateLimits& limits) {
  // The run lives in this frame, so it outlasts the whole compile that borrows it.
  pipeline::Run run(parameters);
  return compile(run, graph, limits);
}

}  // namespace kyven::program::wire
