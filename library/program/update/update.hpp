#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classes/correspondence.hpp"
#include "classes/model.hpp"
#include "distances/sparse.hpp"
#include "program/continuation.hpp"
#include "program/model.hpp"

namespace kyven::program {

// How an update was carried out. The numbers are stored in traces.
enum class ProgramUpdateKind : std::uint8_t {
  // Every touched atom's region held.
  Reused = 0,
  // At least one touched atom was repaired or rebuilt.
  Repaired = 1,
  // The topology ended: the program was compiled again.
  Recompiled = 2,
};

// "reused", "repaired", "recompiled".
std::string_view kind_text(ProgramUpdateKind kind);

// The work one update or evaluation did, in the order of its debug text and
// of the trace.
struct ProgramWork {
  std::uint64_t edges_checked = 0;
  std::uint64_t h0_edges_scanned = 0;
  std::uint64_t guards_checked = 0;
  std::uint64_t atoms_touched = 0;
  std::uint64_t atoms_reused = 0;
  std::uint64_t atoms_repaired = 0;
  std::uint64_t atoms_rebuilt = 0;
  std::uint64_t reduction_columns_reused = 0;
  std::uint64_t reduction_columns_reduced = 0;
  std::uint64_t reduction_column_additions = 0;

  friend bool operator==(const ProgramWork&, const ProgramWork&) = default;
};

// "ProgramWork { edges_checked: 12, h0_edges_scanned: 9, ... }", every
// counter in order.
std::string debug_text(const ProgramWork& work);

// What one update did and what the program holds after it.
struct ProgramUpdate {
  ProgramUpdateKind kind = ProgramUpdateKind::Reused;
  // A recompile's topology events; else each touched atom's region
  // violations followed by its repair, atom by atom.
  std::vector<ProgramEvent> events;
  std::vector<ClassContinuation> continuations;
  // Empty when the caller skipped them.
  std::vector<classes::ClassCorrespondence> correspondences;
  ProgramWork work;
  // The program's diagram after the update.
  classes::ExplainedDiagram explained;
};

// One alternative of a fork: its position in the caller's list, the program
// advanced to it and the update that did so.
struct ProgramBranch {
  std::uint64_t index = 0;
  PersistenceProgram program;
  ProgramUpdate update;
};

// The diagram of new weights read inside the program's regions.
struct DiagramEvaluation {
  // Dimensions 0 and 1, canonical order.
  Diagram bars;
  ProgramWork work;
};

}  // namespace kyven::program

// Moving a program to new weights: reused atoms are re-evaluated and rebound,
// violated atoms repaired, and a graph that leaves the program's topology
// compiled again. All or nothing: a failed update leaves the program as it
// was.
namespace kyven::program::update {

// The listed edges whose weight bits differ between the program's graph and
// the new one, ascending and each once (the program's listed edges are
// sorted, so the walk finds them in order). 0.0 and -0.0 differ.
std::vector<EdgeKey> changed_edges(const PersistenceProgram& program,
                                   const distances::SparseDistanceMatrix& graph);

// Whether the sorted edge set holds the edge.
bool contains(const std::vector<EdgeKey>& edges, const EdgeKey& edge);

}  // namespace kyven::program::update
