/*
 * Estimates the bytes held by a program's containers, so that a copy can be refused before it is
 * attempted. Each helper multiplies element counts by element sizes, and program_bytes adds them
 * up over the graph, the composed result and every atom. The figures use sizes and not capacities,
 * so they describe the contents to be copied. A container added to one of these types has to be
 * added here too, or the estimate falls short.
 */
#include "program/update/copies.hpp"

#include "core/memory.hpp"

namespace kyven::program::update::copies {

namespace {

// Walks the nesting from spaces to classes to cocycle terms, because sizeof of an outer object
// leaves out what its vectors hold elsewhere.
std::uint64_t explained_bytes(const classes::ExplainedDiagram& explained) {
  std::uint64_t bytes = explained.bars.size() * sizeof(Bar);
  for (const classes::PersistentClassSpace& space : explained.spaces) {
    bytes += sizeof(space) + space.critical_pairs.size() * sizeof(core::model::CriticalPair);
    for (const classes::PersistentClass& basis_class : space.classes) {
      bytes += sizeof(basis_class) +
               basis_class.cocycle.terms.size() * sizeof(classes::CocycleTerm);
    }
  }
  return bytes;
}

std::uint64_t region_bytes(const certificate::CertifiedReductionRegion& region) {
  // Each guard simplex is counted as two 64-bit words, so 10 of them add 160 bytes. Each H1 pair
  // is counted twice over, once for its record and once for its positions.
  return region.listed_edges.size() * sizeof(certificate::VertexPair) +
         region.guards.size() * sizeof(certificate::ReductionGuard) +
         region.guard_simplices.size() * 2 * sizeof(std::uint64_t) +
         region.guard_later.size() * sizeof(std::uint32_t) +
         region.guard_runs.size() * sizeof(certificate::GuardRun) +
         region.tie_keys.size() * sizeof(unsigned __int128) +
         region.simplices.size() * sizeof(certificate::RegionSimplex) +
         region.h0_death_edges.size() * sizeof(certificate::VertexPair) +
         region.h1_pairs.size() * (sizeof(certificate::H1PairRecord) +
                                   sizeof(certificate::H1PairPositions));
}

}  // namespace

// With 4 offsets, 6 neighbors and 6 distances this gives 32 + 24 + 48 = 104 bytes.
std::uint64_t graph_bytes(const distances::SparseDistanceMatrix& graph) {
  return graph.offsets.size() * sizeof(std::uint64_t) +
         graph.neighbors.size() * sizeof(std::uint32_t) +
         graph.distances.size() * sizeof(double);
}

std::uint64_t program_bytes(const PersistenceProgram& program) {
  // Membership is counted at one bit per entry, so 800 entries add 100 bytes.
  std::uint64_t bytes = graph_bytes(program.graph) +
                        program.listed_edges.size() * sizeof(EdgeKey) +
                        program.membership.size() / 8 +
                        program.separator_edges.size() * sizeof(EdgeKey) +
                        program.h0_edges.size() * sizeof(EdgeKey) +
                        explained_bytes(program.explained);
  for (const ProgramAtomInfo& atom : program.atoms) {
    bytes += sizeof(atom) + (atom.vertices.size() + atom.separators.size()) * sizeof(std::uint64_t) +
             atom.edges.size() * sizeof(EdgeKey);
  }
  for (const ProgramAtomState& state : program.atom_states) {
    const certificate::ReductionCertificate& certificate = state.atlas.certificate;
    // The explained diagram counts twice because the state holds one and its atlas artifact
    // another. Each edge is charged an extra 64-bit word beside its key.
    bytes += sizeof(state) + state.vertices.size() * sizeof(std::uint64_t) +
             state.edges.size() * (sizeof(EdgeKey) + sizeof(std::uint64_t)) +
             graph_bytes(state.local_graph) + region_bytes(state.region) +
             2 * explained_bytes(state.explained) +
             (certificate.edge_columns.term_count() + certificate.triangle_columns.term_count()) *
                 sizeof(certificate::CertificateTerm) +
             certificate.bars.size() * sizeof(Bar);
  }
  return bytes;
}

Result<distances::SparseDistanceMatrix> graph_copy(const distances::SparseDistanceMatrix& graph) {
  if (auto room = core::memory::check_allocation(graph_bytes(graph), 1, "program graph copy");
      !room) {
    return fail(std::move(room.error()));
  }
  // Returning the const reference by value makes the copy, which happens only after the check has
  // passed.
  return graph;
}

// Measures the program as it stands now, before any copy is advanced. The batch form asks for one
// copy, the branching form for one per graph.
Result<void> check_program_copies(const PersistenceProgram& program, std::uint64_t copies) {
  return core::memory::check_allocation(copies, program_bytes(program), "program copies");
}

}  // namespace kyven::program::update::copies
