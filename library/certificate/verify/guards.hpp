#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "certificate/column_list.hpp"
#include "certificate/region.hpp"

// The order guards of a verified certificate: collected from its change and
// reduced columns, merged per pair of simplices and reduced to the pairs no
// chain of other guards implies.
namespace kyven::certificate::guards {

struct GuardLists {
  // Every distinct guard collected, in guard order.
  CollectedGuards collected;
  // The merged pairs no path of two or more guards implies, with their merged
  // kind (Pivot only when every guard of the pair is one), in guard order.
  std::vector<ReductionGuard> kept;
  // The nodes of each kept guard.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept_nodes;
};

class GuardSet;

// Merges the collected guards per (earlier, later) and keeps their
// transitive reduction: the guard graph is acyclic, so a pair is implied
// exactly when later is reachable from earlier through another successor.
GuardLists minimize_guards(GuardSet&& set);

// Guards as they are collected. A simplex is a node: its position in the
// certificate's own filtration, the edges' positions first and the
// triangles' after them, so that every guard points to a larger node.
class GuardSet {
 public:
  // The simplices in node order.
  explicit GuardSet(std::vector<FiltrationSimplex> nodes) : nodes_(std::move(nodes)) {}

  const std::vector<FiltrationSimplex>& nodes() const { return nodes_; }

  void reserve(std::uint64_t guards) { pairs_.reserve(guards); }

  // earlier < later, both nodes. A guard inserted twice is kept once.
  void insert(std::uint64_t earlier, std::uint64_t later, ReductionGuardKind kind) {
    pairs_.push_back({earlier, later, kind == ReductionGuardKind::Pivot ? 1u : 0u});
  }

 private:
  friend GuardLists minimize_guards(GuardSet&& set);

  // Sixteen bytes: a large certificate collects guards by the ten million.
  struct Pair {
    std::uint64_t earlier;
    std::uint64_t later : 63;
    std::uint64_t pivot : 1;
  };

  std::vector<FiltrationSimplex> nodes_;
  std::vector<Pair> pairs_;
};

// A ChangeOfBasis guard for every term of every change column whose index
// differs from the column's own: the term's simplex before the column's. The
// columns' simplices are the nodes from first_node on.
void add_change_guards(GuardSet& set, const ChangeColumns& columns, std::uint64_t first_node);

// A Pivot guard for every row of every non-empty reduced triangle column
// below its pivot: that edge before the pivot edge. Edges are the nodes from
// first_node on.
void add_pivot_guards(GuardSet& set, const columns::SparseMatrix& triangle_reduced,
                      std::uint64_t first_node);

}  // namespace kyven::certificate::guards
