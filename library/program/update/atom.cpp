/*
 * Works out how one touched atom moves to new edge weights while leaving the program itself
 * unchanged. The atom's region judges the new local graph; if it holds and the classes carry over,
 * the stored atlas is rebound, otherwise it is repaired and a new region compiled. The result is
 * staged in an AtomChange, which exchange can later swap into the matching state. Events and work
 * gather in lists the caller shares between atoms, so the order of calls fixes the order of
 * events.
 */
#include "program/update/atom.hpp"

#include <utility>

#include "core/cancel.hpp"
#include "program/composition.hpp"

namespace kyven::program::update::atom {

namespace {

// The stop met inside an atom's family is the call's outcome, not the
// family's failure.
template <class FamilyError>
Error atom_failure(const FamilyError& error) {
  return core::cancel::unless_interrupted(error.to_error());
}

AtomChangeReason reason_of(certificate::RegionViolationKind kind) {
  switch (kind) {
    case certificate::RegionViolationKind::VertexSetChanged:
      return AtomChangeReason::VertexSetChanged;
    case certificate::RegionViolationKind::EdgeSetChanged:
      return AtomChangeReason::EdgeSetChanged;
    case certificate::RegionViolationKind::ThresholdCrossing:
      return AtomChangeReason::ThresholdCrossing;
    case certificate::RegionViolationKind::GuardFailed:
      break;
  }
  // GuardFailed leaves the switch by break and lands here, so the function returns a value on
  // every path.
  return AtomChangeReason::GuardFailed;
}

// The first edge of the atom, in its own order, that changed.
std::optional<EdgeKey> first_changed(const ProgramAtomState& atom,
                                     const std::vector<EdgeKey>& changed) {
  for (const EdgeKey& edge : atom.edges) {
    if (contains(changed, edge)) {
      return edge;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<classes::ExplainedDiagram>> reusable_explanation(
    const ProgramAtomState& atom, const distances::SparseDistanceMatrix& local,
    std::uint32_t modulus, std::vector<ProgramEvent>& events) {
  // An evaluation fails exactly when the region has a violation, so the
  // common case (the region holds) judges the guards once; only a refusal
  // asks for the violations themselves.
  auto evaluation = atom.region.evaluate(local);
  if (!evaluation) {
    const std::vector<certificate::RegionViolation> violations = atom.region.violations(local);
    // A failed evaluation without violations is a real error and not a request for repair, so it
    // ends the update.
    if (violations.empty()) {
      return fail(atom_failure(evaluation.error()));
    }
    for (const certificate::RegionViolation& violation : violations) {
      ProgramEvent event;
      event.atom = atom.atom;
      // An event can name only an edge, so the earlier simplex is recorded when it has exactly two
      // vertices; for any other size the event's edge stays empty.
      if (violation.earlier && violation.earlier->size() == 2) {
        const auto vertices = violation.earlier->vertices();
        event.edge = EdgeKey{vertices[0], vertices[1]};
      }
      if (violation.guard) {
        // The violation stores an index into the region's guards, so it must be resolved against
        // the same region that produced it.
        event.guard = atom.region.guards[*violation.guard].kind;
      }
      event.reason = reason_of(violation.kind);
      events.push_back(event);
    }
    // A successful Result around an empty optional: callers read it as a request for repair,
    // whereas an error in the Result would end the update.
    return std::optional<classes::ExplainedDiagram>();
  }
  // A class that never dies has no death value: the region reads +infinity
  // there, the classes (and a stored atlas) keep 0.0, which the reweighted
  // spaces must match to equal those of a fresh compile.
  for (certificate::CriticalPairRecord& record : evaluation->critical_pairs) {
    if (!record.pair.death_vertices) {
      record.pair.death_value = 0.0;
    }
  }
  // Reuses the stored class spaces with the new critical values instead of reducing again. This
  // too may come back empty, and then no event has been added.
  return composition::reweight_explained(local, atom.explained.spaces, *evaluation, modulus,
                                         atom.atlas.threshold);
}

// The region is swapped only when the change brings one. After the first call such a change holds
// the old region, so a second call restores it; a reused atom's region is untouched both times.
// change.state is not consulted, so the caller must pass the state that it names.
void exchange(ProgramAtomState& state, AtomChange& change) noexcept {
  using std::swap;
  swap(state.atlas, change.atlas);
  swap(state.local_graph, change.local_graph);
  swap(state.explained, change.explained);
  if (change.region) {
    swap(state.region, *change.region);
  }
}

Result<AtomChange> advanced_atom(const PersistenceProgram& program, std::uint64_t state,
                                 const distances::SparseDistanceMatrix& graph,
                                 const std::vector<EdgeKey>& changed,
                                 std::vector<ProgramEvent>& events, ProgramWork& work) {
  const ProgramAtomState& atom = program.atom_states[state];
  auto local = composition::local_matrix(atom.vertices, atom.edges, graph);
  if (!local) {
    return fail(std::move(local.error()));
  }
  auto explanation = reusable_explanation(atom, *local, program.params.modulus, events);
  if (!explanation) {
    return fail(std::move(explanation.error()));
  }
  AtomChange change;
  change.state = state;
  // Tallied apart from work, so a rebind, repair or region compile that fails adds nothing to the
  // shared counters. Events are different: violations may already have been appended by then.
  ProgramWork done;
  if (*explanation) {
    auto rebound = atom.atlas.rebind(atom.local_graph, *local, **explanation, program.limits);
    if (!rebound) {
      return fail(atom_failure(rebound.error()));
    }
    change.atlas = std::move(*rebound);
    change.explained = std::move(**explanation);
    done.atoms_reused = 1;
  } else {
    auto repaired = atom.atlas.repair(atom.local_graph, *local, program.limits);
    if (!repaired) {
      return fail(atom_failure(repaired.error()));
    }
    // The old region belongs to the reduction that was just replaced, so a new one is compiled
    // from the repaired certificate at the new weights.
    auto region = repaired->artifact.certificate.compile_region(*local, program.limits);
    if (!region) {
      return fail(atom_failure(region.error()));
    }
    // Copied before the next line moves the artifact that holds it; swapping the two lines would
    // read a moved-from value.
    change.explained = repaired->artifact.explained;
    change.atlas = std::move(repaired->artifact);
    change.region = std::move(*region);
    const bool suffix = repaired->mode == 1;
    (suffix ? done.atoms_repaired : done.atoms_rebuilt) = 1;
    done.reduction_columns_reused =
        repaired->edge_reused_columns + repaired->triangle_reused_columns;
    done.reduction_columns_reduced =
        repaired->edge_reduced_columns + repaired->triangle_reduced_columns;
    done.reduction_column_additions = repaired->column_additions;
    // Follows the atom's violations, so an atom refused on two guards yields three events. The
    // edge is present as long as the caller passes only touched atoms.
    events.push_back({atom.atom, first_changed(atom, changed), std::nullopt,
                      suffix ? AtomChangeReason::ReductionSuffixRepaired
                             : AtomChangeReason::AtomRebuilt});
  }
  // Moved last, because rebind, repair and compile_region all read the local graph.
  change.local_graph = std::move(*local);
  // These are the guards that were judged, those of the old region, even when the change carries a
  // new one.
  work.guards_checked += atom.region.guards.size();
  work.atoms_touched += 1;
  work.atoms_reused += done.atoms_reused;
  work.atoms_repaired += done.atoms_repaired;
  work.atoms_rebuilt += done.atoms_rebuilt;
  work.reduction_columns_reused += done.reduction_columns_reused;
  work.reduction_columns_reduced += done.reduction_columns_reduced;
  work.reduction_column_additions += done.reduction_column_additions;
  return change;
}

}  // namespace kyven::program::update::atom
