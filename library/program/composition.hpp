#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "certificate/region.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "factorization/program.hpp"
#include "program/model.hpp"

// How atoms become a program: blocks to atom records and local graphs, the
// atoms' class spaces lifted to global ids and merged by bar, and one atom's
// spaces re-expressed at new weights its region accepts.
namespace kyven::program::composition {

// One class space on its way into a composed space.
struct SpaceSeed {
  std::vector<classes::Cocycle> cocycles;
  std::vector<core::model::CriticalPair> pairs;
  Bar bar;
};

// The scale every cocycle of a composed or reweighted space carries: the
// largest double below a finite death, else the terminal level.
double representation_scale(const Bar& bar, double terminal_level);

// The atoms of the blocks of a graph of n vertices, in block order. A block
// vertex of n or more is the caller's fault: it ends the call with a stop
// (core/stop.hpp) for the entry's guard.
std::vector<ProgramAtomInfo> atom_infos(std::uint64_t n,
                                        std::span<const factorization::program::ProgramBlock> blocks);

Result<distances::SparseDistanceMatrix> local_matrix(std::span<const std::uint64_t> vertices,
                                                     std::span<const EdgeKey> edges,
                                                     const distances::SparseDistanceMatrix& graph);

Result<classes::ExplainedDiagram> compose_result(const distances::SparseDistanceMatrix& graph,
                                                 const RipsParameters& params,
                                                 std::span<const ProgramAtomState> atom_states);

Result<std::vector<classes::PersistentClassSpace>> merge_spaces(
    const distances::SparseDistanceMatrix& graph, std::uint32_t modulus,
    std::vector<SpaceSeed> seeds);

// Not reusable (a normal outcome: the caller repairs the atom) is an empty
// optional; an error fails the caller.
Result<std::optional<classes::ExplainedDiagram>> reweight_explained(
    const distances::SparseDistanceMatrix& local_graph,
    std::span<const classes::PersistentClassSpace> old_spaces,
    const certificate::CertifiedRegionEvaluation& evaluation, std::uint32_t modulus,
    std::optional<double> threshold);

// For every pair of atoms i < j that share a vertex, the shared vertices in
// atom i's order; the pairs in no particular order.
std::vector<std::vector<std::uint64_t>> shared_vertex_lists(std::span<const ProgramAtomInfo> atoms);

// Every pair of vertices that two atoms share beside others, (min, max),
// ascending, each once: atoms that meet in one vertex give none.
std::vector<EdgeKey> wider_separator_edges(std::span<const ProgramAtomInfo> atoms);

}  // namespace kyven::program::composition
