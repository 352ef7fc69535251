/*
 * Computes the digest that ties a program artifact to its graph, and rebuilds the live program
 * from the two. The cheaper tests run first: the structure, then the vertex count and digest. The
 * graph is then decomposed again and matched with the recorded atoms one by one, and each matching
 * atom yields a state with a verified atlas and a freshly compiled region. The states are composed
 * into a diagram, which has to agree with the recorded bars before a program is made from them.
 * All of it runs inside the stop guard opened by verify.
 */
#include "program/wire/verification.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "atlas/support.hpp"
#include "bytes/digest.hpp"
#include "bytes/staging.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "factorization/program.hpp"
#include "program/composition.hpp"
#include "program/wire/model.hpp"

namespace kyven::program::wire {

namespace verification {

bytes::Digest program_graph_digest(const distances::SparseDistanceMatrix& graph,
                                   std::optional<double> threshold) {
  bytes::DigestBuilder builder("kyven-program-graph-v1");
  {
    // The inner scope ends the staged writer before finish consumes the builder it writes into.
    bytes::StagedDigest staged(builder);
    // The vertex count is hashed besides the edges, so two graphs with the same edges differ when
    // one has an extra isolated vertex.
    staged.u64(graph.n).optional_f64(threshold).u64(graph.edge_count());
    graph.for_each_triplet([&](const distances::Triplet& edge) {
      staged.u64(edge.i).u64(edge.j).f64(edge.d);
      return true;
    });
  }
  return std::move(builder).finish();
}

}  // namespace verification

namespace {

// A failure of a nested family, unless the call was stopped: the stop met
// inside the family is then the call's outcome.
template <class Failure>
std::unexpected<ProgramArtifactError> nested_failure(const Failure& error) {
  if (core::cancel::requested()) {
    core::stop::raise(core::cancel::interrupted());
  }
  return program_failure(error);
}

ProgramArtifactResult<PersistenceProgram> verified(const ProgramArtifact& artifact,
                                                   const distances::SparseDistanceMatrix& graph,
                                                   const certificate::CertificateLimits& limits) {
  // The structure is held to the standard limits; the caller's limits apply later, to the nested
  // atlases and the regions.
  if (auto structure = artifact.check_structure(standard_program_limits); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  // The count is compared first, so a graph of another size is refused without being hashed.
  if (graph.n != artifact.vertex_count ||
      verification::program_graph_digest(graph, artifact.threshold) != artifact.graph_digest) {
    return program_failure("complete input graph binding does not match");
  }
  const RipsParameters params = atlas::wire::class_parameters(artifact.threshold, artifact.modulus);
  auto blocks = factorization::program::program_blocks(graph, artifact.threshold);
  if (!blocks) {
    return nested_failure(blocks.error());
  }
  std::vector<ProgramAtomInfo> infos = composition::atom_infos(graph.n, blocks->blocks);
  // Swapping with an empty vector frees the storage at once, which clear would not do; from here
  // on the infos describe the decomposition.
  std::vector<factorization::program::ProgramBlock>().swap(blocks->blocks);
  auto listed = atlas::support::listed_edges(graph);
  if (!listed) {
    return nested_failure(listed.error());
  }
  const std::uint64_t cyclic = static_cast<std::uint64_t>(
      std::count_if(infos.begin(), infos.end(), [](const ProgramAtomInfo& info) { return info.cyclic; }));
  // Equal counts keep atoms[next++] in range in the loop below and leave no recorded atom
  // unvisited.
  if (cyclic != artifact.atoms.size()) {
    return program_failure("cyclic atom count differs from the checked decomposition");
  }
  std::vector<ProgramAtomState> states;
  states.reserve(artifact.atoms.size());
  std::size_t next = 0;
  for (const ProgramAtomInfo& info : infos) {
    // Blocks that are not cyclic have no recorded atom, so next advances on cyclic ones only: if
    // blocks 1 and 3 of four are cyclic, atoms 0 and 1 have to carry the identifiers 1 and 3.
    if (!info.cyclic) {
      continue;
    }
    core::cancel::poll();
    const ProgramAtomArtifact& atom = artifact.atoms[next++];
    if (atom.identifier != info.index || atom.vertices != info.vertices || atom.edges != info.edges) {
      return program_failure("atom {} differs from the checked decomposition", atom.identifier);
    }
    // The local matrix takes its weights from the caller's graph, so the stored atlas is judged
    // against that graph and not against itself.
    auto local = composition::local_matrix(atom.vertices, atom.edges, graph);
    if (!local) {
      return nested_failure(local.error());
    }
    // The rebuilt atlas only proves the stored one; the state keeps the
    // stored artifact.
    if (auto atlas = atom.atlas.verify(*local, limits); !atlas) {
      return nested_failure(atlas.error());
    }
    // Both the atlas check and this compilation read the local matrix, so it is moved into the
    // state only after them.
    auto region = atom.atlas.certificate.compile_region(*local, limits);
    if (!region) {
      return nested_failure(region.error());
    }
    ProgramAtomState state;
    state.atom = atom.identifier;
    state.vertices = atom.vertices;
    state.edges = atom.edges;
    state.edge_positions.reserve(atom.edges.size());
    for (const EdgeKey& edge : atom.edges) {
      // The atom matched the graph's own decomposition: its edges are listed.
      state.edge_positions.push_back(
          atlas::support::position_of(listed->keys, edge).value_or(listed->keys.size()));
    }
    state.atlas = atom.atlas;
    state.local_graph = std::move(*local);
    state.region = std::move(*region);
    state.explained = atom.atlas.explained;
    core::memory::make_room(states, 1, "program atom states");
    states.push_back(std::move(state));
  }
  auto explained = composition::compose_result(graph, params, states);
  if (!explained) {
    return nested_failure(explained.error());
  }
  if (!core::model::diagram_bits_equal(explained->bars, artifact.bars)) {
    return program_failure("composed diagram differs from the recorded diagram");
  }
  // Reached only when every comparison above has passed; the infos, states and result are given
  // away here and must not be read afterwards.
  return PersistenceProgram::from_verified_parts(graph, params, limits, std::move(infos),
                                                 std::move(states), std::move(*explained));
}

}  // namespace

ProgramArtifactResult<PersistenceProgram> ProgramArtifact::verify(
    const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& limits) const {
  return core::stop::guard([&] { return verified(*this, graph, limits); });
}

}  // namespace kyven::program::wire
