#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bytes/model.hpp"
#include "classes/coefficients.hpp"
#include "distances/sparse.hpp"

namespace kyven::classes {

// A graph's edges in increasing distance, so that the edges active at any
// scale are a prefix: made once for a graph read at many scales.
class ScaleIndex {
 public:
  struct Edge {
    std::uint32_t i;  // i < j
    std::uint32_t j;
    double d;
  };

  explicit ScaleIndex(const distances::SparseDistanceMatrix& graph);

  const distances::SparseDistanceMatrix& graph() const { return *graph_; }
  // The edges with distance at most the scale.
  std::span<const Edge> active(double scale) const;

 private:
  const distances::SparseDistanceMatrix* graph_;
  std::vector<Edge> edges_;
};

// The graph of the edges active at one scale (distance at most the scale),
// held as its own rows, each ascending by neighbour. Whatever depends only on
// the scale (the breadth-first spanning forest, the graph digest) is computed
// once, on first use, and shared by every cocycle read at that scale.
class ActiveGraph {
 public:
  // The active graph at one scale.
  ActiveGraph(const distances::SparseDistanceMatrix& graph, double scale);

  // An active graph that starts with no edge and grows through increasing
  // scales, each step adding only the edges that join; its rows have room
  // for the edges up to `largest`.
  ActiveGraph(const ScaleIndex& index, double largest);

  // Becomes the active graph at another scale: by adding the edges that join
  // when the scale grows within the room the rows have, else built anew.
  void grow_to(double scale);

  const distances::SparseDistanceMatrix& graph() const { return *graph_; }
  double scale() const { return scale_; }
  std::uint64_t vertex_count() const { return graph_->n; }
  std::uint64_t edge_count() const { return edges_; }

  // The active neighbours of v, ascending, as visit(k).
  template <class Visit>
  void for_each_neighbor(std::uint64_t v, Visit&& visit) const {
    for (std::uint64_t k = offsets_[v]; k < offsets_[v] + fill_[v]; ++k) {
      visit(static_cast<std::uint64_t>(neighbors_[k]));
    }
  }

  // Every active edge once as visit(i, j, d), i < j, in increasing (i, j):
  // the canonical edge order.
  template <class Visit>
  void for_each_edge(Visit&& visit) const {
    for (std::uint64_t i = 0; i < graph_->n; ++i) {
      const std::uint64_t end = offsets_[i] + fill_[i];
      for (std::uint64_t k = offsets_[i] + lower_[i]; k < end; ++k) {
        visit(i, static_cast<std::uint64_t>(neighbors_[k]), distances_[k]);
      }
    }
  }

  // The common active neighbours t of u and v, ascending, as visit(t).
  template <class Visit>
  void for_each_common_neighbor(std::uint64_t u, std::uint64_t v, Visit&& visit) const {
    std::uint64_t a = offsets_[u];
    const std::uint64_t a_end = a + fill_[u];
    std::uint64_t b = offsets_[v];
    const std::uint64_t b_end = b + fill_[v];
    while (a < a_end && b < b_end) {
      const std::uint32_t x = neighbors_[a];
      const std::uint32_t y = neighbors_[b];
      a += x <= y ? 1 : 0;
      b += y <= x ? 1 : 0;
      if (x == y) {
        visit(static_cast<std::uint64_t>(x));
      }
    }
  }

  // The value of a cocycle (given by its coefficient map, over Z/p) on every
  // active edge after subtracting the coboundary of its potentials along the
  // breadth-first spanning forest: visit(u, v, value) for every edge where it
  // is nonzero, in canonical edge order, until visit returns false. Zero
  // everywhere exactly when the cocycle is a vertex coboundary on the active
  // graph; equal for two cocycles that differ by one. Says whether visit
  // stopped the walk. A cocycle costs its own terms and the forest below
  // them, not the whole graph, unless that part is most of the graph.
  template <class Visit>
  bool for_each_reduced(const validation::CoefficientMap& map, std::uint64_t p, Visit&& visit);

  // provenance::source_graph_digest at this scale.
  const bytes::Digest& digest();

  // The breadth-first spanning forest's roots: these vertices first, in the
  // given order, then every vertex not yet reached in increasing order (all
  // of them by default). The active graph of one block of a larger graph
  // takes the vertices at which the larger graph's forest enters it, so that
  // both forests agree on the block.
  void root_at(std::vector<std::uint32_t> roots);

 private:
  // The breadth-first spanning forest: roots taken in increasing vertex
  // order, neighbours visited in increasing order. order lists the vertices
  // as the search reaches them; parent[v] is the vertex that reached v, or
  // v itself for a root.
  // position[v] is v's place in order; the children of w are the run
  // order[first_child[w] .. first_child[w] + children[w]), since the search
  // appends them together.
  struct Forest {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> position;
    std::vector<std::uint32_t> first_child;
    std::vector<std::uint32_t> children;
  };
  // One nonzero reduced value on the edge (key >> 32, key & 0xffffffff).
  struct ReducedTerm {
    std::uint64_t key;
    std::uint32_t value;
  };
  const Forest& forest();
  // The potentials of a cocycle along the forest, left in potential_: only
  // the subtrees below the forest edges that carry a term can differ from
  // zero, so only they are visited, and they are listed in touched_. Says
  // whether the edges at the touched vertices are few enough for the
  // values to be found from them (reduce_locally) rather than by a walk
  // over every active edge.
  bool potentials(const validation::CoefficientMap& map, std::uint64_t p);
  // The nonzero reduced values from the touched vertices' edges and the
  // terms elsewhere, in canonical edge order, into reduced_.
  void reduce_locally(const validation::CoefficientMap& map, std::uint64_t p);
  // Clears the potentials and marks of the touched vertices.
  void clear_touched();
  bool is_active(std::uint64_t u, std::uint32_t v) const;
  // Brings hashed_bytes_ to the active edges.
  void merge_hashed_bytes();
  void insert(std::uint64_t row, std::uint32_t neighbor, double d);
  // Rows with room for the first `edges` edges of the index, all empty.
  void make_room(std::uint64_t edges);

  const distances::SparseDistanceMatrix* graph_;
  const ScaleIndex* index_ = nullptr;
  double scale_;
  // Row v holds fill_[v] active neighbours from offsets_[v] on, lower_[v] of
  // them below v; rows have room for every edge up to the largest scale.
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint64_t> fill_;
  std::vector<std::uint64_t> lower_;
  std::vector<std::uint32_t> neighbors_;
  std::vector<double> distances_;
  // A growing graph also keeps the bytes the digest reads for its edges
  // (u, v, distance), in canonical edge order, for the first hashed_ edges
  // of the index: each digest merges in the edges that joined since the
  // last, so an edge is encoded once and the digest hashes one run.
  std::vector<std::uint8_t> hashed_bytes_;
  std::uint64_t hashed_ = 0;
  std::vector<ScaleIndex::Edge> joining_;
  std::uint64_t edges_ = 0;
  std::uint64_t room_ = 0;
  Forest forest_;
  bool forest_built_ = false;
  std::vector<std::uint32_t> roots_;
  std::optional<bytes::Digest> digest_;
  // Zero outside touched_ between calls; marked_[v] says v is touched.
  std::vector<std::uint32_t> potential_;
  std::vector<std::uint8_t> marked_;
  std::vector<std::uint32_t> step_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint32_t> seeds_;
  std::vector<ReducedTerm> reduced_;
};

template <class Visit>
bool ActiveGraph::for_each_reduced(const validation::CoefficientMap& map, std::uint64_t p,
                                   Visit&& visit) {
  if (potentials(map, p)) {
    reduce_locally(map, p);
    clear_touched();
    for (const ReducedTerm& term : reduced_) {
      if (!visit(term.key >> 32, term.key & 0xffffffff, static_cast<std::uint64_t>(term.value))) {
        return true;
      }
    }
    return false;
  }
  const auto terms = map.terms();
  std::size_t cursor = 0;
  bool stopped = false;
  for (std::uint64_t i = 0; i < graph_->n && !stopped; ++i) {
    const std::uint64_t end = offsets_[i] + fill_[i];
    const std::uint64_t pi = potential_[i] + p;
    // Terms and active edges both come in increasing (u, v): one cursor
    // finds each edge's coefficient; terms on inactive edges are passed.
    while (cursor < terms.size() && terms[cursor].u < i) {
      ++cursor;
    }
    for (std::uint64_t k = offsets_[i] + lower_[i]; k < end; ++k) {
      const std::uint64_t j = neighbors_[k];
      std::uint64_t c = 0;
      while (cursor < terms.size() && terms[cursor].u == i && terms[cursor].v < j) {
        ++cursor;
      }
      if (cursor < terms.size() && terms[cursor].u == i && terms[cursor].v == j) {
        c = terms[cursor].coefficient % p;
      }
      const std::uint64_t value = (c + pi - potential_[j]) % p;
      if (value != 0 && !visit(i, j, value)) {
        stopped = true;
        break;
      }
    }
  }
  clear_touched();
  return stopped;
}

}  // namespace kyven::classes
