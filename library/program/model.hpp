#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atlas/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "certificate/region.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "factorization/program.hpp"

namespace kyven::pipeline {
class Run;
}

// Compositional programs: a sparse graph's exact H0 and H1 persistence kept as
// atoms, the pieces the thresholded graph falls into when it is cut at
// articulation vertices and at small separators joined by zero-weight edges.
// Each atom that can carry a cycle is compiled on its own into an atlas
// artifact with a certified region; the atoms' class spaces are composed into
// the program's, and H0 comes from a spanning forest of the whole graph.
namespace kyven::program {

using atlas::EdgeKey;
using core::model::Bar;
using core::model::Diagram;
using core::model::RipsParameters;

// The nine counts and the flag a program reports about its atoms. compile
// fills the separator counts from the block search; from_verified_parts
// recounts them from the atoms it is given (what a stored program can show).
struct ProgramSummary {
  std::uint64_t atoms = 0;
  std::uint64_t cyclic_atoms = 0;
  std::uint64_t separator_vertices = 0;
  std::uint64_t separator_splits = 0;
  std::uint64_t widest_separator = 1;
  std::uint64_t separator_candidates = 0;
  std::uint64_t max_atom_edges = 0;
  // Guards the atoms' regions collected before implied ones were dropped.
  std::uint64_t collected_guards = 0;
  // Guards the atoms' regions keep and check: the program's guard count.
  std::uint64_t guards = 0;
  bool separator_search_complete = true;

  friend bool operator==(const ProgramSummary&, const ProgramSummary&) = default;
};

// One block of the thresholded graph, in program order.
struct ProgramAtomInfo {
  std::uint64_t index = 0;
  // Global vertex ids, strictly ascending; a vertex's local id is its
  // position here.
  std::vector<std::uint64_t> vertices;
  // Each as (min, max), in the block's order.
  std::vector<EdgeKey> edges;
  // The atom's vertices that lie in two or more blocks, in vertex order.
  std::vector<std::uint64_t> separators;
  // At least as many edges as vertices: a block that is not a tree.
  bool cyclic = false;

  friend bool operator==(const ProgramAtomInfo&, const ProgramAtomInfo&) = default;
};

// One cyclic atom compiled on its own local graph.
struct ProgramAtomState {
  // The index of the atom's info.
  std::uint64_t atom = 0;
  std::vector<std::uint64_t> vertices;
  std::vector<EdgeKey> edges;
  // Per atom edge, its position in the program's listed edges.
  std::vector<std::uint64_t> edge_positions;
  atlas::wire::AtlasArtifact atlas;
  // In local ids.
  distances::SparseDistanceMatrix local_graph;
  certificate::CertifiedReductionRegion region;
  // The atlas's own diagram, in local ids.
  classes::ExplainedDiagram explained;
};

struct ProgramUpdate;
struct ProgramBranch;
struct DiagramEvaluation;

// A program changes only by an update, and then as a whole: a failed update
// leaves it as it was (program/update/update.hpp).
struct PersistenceProgram {
  // The caller's parameters with max_dim 1: the run configuration of every
  // later recompilation.
  RipsParameters params;
  distances::SparseDistanceMatrix graph;
  // Every edge of graph as (u, v), u < v, in row order, above the threshold
  // too: sorted, so positions are found by binary search.
  std::vector<EdgeKey> listed_edges;
  // Per listed edge: weight at most the threshold.
  std::vector<bool> membership;
  // The vertex pairs two atoms share, ascending.
  std::vector<EdgeKey> separator_edges;
  // The merging edges of the minimum spanning forest, in merge order.
  std::vector<EdgeKey> h0_edges;
  std::vector<ProgramAtomInfo> atoms;
  // One per cyclic atom, in atom order.
  std::vector<ProgramAtomState> atom_states;
  // In global ids: every bar in canonical order and the composed spaces.
  classes::ExplainedDiagram explained;
  ProgramSummary summary;
  certificate::CertificateLimits limits;
  // Components of the thresholded graph: its essential H0 bars.
  std::uint64_t components = 0;

  // The program of a graph, checked against one monolithic computation of
  // the whole graph (the run's reference diagram).
  static Result<PersistenceProgram> compile(pipeline::Run& run,
                                            const distances::SparseDistanceMatrix& graph,
                                            const certificate::CertificateLimits& limits);
  // The same as a call of its own.
  static Result<PersistenceProgram> compile(const distances::SparseDistanceMatrix& graph,
                                            const RipsParameters& params,
                                            const certificate::CertificateLimits& limits);

  // A program rebuilt from parts its caller has verified: atoms, states and
  // the composed diagram are taken over as given, the rest is recomputed.
  // It has no refusal of its own; a stop of the call (or no memory for the
  // listed edges) leaves it as core::stop::Stopped for the entry's guard.
  static PersistenceProgram from_verified_parts(const distances::SparseDistanceMatrix& graph,
                                                const RipsParameters& params,
                                                const certificate::CertificateLimits& limits,
                                                std::vector<ProgramAtomInfo> atoms,
                                                std::vector<ProgramAtomState> atom_states,
                                                classes::ExplainedDiagram explained);

  // Moves the program to the graph's weights: atoms whose region holds are
  // re-evaluated and rebound, violated ones repaired, and a graph outside the
  // program's topology compiled again. With skip_correspondences the update
  // computes no class correspondences.
  Result<ProgramUpdate> advance_with(const distances::SparseDistanceMatrix& graph,
                                     bool skip_correspondences);

  // The diagram of the graph's weights read off the atoms' certified
  // pairings, without changing anything; refused when the graph leaves the
  // topology or any atom's region.
  Result<DiagramEvaluation> evaluate_diagram(const distances::SparseDistanceMatrix& graph) const;

  // The graphs in order, on a copy that replaces the program only when all
  // succeeded; one update per graph.
  Result<std::vector<ProgramUpdate>> advance_batch_with(
      std::span<const distances::SparseDistanceMatrix> graphs, bool skip_correspondences);

  // A copy of the program advanced to each graph, in input order, on a
  // worker pool when there are two or more graphs and threads; the error of
  // the first failing graph.
  Result<std::vector<ProgramBranch>> branch_with(
      std::span<const distances::SparseDistanceMatrix> graphs, bool skip_correspondences) const;
};

// Why a program or one of its atoms was not simply reused. The numbers are
// stored in traces.
enum class AtomChangeReason : std::uint8_t {
  VertexSetChanged = 0,
  EdgeSetChanged = 1,
  ThresholdCrossing = 2,
  GuardFailed = 3,
  AtomRebuilt = 4,
  ReductionSuffixRepaired = 5,
  SeparatorContractChanged = 6,
};

// "vertex_set_changed" .. "separator_contract_changed".
std::string_view reason_text(AtomChangeReason reason);

// One recorded reason: topology events carry no atom and no guard.
struct ProgramEvent {
  std::optional<std::uint64_t> atom;
  std::optional<EdgeKey> edge;
  std::optional<certificate::ReductionGuardKind> guard;
  AtomChangeReason reason = AtomChangeReason::VertexSetChanged;

  friend bool operator==(const ProgramEvent&, const ProgramEvent&) = default;
};

}  // namespace kyven::program
