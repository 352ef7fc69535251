/*
 * Moves a program to a new graph's weights in place. Topology events decide the route: with any
 * event the program is compiled afresh and replaced whole, otherwise only atoms holding a changed
 * edge are advanced. On the local route the atom changes are computed first, then installed
 * together and composed into a new diagram, while the old diagram and graph stay at hand for
 * continuations and correspondences. The program's other fields are overwritten last, once every
 * step that can return an error has passed.
 */
#include "program/update/update.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "program/composition.hpp"
#include "program/topology.hpp"
#include "program/update/atom.hpp"
#include "program/update/copies.hpp"

namespace kyven::program {

std::string_view kind_text(ProgramUpdateKind kind) {
  switch (kind) {
    case ProgramUpdateKind::Reused:
      return "reused";
    case ProgramUpdateKind::Repaired:
      return "repaired";
    case ProgramUpdateKind::Recompiled:
      // Leaves the switch for the shared return below, so a value outside the enumerators also
      // gets a text.
      break;
  }
  return "recompiled";
}

std::string debug_text(const ProgramWork& work) {
  return fmt::format(
      "ProgramWork {{ edges_checked: {}, h0_edges_scanned: {}, guards_checked: {}, "
      "atoms_touched: {}, atoms_reused: {}, atoms_repaired: {}, atoms_rebuilt: {}, "
      "reduction_columns_reused: {}, reduction_columns_reduced: {}, "
      "reduction_column_additions: {} }}",
      work.edges_checked, work.h0_edges_scanned, work.guards_checked, work.atoms_touched,
      work.atoms_reused, work.atoms_repaired, work.atoms_rebuilt, work.reduction_columns_reused,
      work.reduction_columns_reduced, work.reduction_column_additions);
}

}  // namespace kyven::program

namespace kyven::program::update {

namespace {

const double infinity = std::numeric_limits<double>::infinity();

// The touched atoms' changes installed in the program's states for as long
// as the update runs; taken back out unless the update keeps them, so that a
// failure anywhere after the atoms, an exception included, leaves every
// state as it was.
class InstalledChanges {
 public:
  // The same exchange call both installs a change and takes it back, so from here on each change
  // holds what its state held before. Both vectors are borrowed and must outlive this object with
  // their elements in place.
  InstalledChanges(std::vector<ProgramAtomState>& states, std::vector<atom::AtomChange>& changes)
      : states_(states), changes_(changes) {
    for (atom::AtomChange& change : changes_) {
      atom::exchange(states_[change.state], change);
    }
  }
  InstalledChanges(const InstalledChanges&) = delete;
  InstalledChanges& operator=(const InstalledChanges&) = delete;
  ~InstalledChanges() {
    if (kept_) {
      return;
    }
    // Undone in the reverse of the order installed, so that two changes to one state would still
    // unwind to its first contents.
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
      atom::exchange(states_[change->state], *change);
    }
  }

  void keep() noexcept { kept_ = true; }

 private:
  std::vector<ProgramAtomState>& states_;
  std::vector<atom::AtomChange>& changes_;
  bool kept_ = false;
};

// Whether one of the atom's edges, taken in its own order, changed.
bool touched(const ProgramAtomState& atom, const std::vector<EdgeKey>& changed) {
  // Each edge costs one binary search in the changed list, so that list must be sorted; the atom's
  // own edges may stand in any order.
  return std::any_of(atom.edges.begin(), atom.edges.end(),
                     [&](const EdgeKey& edge) { return contains(changed, edge); });
}

Result<std::vector<classes::ClassCorrespondence>> correspondences_of(
    const PersistenceProgram& program, const distances::SparseDistanceMatrix& graph,
    std::span<const classes::PersistentClassSpace> spaces, bool skip) {
  // Skipping saves just the correspondences; class continuations are computed on both routes
  // regardless.
  if (skip) {
    return std::vector<classes::ClassCorrespondence>();
  }
  return classes::correspondence::class_correspondences(
      program.graph, program.explained.spaces, graph, spaces, program.params.modulus);
}

// The graph left the program's topology: the program compiled again.
Result<ProgramUpdate> recompiled(PersistenceProgram& program,
                                 const distances::SparseDistanceMatrix& graph, bool skip,
                                 std::vector<ProgramEvent> events) {
  // Compiled into a separate object under the program's own parameters and limits. The old program
  // is still needed for the comparisons below, and an early return leaves it as it was.
  auto fresh = PersistenceProgram::compile(graph, program.params, program.limits);
  if (!fresh) {
    return fail(std::move(fresh.error()));
  }
  ProgramUpdate update;
  auto correspondences = correspondences_of(program, fresh->graph, fresh->explained.spaces, skip);
  if (!correspondences) {
    return fail(std::move(correspondences.error()));
  }
  update.correspondences = std::move(*correspondences);

  ProgramWork& work = update.work;
  // The larger of the two lists is counted: 12 edges before and 15 after give 15.
  work.edges_checked = std::max(program.listed_edges.size(), fresh->listed_edges.size());
  const double t = fresh->params.threshold.value_or(infinity);
  fresh->graph.for_each_triplet([&](const distances::Triplet& edge) {
    // Without a threshold t is infinite, so infinite weights count too. With t = 1.0 an edge of
    // exactly 1.0 counts and one of 1.2 does not.
    work.h0_edges_scanned += t >= edge.d ? 1 : 0;
    return true;
  });
  // The new program's atoms are its compiled states: every one is built.
  work.atoms_touched = fresh->atom_states.size();
  work.atoms_rebuilt = fresh->atom_states.size();
  for (const ProgramAtomState& state : fresh->atom_states) {
    // A fresh compile reuses no columns, so each atom's edge and triangle columns all count as
    // reduced.
    work.reduction_columns_reduced +=
        state.atlas.certificate.edge_columns.size() + state.atlas.certificate.triangle_columns.size();
  }
  update.continuations =
      continuation::class_continuation(program.explained.spaces, fresh->explained.spaces);
  update.kind = ProgramUpdateKind::Recompiled;
  update.events = std::move(events);
  // The update keeps its own copy, because the next line moves the fresh program away. That move
  // is also the point where the old graph and diagram are lost, so it must follow the
  // correspondences and continuations.
  update.explained = fresh->explained;
  program = std::move(*fresh);
  return update;
}

// The topology holds: only the atoms holding a changed edge are looked at.
Result<ProgramUpdate> updated_locally(PersistenceProgram& program,
                                      const distances::SparseDistanceMatrix& graph, bool skip) {
  ProgramUpdate update;
  ProgramWork& work = update.work;
  // Comes out sorted, as the binary searches in touched need it, and is taken while the program
  // still holds its old graph.
  const std::vector<EdgeKey> changed = changed_edges(program, graph);
  work.edges_checked = program.listed_edges.size();

  std::vector<atom::AtomChange> changes;
  for (std::uint64_t s = 0; s < program.atom_states.size(); ++s) {
    core::cancel::poll();
    if (!touched(program.atom_states[s], changed)) {
      continue;
    }
    // The change is only collected here. An error for a later atom can therefore return at once,
    // with no state to put back; events and work counters gather in the local update, which is
    // dropped with it.
    auto change = atom::advanced_atom(program, s, graph, changed, update.events, work);
    if (!change) {
      return fail(std::move(change.error()));
    }
    core::memory::make_room(changes, 1, "program atom changes");
    changes.push_back(std::move(*change));
  }
  // Copied before anything is installed, so that the program can take its new graph by a plain
  // move at the end.
  auto new_graph = copies::graph_copy(graph);
  if (!new_graph) {
    return fail(std::move(new_graph.error()));
  }

  // Declared after the changes, so it is destroyed before them and can still read them when it
  // undoes. Composition needs the new states in place, which is why they go in before the result
  // is known to succeed.
  InstalledChanges installed(program.atom_states, changes);
  auto explained = composition::compose_result(graph, program.params, program.atom_states);
  if (!explained) {
    return fail(std::move(explained.error()));
  }
  // Counted again over all atoms, touched or not, because a replaced region can have a different
  // number of guards.
  std::uint64_t guards = 0;
  for (const ProgramAtomState& state : program.atom_states) {
    guards += state.region.guards.size();
  }
  auto forest = topology::h0_provenance(graph, program.params.threshold);
  if (!forest) {
    return fail(std::move(forest.error()));
  }
  work.h0_edges_scanned = forest->scanned;
  // program.explained is still the old diagram here; assigning the new one earlier would compare
  // it with itself.
  update.continuations =
      continuation::class_continuation(program.explained.spaces, explained->spaces);
  auto correspondences = correspondences_of(program, graph, explained->spaces, skip);
  if (!correspondences) {
    return fail(std::move(correspondences.error()));
  }
  update.correspondences = std::move(*correspondences);
  // Three touched atoms that were all reused give Reused, and so does an update that touched none;
  // one repaired or rebuilt atom among them makes it Repaired.
  update.kind = work.atoms_repaired != 0 || work.atoms_rebuilt != 0 ? ProgramUpdateKind::Repaired
                                                                    : ProgramUpdateKind::Reused;
  // Copied, not moved: the program takes the original below, and both must show the same diagram.
  update.explained = *explained;

  // Everything has succeeded: nothing below can fail.
  installed.keep();
  program.graph = std::move(*new_graph);
  program.explained = std::move(*explained);
  program.summary.guards = guards;
  program.h0_edges = std::move(forest->edges);
  program.components = forest->components;
  return update;
}

Result<ProgramUpdate> advanced(PersistenceProgram& program,
                               const distances::SparseDistanceMatrix& graph, bool skip) {
  // Events are gathered before any change, and an empty list is the precondition of the local
  // route.
  std::vector<ProgramEvent> events = topology::program_topology_events(program, graph);
  if (!events.empty()) {
    return recompiled(program, graph, skip, std::move(events));
  }
  return updated_locally(program, graph, skip);
}

}  // namespace

bool contains(const std::vector<EdgeKey>& edges, const EdgeKey& edge) {
  return std::binary_search(edges.begin(), edges.end(), edge);
}

std::vector<EdgeKey> changed_edges(const PersistenceProgram& program,
                                   const distances::SparseDistanceMatrix& graph) {
  // The program's graph stores exactly its listed edges, row by row, so one
  // walk of its rows beside the new graph's reads both weights of every
  // listed edge in listed order, without a search per edge.
  const distances::SparseDistanceMatrix& old_graph = program.graph;
  std::vector<EdgeKey> changed;
  for (std::uint64_t i = 0; i < old_graph.n; ++i) {
    if (i % distances::SparseDistanceMatrix::poll_rows == 0) {
      core::cancel::poll();
    }
    std::uint64_t k = 0;
    std::uint64_t end = 0;
    // A row the new graph does not have keeps an empty range, so each of its old edges reads as
    // infinity below.
    if (i < graph.n) {
      k = graph.offsets[i];
      end = graph.offsets[i + 1];
    }
    for (std::uint64_t m = old_graph.offsets[i]; m < old_graph.offsets[i + 1]; ++m) {
      const std::uint64_t j = old_graph.neighbors[m];
      // An edge appears in the rows of both its ends. Taking it from the row of its smaller end
      // alone lists it once, as (i, j) with i < j.
      if (j <= i) {
        continue;
      }
      // k only moves forward, which relies on ascending neighbours in both graphs. With old
      // neighbours 1, 3 and new ones 1, 2, 3 in row 0, the search for 3 steps over 2 and never
      // returns to 1.
      while (k < end && graph.neighbors[k] < j) {
        ++k;
      }
      // An edge missing from the new row counts as infinitely long, so it is reported as changed
      // unless its old weight was infinity too.
      const double now = k < end && graph.neighbors[k] == j ? graph.distances[k] : infinity;
      if (std::bit_cast<std::uint64_t>(now) != std::bit_cast<std::uint64_t>(old_graph.distances[m])) {
        core::memory::make_room(changed, 1, "changed edge list");
        changed.push_back({i, j});
      }
    }
  }
  // Rows in order and neighbours ascending within a row: the walk is sorted.
  return changed;
}

}  // namespace kyven::program::update

namespace kyven::program {

Result<ProgramUpdate> PersistenceProgram::advance_with(const distances::SparseDistanceMatrix& graph,
                                                       bool skip_correspondences) {
  return core::stop::guard([&] { return update::advanced(*this, graph, skip_correspondences); });
}

}  // namespace kyven::program
