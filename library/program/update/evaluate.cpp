/*
 * Reads the persistence diagram of a new graph through a compiled program, which it leaves
 * unchanged. The topology check comes first and yields the new weights in listed-edge order. Each
 * atom's region then tests its guards against those weights, and its stored pair positions turn
 * into H1 bars without any reduction. H0 is computed from the graph itself and merged with the H1
 * bars in canonical order. A single failed guard ends the evaluation with an error, since nothing
 * is repaired here.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include "certificate/error.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "program/topology.hpp"
#include "program/update/update.hpp"

namespace kyven::program {

namespace {

const double infinity = std::numeric_limits<double>::infinity();

// A region's listed edges are its atom's edges in ascending order, and
// local ids keep the order of global ones, so the atom's positions among the
// program's (sorted) listed edges, ascending, name the region's listed edges
// in order.
void region_positions(const ProgramAtomState& state, std::vector<std::uint64_t>& positions) {
  // The caller hands in the same buffer for atom after atom, so its old contents are replaced
  // here.
  positions.assign(state.edge_positions.begin(), state.edge_positions.end());
  if (!std::is_sorted(positions.begin(), positions.end())) {
    std::sort(positions.begin(), positions.end());
  }
}

Result<DiagramEvaluation> evaluated(const PersistenceProgram& program,
                                    const distances::SparseDistanceMatrix& graph) {
  auto weights = topology::check_program_topology(program, graph);
  if (!weights) {
    return fail(std::move(weights.error()));
  }
  DiagramEvaluation result;
  std::uint64_t h1_count = 0;
  for (const ProgramAtomState& state : program.atom_states) {
    h1_count += state.region.h1_pairs.size();
  }
  if (auto room = core::memory::check_allocation(h1_count, sizeof(Bar), "program H1 bar list");
      !room) {
    return fail(std::move(room.error()));
  }
  Diagram h1;
  h1.reserve(h1_count);
  std::vector<std::uint64_t> positions;
  for (const ProgramAtomState& state : program.atom_states) {
    core::cancel::poll();
    const certificate::CertifiedReductionRegion& region = state.region;
    region_positions(state, positions);
    // This must come before the guards and pairs, which both reach the weights through these
    // positions. The list is ascending, so checking its last entry bounds them all.
    if (positions.size() != region.listed_edges.size() ||
        (!positions.empty() && positions.back() >= weights->size())) {
      return fail(Error::invalid_input("program atom {} does not match its certified region",
                                       state.atom));
    }
    if (region.first_failed_guard(*weights, positions)) {
      return fail(certificate::certificate_failure("certified region ended at {}",
                                                   certificate::debug_text(
                                                       certificate::RegionViolationKind::GuardFailed))
                      .error()
                      .to_error());
    }
    const std::uint64_t first = h1.size();
    for (const certificate::H1PairPositions& pair : region.h1_pair_positions) {
      // Two lookups: the pair names a place in the atom's positions, and that names a listed edge.
      // With positions {4, 7, 9} and pair.birth 1, the birth is weight 7 of the program's list.
      const double birth = (*weights)[positions[pair.birth]];
      // Atom edges lie within the threshold, which no NaN weight does: the
      // largest of three values needs no NaN rule here.
      const double death =
          pair.death ? std::max({(*weights)[positions[(*pair.death)[0]]],
                                 (*weights)[positions[(*pair.death)[1]]],
                                 (*weights)[positions[(*pair.death)[2]]]})
                     : infinity;
      // Pairs of no length give no bar: a birth of 0.5 whose death edges weigh 0.2, 0.5 and 0.4
      // dies at 0.5 and is dropped. A pair without a death gets infinity and stays.
      if (birth < death) {
        h1.push_back({1, birth, death});
      }
    }
    // Sorts just the bars this atom added; bars of different atoms are put in order by the
    // canonicalize call at the end.
    std::sort(h1.begin() + static_cast<std::ptrdiff_t>(first), h1.end(),
              core::model::CanonicalBarOrder{});
    result.work.guards_checked += region.guards.size();
  }
  auto h0 = topology::h0_diagram(graph, program.params.threshold);
  if (!h0) {
    return fail(std::move(h0.error()));
  }
  result.bars = std::move(h0->bars);
  core::memory::make_room(result.bars, h1.size(), "program bar list");
  result.bars.insert(result.bars.end(), h1.begin(), h1.end());
  core::model::canonicalize(result.bars);
  result.work.edges_checked = program.listed_edges.size();
  result.work.h0_edges_scanned = h0->scanned;
  return result;
}

}  // namespace

Result<DiagramEvaluation> PersistenceProgram::evaluate_diagram(
    const distances::SparseDistanceMatrix& graph) const {
  return core::stop::guard([&] { return evaluated(*this, graph); });
}

}  // namespace kyven::program
