#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"

// When a program stays valid for new weights, and the H0 side of every
// program: the minimum spanning forest, its bars, and the level at which
// essential H1 classes are represented.
namespace kyven::program::topology {

// The events that end the program's topology on the new graph, by
// precedence (vertex set, edge set, threshold crossings, separator
// contract: every separator pair still weighs +0.0, and no listed edge newly
// does, since a new +0.0 edge can open a separator the program's atoms do
// not cut at); empty when it holds. It has no error of its own: a stop on
// request or a refused list ends the call (core::stop::Stopped) for the
// caller's guard.
std::vector<ProgramEvent> program_topology_events(const PersistenceProgram& program,
                                                  const distances::SparseDistanceMatrix& graph);

// The new weights of the listed edges when the topology holds, else the
// first failed condition. Like the forest and its bars below, it gives a stop
// on request and a refused allocation as its error.
Result<std::vector<double>> check_program_topology(const PersistenceProgram& program,
                                                   const distances::SparseDistanceMatrix& graph);

struct H0Provenance {
  // (u, v), u < v, in merge order.
  std::vector<EdgeKey> edges;
  std::uint64_t components = 0;
  std::uint64_t scanned = 0;
};

// The minimum spanning forest of the edges within the threshold (absent:
// every edge), equal weights taken by the larger combinatorial index first.
Result<H0Provenance> h0_provenance(const distances::SparseDistanceMatrix& graph,
                                   std::optional<double> threshold);

struct H0Diagram {
  // Unsorted.
  Diagram bars;
  std::uint64_t scanned = 0;
};

Result<H0Diagram> h0_diagram(const distances::SparseDistanceMatrix& graph,
                             std::optional<double> threshold);

// The threshold, else the graph's largest edge weight (0.0 without edges);
// its walk polls as program_topology_events does.
double terminal_level(const distances::SparseDistanceMatrix& graph,
                      std::optional<double> threshold);

// A critical pair without its values: what names it across weights.
struct CriticalPairKey {
  std::vector<std::uint64_t> birth;
  std::optional<std::vector<std::uint64_t>> death;

  friend bool operator==(const CriticalPairKey&, const CriticalPairKey&) = default;
};

CriticalPairKey critical_pair_key(const core::model::CriticalPair& pair);

// Birth vertex lists first (element by element, a prefix first), then no
// death before a death, then death lists likewise. Sorts using it are stable.
std::strong_ordering critical_pair_order(const core::model::CriticalPair& a,
                                         const core::model::CriticalPair& b);

}  // namespace kyven::program::topology
