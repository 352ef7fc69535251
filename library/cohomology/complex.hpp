#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <absl/functional/function_ref.h>

#include "bytes/model.hpp"
#include "cohomology/graph.hpp"
#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"

// The clique complex of the active edges at one scale and the cohomology
// space computed from it.
namespace kyven::cohomology::complex {

using model::CohomologyLimits;
using model::CohomologySpace;
using model::SimplexList;
using model::SparseVector;

// The simplices of dimensions 0 to d + 1 in canonical order; dimension 0
// holds the vertices 0..n-1, so a vertex simplex's index is its id.
struct ActiveComplex {
  std::vector<SimplexList> simplices;

  // Enumerates the cliques of the edges (both endpoints below n; order,
  // orientation and repeats do not matter) up to dimension d + 1 under
  // limits.max_simplices, checked after every appended simplex. On a pool
  // the parents of a dimension are extended in pieces side by side (the same
  // lists), and an interrupted call raises a stop (core/stop.hpp). The lists,
  // in one piece or many, grow through the memory gate (core/memory.hpp),
  // whose refusal during their growth is raised as a stop too.
  static Result<ActiveComplex> build(std::uint64_t n, std::uint64_t dimension,
                                     std::span<const graph::Edge> edges,
                                     const CohomologyLimits& limits,
                                     core::pool::WorkerPool* pool = nullptr);
};

// Calls row for the equation of each (d + 1)-simplex: 1 at the index of the
// face without an even-numbered vertex, p - 1 without an odd-numbered one. A
// cochain over `faces` is a cocycle when every equation is 0 on it. The
// simplices are visited from the last to the first, so that the leading
// indices of the rows decrease, which is the order in which they are
// cheapest to eliminate. Fails "cohomology coboundary omits a face".
Result<void> coboundary_equations(const SimplexList& cofaces, const SimplexList& faces,
                                  std::uint64_t vertex_count, std::uint64_t p,
                                  absl::FunctionRef<void(std::span<const model::Entry>)> row);

// The same for the cofaces `wanted` accepts; before the first of each run of
// cofaces sharing their first vertex, run(begin, end) is told the run's
// positions.
Result<void> coboundary_equations(const SimplexList& cofaces, const SimplexList& faces,
                                  std::uint64_t vertex_count, std::uint64_t p,
                                  absl::FunctionRef<void(std::span<const model::Entry>)> row,
                                  absl::FunctionRef<void(std::uint64_t, std::uint64_t)> run,
                                  absl::FunctionRef<bool(std::span<const model::Vertex>)> wanted);

// The coboundary of each (d - 1)-simplex as a vector over the d-simplices,
// in (d - 1)-simplex order. Fails "cohomology boundary omits a face".
Result<std::vector<SparseVector>> coboundary_image(const SimplexList& simplices,
                                                   const SimplexList& faces,
                                                   std::uint64_t vertex_count, std::uint64_t p);

// Solves the coboundary equations, divides out the coboundaries and derives
// the canonical basis, the classes and the identities. Takes the complex
// over; it is freed on every path. On a pool the coboundary equations are
// made, and the cocycles reduced, in pieces side by side (the same space).
// Raises a stop
// (core/stop.hpp) when the call is interrupted.
Result<CohomologySpace> space_from_complex(ActiveComplex complex, std::uint64_t vertex_count,
                                           std::uint64_t dimension, std::uint32_t modulus,
                                           const bytes::Digest& active_graph_digest, double scale,
                                           const CohomologyLimits& limits,
                                           core::pool::WorkerPool* pool = nullptr);

}  // namespace kyven::cohomology::complex
