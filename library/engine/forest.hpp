#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/order.hpp"
#include "distances/sparse.hpp"
#include "engine/union_find.hpp"

// The minimum spanning forest of the edges of a graph within a threshold, by
// Kruskal's algorithm: the one walk behind the H0 provenance of atlases and
// of programs. Its users differ only in how they take edges of equal weight,
// and the merging edges they record depend on that order alone.
namespace kyven::engine::forest {

// The order of edges of equal weight (equal in the total order of doubles,
// so 0.0 and -0.0 are not a tie).
enum class TieOrder : std::uint8_t {
  // By u, then v.
  Endpoints,
  // The larger combinatorial index C(v, 2) + u first.
  LargerIndexFirst,
};

// One edge within the threshold, u < v.
struct ForestEdge {
  double weight = 0.0;
  std::uint64_t u = 0;
  std::uint64_t v = 0;
};

// Edges joined between two polls of the walk.
inline constexpr std::uint64_t scan_block = 4096;

// Edges in the walk's order: weight ascending in the total order, then ties.
struct EdgesByEndpoints {
  bool operator()(const ForestEdge& a, const ForestEdge& b) const {
    return std::tuple(core::order::total_key(a.weight), a.u, a.v) <
           std::tuple(core::order::total_key(b.weight), b.u, b.v);
  }
};

// With u < v the index C(v, 2) + u lies in [C(v, 2), C(v + 1, 2)), so the
// indices order as the pairs (v, u) do: comparing those needs no product
// that could overflow.
struct EdgesByLargerIndex {
  bool operator()(const ForestEdge& a, const ForestEdge& b) const {
    const auto ka = core::order::total_key(a.weight);
    const auto kb = core::order::total_key(b.weight);
    if (ka != kb) {
      return ka < kb;
    }
    return std::tuple(b.v, b.u) < std::tuple(a.v, a.u);
  }
};

// The merging edges as Key{u, v}, in the order they join components, edges
// of weight 0 included; the components left (isolated vertices included);
// and how many edges lay within the threshold.
template <class Key>
struct SpanningForest {
  std::vector<Key> edges;
  std::uint64_t components = 0;
  std::uint64_t scanned = 0;
};

// The forest of the edges of weight at most t (a NaN never passes). The
// edge list ("{what} edges") and the per-vertex arrays ("{what} vertices")
// pass the memory gate before either exists. Polls the call's cancellation
// (core::stop::Stopped) while it reads the graph and every scan_block edges
// it joins.
template <class Key>
Result<SpanningForest<Key>> spanning_forest(const distances::SparseDistanceMatrix& graph,
                                            double t, TieOrder ties, std::string_view what) {
  const std::uint64_t m = graph.edge_count();
  if (auto room = core::memory::check_allocation(m, sizeof(ForestEdge),
                                                 std::string(what) + " edges");
      !room) {
    return fail(std::move(room.error()));
  }
  // The union-find's parents and ranks, and the forest's edges.
  if (auto room = core::memory::check_allocation(
          graph.n, sizeof(std::uint64_t) + sizeof(std::uint8_t) + sizeof(Key),
          std::string(what) + " vertices");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<ForestEdge> within;
  within.reserve(m);
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    if (edge.d <= t) {
      within.push_back({edge.d, edge.i, edge.j});
    }
    return true;
  });
  // Every edge is listed once, so no two compare equal and the sort's
  // stability never decides.
  switch (ties) {
    case TieOrder::Endpoints:
      std::stable_sort(within.begin(), within.end(), EdgesByEndpoints{});
      break;
    case TieOrder::LargerIndexFirst:
      std::stable_sort(within.begin(), within.end(), EdgesByLargerIndex{});
      break;
  }
  SpanningForest<Key> forest;
  forest.scanned = within.size();
  forest.components = graph.n;
  forest.edges.reserve(graph.n == 0 ? 0 : graph.n - 1);
  union_find::UnionFind components(graph.n);
  for (std::uint64_t k = 0; k < within.size(); ++k) {
    if (k % scan_block == 0) {
      core::cancel::poll();
    }
    const std::uint64_t ru = components.find(within[k].u);
    const std::uint64_t rv = components.find(within[k].v);
    if (ru != rv) {
      components.unite(ru, rv);
      forest.edges.push_back(Key{within[k].u, within[k].v});
      --forest.components;
    }
  }
  return forest;
}

}  // namespace kyven::engine::forest
