#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "coverage/model.hpp"
#include "distances/sparse.hpp"
#include "zp/columns.hpp"

// The planar coverage check: whether the fence cycle bounds a 2-chain of the
// active triangles over Z/p, with that chain as its witness. The steps are
// functions of their own, in the order the check runs them.
namespace kyven::coverage::algebra {

using distances::Triplet;

// What the check refuses before it reads the graph, in its order: the
// modulus, the radii, then the vertex count.
Result<void> check_coverage_scope(std::uint32_t modulus, double broadcast_radius,
                                  double sensing_radius, std::uint64_t vertex_count,
                                  const CoverageLimits& limits);

// The input checks: the scope, the active list (strictly increasing, below
// the vertex count) and every fence vertex active.
Result<void> validate_coverage_input(const SparseDistanceMatrix& graph,
                                     std::span<const std::uint64_t> active,
                                     const CoverageFence& fence, std::uint32_t modulus,
                                     double broadcast_radius, double sensing_radius,
                                     const CoverageLimits& limits);

// The active edges with the sorted adjacency they form: edge e is pairs[e],
// i < j, in the graph's row order; the edges from the active vertex of rank r
// (its place in the active list) to larger ones are those from first[r] to
// first[r + 1], and far[e] is the rank of j.
struct ActiveEdges {
  std::vector<CoverageEdge> pairs;
  std::vector<std::uint32_t> far;
  std::vector<std::uint64_t> first;

  std::uint64_t size() const { return pairs.size(); }
  // The row of edge (i, j), i < j, or none.
  std::optional<std::uint64_t> find(std::uint64_t i, std::uint64_t j) const;
};

// Every graph edge within the broadcast radius between two active vertices.
Result<ActiveEdges> active_edges(const SparseDistanceMatrix& graph,
                                 std::span<const std::uint64_t> active, double broadcast_radius,
                                 const CoverageLimits& limits);

// Every consecutive fence pair, the last and the first included, is an
// active edge.
Result<void> check_fence_edges(const ActiveEdges& edges, const CoverageFence& fence);

// An active triangle a < b < c with the rows of its edges (a, b), (a, c),
// (b, c).
struct ActiveTriangle {
  std::uint64_t ab = 0;
  std::uint64_t ac = 0;
  std::uint64_t bc = 0;
};

// The active triangles in lexicographic order, found by intersecting the
// sorted adjacency of a with that of b for every active edge (a, b); lookups
// counts the adjacency entries the intersections read.
Result<std::vector<ActiveTriangle>> active_triangles(const ActiveEdges& edges,
                                                     const CoverageLimits& limits,
                                                     std::uint64_t* lookups = nullptr);

// Edges × (triangles + 1) within the entry limit.
Result<void> check_matrix_size(std::uint64_t active_edge_count, std::uint64_t triangle_count,
                               std::uint64_t max_entries);

// The fence cycle as a chain over the active edges, as sparse terms by row.
Result<std::vector<zp::Term>> fence_chain(const ActiveEdges& edges, const CoverageFence& fence,
                                          std::uint32_t modulus);

// [∂ | fence]: one column per triangle, its boundary (b, c) − (a, c) + (a, b),
// and the fence chain last.
zp::ColumnList boundary_system(std::span<const ActiveTriangle> triangles,
                               std::span<const zp::Term> fence, std::uint32_t modulus);

// The coefficients of the reduced echelon solution, one per triangle by
// index, or none when the fence is no boundary.
std::optional<zp::SparseVector> solve_boundary(const zp::ColumnList& system,
                                               std::uint32_t modulus);

// The triangles of nonzero coefficient, in triangle order, read from their
// columns of the system: a triangle's first row is its edge (a, b), its last
// (b, c).
std::vector<WitnessTerm> coverage_witness(const ActiveEdges& edges, const zp::ColumnList& system,
                                          const zp::SparseVector& solution);

// The check itself.
Result<PlanarCoverageResult> evaluate_planar_coverage(const SparseDistanceMatrix& graph,
                                                      std::span<const std::uint64_t> active,
                                                      const CoverageFence& fence,
                                                      std::uint32_t modulus,
                                                      double broadcast_radius,
                                                      double sensing_radius,
                                                      const CoverageLimits& limits);

// One check from its raw parts, in the order a caller with plain values
// meets them: the graph of n vertices, the fence, the radii, then the check.
// A vertex count over the limit builds no graph: the graph's own refusals
// and those of the fence, the radii and the modulus keep their places, then
// the vertex limit's.
Result<PlanarCoverageResult> check_relative_coverage(std::uint64_t n,
                                                     std::span<const Triplet> triplets,
                                                     std::span<const std::uint64_t> active,
                                                     std::vector<std::uint64_t> fence,
                                                     double broadcast_radius,
                                                     double sensing_radius, std::uint32_t modulus,
                                                     const CoverageLimits& limits);

}  // namespace kyven::coverage::algebra
