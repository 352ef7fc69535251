#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "certificate/error.hpp"
#include "certificate/reduction/columns.hpp"
#include "distances/sparse.hpp"
#include "engine/index_map.hpp"

namespace kyven::certificate {

// An edge (u < v) of the thresholded graph with its weight.
struct FilteredEdge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double value = 0.0;

  friend bool operator==(const FilteredEdge&, const FilteredEdge&) = default;
};

// A triangle (a < b < c) all of whose edges are thresholded; its value is the
// largest of their weights.
struct FilteredTriangle {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  double value = 0.0;

  friend bool operator==(const FilteredTriangle&, const FilteredTriangle&) = default;
};

// The index of a simplex in the combinatorial number system, the tie key of
// the filtration order: C(v, 2) + u for an edge, C(c, 3) + C(b, 2) + a for a
// triangle. 128 bits hold it for every vertex count.
unsigned __int128 combinatorial_index(std::uint64_t u, std::uint64_t v);
unsigned __int128 combinatorial_index(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// The Rips complex of a graph cut at a threshold, up to dimension 2: its
// edges and triangles, each list in filtration order (value ascending in the
// total order of floats; at equal values the larger combinatorial index
// first). Positions in the lists are the rows and columns of every change
// column a certificate stores, so this order is part of the format.
struct FilteredComplex {
  std::vector<FilteredEdge> edges;
  std::vector<FilteredTriangle> triangles;
  // (u, v), u < v, to the edge's position.
  engine::EdgeMap<std::uint64_t> edge_positions;
  std::uint64_t vertex_count = 0;

  // The complex of the graph at threshold (resolved by the caller: +infinity
  // for none, never negative). Fails when the thresholded edges or the
  // triangles pass their limits, when the call is interrupted or when the
  // memory gate refuses its lists.
  static CertificateResult<FilteredComplex> build(const distances::SparseDistanceMatrix& graph,
                                                  std::uint64_t max_edges,
                                                  std::uint64_t max_triangles, double threshold);

  // The boundary matrices pass the memory gate, and the triangles' polls the
  // call's cancellation, by raising a stop (core/stop.hpp) for the caller's
  // guard.
  //
  // One column per edge: the boundary v - u, rows vertices.
  static columns::SparseMatrix edge_boundaries(std::span<const FilteredEdge> edges,
                                               std::uint32_t p);
  // One column per triangle: the boundary (b, c) - (a, c) + (a, b), rows edge
  // positions.
  static columns::SparseMatrix triangle_boundaries(const FilteredComplex& complex,
                                                   std::uint32_t p);
};

}  // namespace kyven::certificate
