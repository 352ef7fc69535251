#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "certificate/region.hpp"
#include "classes/model.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"
#include "program/update/update.hpp"

// One touched atom of a local update: judged by its region at the new
// weights, then rebound (the region held) or repaired (it did not).
namespace kyven::program::update::atom {

// The atom's diagram at the new weights of its local graph when its region
// holds and its classes carry over; empty (a repair request) otherwise, with
// the region's violations appended to events; or the error that ends the
// update.
Result<std::optional<classes::ExplainedDiagram>> reusable_explanation(
    const ProgramAtomState& atom, const distances::SparseDistanceMatrix& local,
    std::uint32_t modulus, std::vector<ProgramEvent>& events);

// What an update replaces in one atom state, held beside the program until
// the whole update has succeeded.
struct AtomChange {
  // The state's position in the program's atom states.
  std::uint64_t state = 0;
  atlas::wire::AtlasArtifact atlas;
  distances::SparseDistanceMatrix local_graph;
  // A repaired atom's new region; a reused atom keeps its own.
  std::optional<certificate::CertifiedReductionRegion> region;
  classes::ExplainedDiagram explained;
};

// Trades the change's parts with the state's: installs a staged change, and
// a second call takes it back out. Cannot fail.
void exchange(ProgramAtomState& state, AtomChange& change) noexcept;

// The touched atom (position `state` in atom_states) moved to the program's
// new graph: its change, with the atom's events appended and its work added
// once it has succeeded.
Result<AtomChange> advanced_atom(const PersistenceProgram& program, std::uint64_t state,
                                 const distances::SparseDistanceMatrix& graph,
                                 const std::vector<EdgeKey>& changed,
                                 std::vector<ProgramEvent>& events, ProgramWork& work);

}  // namespace kyven::program::update::atom
