/*
 * Decides planar coverage as linear algebra over Z/p: active edges are rows, active triangles are
 * columns, and the fence is the right-hand side. evaluate_planar_coverage runs the steps in a
 * fixed order, because each relies on what earlier ones established. The edge list fixes the row
 * numbers used from then on, fence_chain dereferences lookups that check_fence_edges has proved,
 * and the witness is read back from the system's columns once the triangle list is gone. Refusals
 * travel as Result errors, while a Stopped thrown inside the loops becomes an error at the guard.
 */
#include "coverage/algebra.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "bytes/model.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "zp/field.hpp"
#include "zp/reduction.hpp"

namespace kyven::coverage::algebra {

namespace {

// Triangles found, and adjacency entries read, between two polls of the
// call's cancellation.
constexpr std::uint64_t poll_triangles = 4096;
constexpr std::uint64_t poll_lookups = std::uint64_t{1} << 16;

// The bisection needs an ascending list, so validate_coverage_input proves the order before it
// asks.
bool active_vertex(std::span<const std::uint64_t> active, std::uint64_t v) {
  return std::binary_search(active.begin(), active.end(), v);
}

}  // namespace

// Takes a vertex count instead of a graph, so that check_relative_coverage can get the same
// refusals when no graph was built.
Result<void> check_coverage_scope(std::uint32_t modulus, double broadcast_radius,
                                  double sensing_radius, std::uint64_t vertex_count,
                                  const CoverageLimits& limits) {
  if (!zp::is_supported_modulus(modulus)) {
    return fail(Error::invalid_input("coverage modulus must be a supported prime"));
  }
  // The model is built only for its refusal of bad radii and is then dropped.
  if (auto model = PlanarCoverageModel::create(broadcast_radius, sensing_radius); !model) {
    return fail(std::move(model.error()));
  }
  if (vertex_count == 0 || vertex_count > limits.max_vertices) {
    return fail(Error::invalid_input("coverage graph exceeds its vertex limit or is empty"));
  }
  return {};
}

Result<void> validate_coverage_input(const SparseDistanceMatrix& graph,
                                     std::span<const std::uint64_t> active,
                                     const CoverageFence& fence, std::uint32_t modulus,
                                     double broadcast_radius, double sensing_radius,
                                     const CoverageLimits& limits) {
  if (auto scope =
          check_coverage_scope(modulus, broadcast_radius, sensing_radius, graph.n, limits);
      !scope) {
    return scope;
  }
  // Strict ascent rules out duplicates as well as disorder: 2, 5, 5 is refused at k = 2. The
  // bisections and the rank order used by the later steps depend on it. An empty list passes this
  // loop.
  for (std::size_t k = 0; k < active.size(); ++k) {
    if (active[k] >= graph.n || (k > 0 && active[k] <= active[k - 1])) {
      return fail(Error::invalid_input("coverage active vertices are not canonical"));
    }
  }
  // This also catches a fence vertex at or beyond graph.n, since every active vertex was just
  // shown to lie below it.
  for (std::uint64_t v : fence.vertices()) {
    if (!active_vertex(active, v)) {
      return fail(Error::invalid_input("coverage fence contains an inactive vertex"));
    }
  }
  return {};
}

// Bisects pairs, which ascend because active_edges appends them by row and then by neighbour. The
// smaller endpoint must come first: a swapped pair is simply not found. The position returned is
// the edge's row in the linear system.
std::optional<std::uint64_t> ActiveEdges::find(std::uint64_t i, std::uint64_t j) const {
  const CoverageEdge key{i, j};
  auto at = std::lower_bound(pairs.begin(), pairs.end(), key);
  if (at == pairs.end() || *at != key) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(at - pairs.begin());
}

// Two passes over the active rows: the first bounds the edge count, the second collects. For
// active vertices 2, 5, 9, all within the radius of each other, pairs is (2,5), (2,9), (5,9), far
// is 1, 2, 2 and first is 0, 2, 3, 3.
Result<ActiveEdges> active_edges(const SparseDistanceMatrix& graph,
                                 std::span<const std::uint64_t> active, double broadcast_radius,
                                 const CoverageLimits& limits) {
  ActiveEdges edges;
  core::memory::make_room(edges.first, active.size() + 1, "coverage active edges");
  // The neighbours above each active vertex bound its edges: the lists are
  // made once at that size (no more than the limit's), not grown and copied
  // as they fill.
  std::uint64_t bound = 0;
  for (std::uint64_t r = 0; r < active.size(); ++r) {
    if (r % SparseDistanceMatrix::poll_rows == 0) {
      core::cancel::poll();
    }
    const auto neighbors = graph.row_neighbors(active[r]);
    bound += static_cast<std::uint64_t>(
        neighbors.end() - std::upper_bound(neighbors.begin(), neighbors.end(), active[r]));
  }
  // The count ignores the radius and the active list, so it may overshoot the edges kept but does
  // not fall short of them.
  bound = std::min(bound, limits.max_edges);
  core::memory::make_room(edges.pairs, bound, "coverage active edges");
  core::memory::make_room(edges.far, bound, "coverage active edges");
  // Only active rows can hold active edges, and walking them in list order
  // keeps the graph's row order.
  for (std::uint64_t r = 0; r < active.size(); ++r) {
    if (r % SparseDistanceMatrix::poll_rows == 0) {
      core::cancel::poll();
    }
    // Written even for a vertex that turns out to have no larger neighbour, which gives it an
    // empty range and keeps first indexed by rank.
    edges.first.push_back(edges.size());
    const std::uint64_t i = active[r];
    const auto neighbors = graph.row_neighbors(i);
    const auto distances = graph.row_distances(i);
    // Neighbours above i are also above it in the active list.
    auto from = std::upper_bound(neighbors.begin(), neighbors.end(), i);
    std::uint64_t next = r + 1;
    for (auto at = from; at != neighbors.end(); ++at) {
      const std::uint64_t j = *at;
      // An edge exactly as long as the radius is kept. The negated form also skips a distance that
      // compares false with everything, such as NaN.
      if (!(distances[static_cast<std::size_t>(at - neighbors.begin())] <= broadcast_radius)) {
        continue;
      }
      // The neighbours ascend, so their ranks are found by one forward walk
      // of bisections over what is left of the list.
      next = static_cast<std::uint64_t>(
          std::lower_bound(active.begin() + static_cast<std::ptrdiff_t>(next), active.end(), j) -
          active.begin());
      // No active vertex is as large as j, and the neighbours still to come are larger.
      if (next == active.size()) {
        break;
      }
      // j is inactive, and next rests on the first active vertex above it, which a later neighbour
      // may still match. With active 2, 5, 9 and neighbours 4 and 5 of vertex 2, 4 leaves next at
      // 1 and 5 then matches there.
      if (active[next] != j) {
        continue;
      }
      // Stopping at the first edge over the limit refuses as collecting
      // them all would, without holding them.
      if (edges.size() == limits.max_edges) {
        return fail(Error::invalid_input("coverage active edges exceed their limit"));
      }
      core::memory::make_room(edges.pairs, 1, "coverage active edges");
      core::memory::make_room(edges.far, 1, "coverage active edges");
      // The two lists grow together, so one edge number serves both.
      edges.pairs.push_back(CoverageEdge{i, j});
      edges.far.push_back(static_cast<std::uint32_t>(next));
    }
  }
  // The closing entry ends the last rank's range, so first[r + 1] can be read for every rank.
  edges.first.push_back(edges.size());
  return edges;
}

Result<void> check_fence_edges(const ActiveEdges& edges, const CoverageFence& fence) {
  const auto& cycle = fence.vertices();
  for (std::size_t k = 0; k < cycle.size(); ++k) {
    const std::uint64_t s = cycle[k];
    // The remainder closes the cycle: with four vertices, k = 3 pairs the last one with cycle[0].
    const std::uint64_t t = cycle[(k + 1) % cycle.size()];
    // Edges are stored smaller vertex first, so the direction of the step is dropped here;
    // fence_chain brings it back as a sign.
    if (!edges.find(std::min(s, t), std::max(s, t))) {
      return fail(Error::invalid_input("coverage graph omits a consecutive fence edge"));
    }
  }
  return {};
}

// Works on ranks alone, which order the vertices as their numbers do. For four mutually joined
// vertices, first is 0, 3, 5, 6, 6 and edge 0 has b = 1: its walk pairs edges 1 and 3, then 2 and
// 4, giving the triangles (0,1,3) and (0,2,4). Edges 1 and 3 go on to give (1,2,5) and (3,4,5).
Result<std::vector<ActiveTriangle>> active_triangles(const ActiveEdges& edges,
                                                     const CoverageLimits& limits,
                                                     std::uint64_t* lookups) {
  std::vector<ActiveTriangle> triangles;
  std::uint64_t read = 0;
  // active_edges writes the closing entry even for an empty active list, so this does not wrap
  // below zero.
  const std::uint64_t ranks = edges.first.size() - 1;
  // An edge (a, b) closes no more triangles than the shorter of a's list
  // beyond b and b's list: the list is made once at that size (no more than
  // the limit's), not grown and copied as it fills.
  std::uint64_t bound = 0;
  for (std::uint64_t a = 0; a < ranks; ++a) {
    if (a % SparseDistanceMatrix::poll_rows == 0) {
      core::cancel::poll();
    }
    const std::uint64_t a_end = edges.first[a + 1];
    for (std::uint64_t ab = edges.first[a]; ab < a_end; ++ab) {
      const std::uint32_t b = edges.far[ab];
      // For four mutually joined vertices the terms are 2, 1, 0, 1, 0, 0, which sum to the 4
      // triangles there are.
      bound += std::min(a_end - ab - 1, edges.first[b + 1] - edges.first[b]);
    }
  }
  core::memory::make_room(triangles, std::min(bound, limits.max_triangles),
                          "coverage active triangles");
  // For a, then b among its larger neighbours, then c among the neighbours
  // of a above b that are neighbours of b too: the triangles in
  // lexicographic order, each neighbour list walked once per edge.
  for (std::uint64_t a = 0; a < ranks; ++a) {
    const std::uint64_t a_end = edges.first[a + 1];
    for (std::uint64_t ab = edges.first[a]; ab < a_end; ++ab) {
      const std::uint32_t b = edges.far[ab];
      // c must lie above b, and a's edges ascend by far rank, so the candidates start right after
      // ab.
      std::uint64_t ac = ab + 1;
      std::uint64_t bc = edges.first[b];
      const std::uint64_t b_end = edges.first[b + 1];
      while (ac < a_end && bc < b_end) {
        // Long neighbour lists may meet in few triangles: the walk itself
        // polls too.
        if (++read % poll_lookups == 0) {
          core::cancel::poll();
        }
        const std::uint32_t from_a = edges.far[ac];
        const std::uint32_t from_b = edges.far[bc];
        // The smaller rank cannot occur further on in the other ascending list, so only its side
        // moves.
        if (from_a < from_b) {
          ++ac;
        } else if (from_b < from_a) {
          ++bc;
        } else {
          // Tested before the append, so a list of exactly max_triangles is accepted and one more
          // is refused.
          if (triangles.size() == limits.max_triangles) {
            return fail(Error::invalid_input("coverage active triangles exceed their limit"));
          }
          if (triangles.size() % poll_triangles == 0) {
            core::cancel::poll();
          }
          core::memory::make_room(triangles, 1, "coverage active triangles");
          triangles.push_back(ActiveTriangle{ab, ac, bc});
          ++ac;
          ++bc;
        }
      }
    }
    // Covers stretches of vertices whose lists are too short for the polls inside the walk to come
    // round.
    if (a % SparseDistanceMatrix::poll_rows == 0) {
      core::cancel::poll();
    }
  }
  // Reached only on success: a refusal at the limit leaves the caller's counter untouched.
  if (lookups != nullptr) {
    *lookups = read;
  }
  return triangles;
}

// Bounds the size the system would have as a full table, although boundary_system stores only its
// nonzero terms. Six edges and four triangles count as 6 × 5 = 30 entries, the fifth column being
// the fence.
Result<void> check_matrix_size(std::uint64_t active_edge_count, std::uint64_t triangle_count,
                               std::uint64_t max_entries) {
  const auto columns = core::checked::add(triangle_count, std::uint64_t{1});
  // An overflow in the sum skips the product and ends in the same refusal as an overflow in the
  // product.
  const auto entries = columns ? core::checked::mul(active_edge_count, *columns) : std::nullopt;
  if (!entries) {
    return fail(Error::invalid_input("coverage linear-system size overflows"));
  }
  if (*entries > max_entries) {
    return fail(Error::invalid_input("coverage linear system exceeds its entry limit"));
  }
  return {};
}

// Needs a fence that check_fence_edges has accepted, since the lookups are dereferenced unchecked.
// With edges (2,5), (2,9), (5,9) as rows 0, 1, 2, the cycle 2, 9, 5 gives 1 at row 1, then modulus
// - 1 at rows 2 and 0.
Result<std::vector<zp::Term>> fence_chain(const ActiveEdges& edges, const CoverageFence& fence,
                                          std::uint32_t modulus) {
  const auto& cycle = fence.vertices();
  std::vector<zp::Term> chain;
  core::memory::make_room(chain, cycle.size(), "coverage fence chain");
  for (std::size_t k = 0; k < cycle.size(); ++k) {
    const std::uint64_t s = cycle[k];
    const std::uint64_t t = cycle[(k + 1) % cycle.size()];
    // Every consecutive pair was found among the active edges before.
    const std::uint64_t row = *edges.find(std::min(s, t), std::max(s, t));
    // An edge points from its smaller vertex to its larger one, so a step against it counts as -1,
    // held as modulus - 1.
    chain.push_back(zp::Term{row, s < t ? 1U : modulus - 1});
  }
  // Sorting brings equal rows together for the summing below and leaves the column ascending by
  // row, like those of the triangles.
  std::sort(chain.begin(), chain.end(),
            [](const zp::Term& x, const zp::Term& y) { return x.index < y.index; });
  // A pair met twice sums its steps.
  std::vector<zp::Term> summed;
  summed.reserve(chain.size());
  for (std::size_t k = 0; k < chain.size();) {
    const std::uint64_t row = chain[k].index;
    std::uint64_t sum = 0;
    for (; k < chain.size() && chain[k].index == row; ++k) {
      sum += chain[k].coefficient;
    }
    // A pair walked once each way sums to 1 + (modulus - 1), which is zero in the field, so its
    // row is left out and no zero term is stored.
    if (sum % modulus != 0) {
      summed.push_back(zp::Term{row, static_cast<std::uint32_t>(sum % modulus)});
    }
  }
  // A zero chain would be solved by taking no triangles at all and so would pass as covered
  // without any witness.
  if (summed.empty()) {
    return fail(Error::invalid_input("coverage fence cycle is zero in the declared field"));
  }
  return summed;
}

zp::ColumnList boundary_system(std::span<const ActiveTriangle> triangles,
                               std::span<const zp::Term> fence, std::uint32_t modulus) {
  zp::ColumnList system;
  // Three terms per triangle and the fence's own terms are the exact total.
  system.make_room(triangles.size() + 1, 3 * triangles.size() + fence.size(),
                   "coverage boundary system");
  // Rows ascend within a column: (a, b) < (a, c) < (b, c) in edge order.
  for (const ActiveTriangle& triangle : triangles) {
    system.append_column([&](std::vector<zp::Term>& terms) {
      terms.push_back(zp::Term{triangle.ab, 1});
      terms.push_back(zp::Term{triangle.ac, modulus - 1});
      terms.push_back(zp::Term{triangle.bc, 1});
    });
  }
  // The fence goes last because solve_last_column takes the last column as its target. It also
  // leaves column k standing for triangle k, which coverage_witness relies on.
  system.push_back(fence);
  return system;
}

std::optional<zp::SparseVector> solve_boundary(const zp::ColumnList& system,
                                               std::uint32_t modulus) {
  // Two layers of optional come back: the outer one is empty when the reduction stopped early, the
  // inner one when the fence is no boundary.
  auto solved = zp::solve_last_column(system, modulus);
  if (!solved) {
    // Without a term limit only a count past 2^64 stops the reduction, and
    // memory runs out long before.
    throw std::logic_error("coverage boundary reduction stopped without a limit");
  }
  return std::move(*solved);
}

std::vector<WitnessTerm> coverage_witness(const ActiveEdges& edges, const zp::ColumnList& system,
                                          const zp::SparseVector& solution) {
  std::vector<WitnessTerm> witness;
  core::memory::make_room(witness, solution.size(), "coverage witness");
  for (const zp::Term& term : solution) {
    // The index of a solution term names a column of the system, unlike the terms inside a column,
    // whose index names an edge row.
    const auto [index, coefficient] = bytes::fields_of(term);
    const auto column = system[index];
    // The first and last rows are enough to recover all three vertices: (2,5) and (5,9) give 2, 5,
    // 9.
    const CoverageEdge ab = edges.pairs[column.front().index];
    const CoverageEdge bc = edges.pairs[column.back().index];
    witness.push_back(WitnessTerm{ab.u, ab.v, bc.v, coefficient});
  }
  return witness;
}

Result<PlanarCoverageResult> evaluate_planar_coverage(const SparseDistanceMatrix& graph,
                                                      std::span<const std::uint64_t> active,
                                                      const CoverageFence& fence,
                                                      std::uint32_t modulus,
                                                      double broadcast_radius,
                                                      double sensing_radius,
                                                      const CoverageLimits& limits) {
  return core::stop::guard([&]() -> Result<PlanarCoverageResult> {
    if (auto valid = validate_coverage_input(graph, active, fence, modulus, broadcast_radius,
                                             sensing_radius, limits);
        !valid) {
      return fail(std::move(valid.error()));
    }
    auto edges = active_edges(graph, active, broadcast_radius, limits);
    if (!edges) {
      return fail(std::move(edges.error()));
    }
    if (auto fenced = check_fence_edges(*edges, fence); !fenced) {
      return fail(std::move(fenced.error()));
    }
    auto triangles = active_triangles(*edges, limits);
    if (!triangles) {
      return fail(std::move(triangles.error()));
    }
    // Comes before boundary_system, so a system over the limit is refused without being built.
    if (auto sized = check_matrix_size(edges->size(), triangles->size(), limits.max_entries);
        !sized) {
      return fail(std::move(sized.error()));
    }
    auto chain = fence_chain(*edges, fence, modulus);
    if (!chain) {
      return fail(std::move(chain.error()));
    }
    // The counts are filled in whatever the verdict, and must be read before the triangle list is
    // emptied below.
    PlanarCoverageResult result;
    result.active_vertex_count = active.size();
    result.active_edge_count = edges->size();
    result.triangle_count = triangles->size();
    const zp::ColumnList system = boundary_system(*triangles, *chain, modulus);
    // The system's columns name every triangle's edges: the list goes, and
    // the solve takes its room.
    std::vector<ActiveTriangle>().swap(*triangles);
    // A missing solution is an answer and not an error: the result goes back with its counts and
    // no witness, and covered keeps its initial value.
    if (const auto solution = solve_boundary(system, modulus)) {
      result.witness = coverage_witness(*edges, system, *solution);
      result.covered = true;
    }
    return result;
  });
}

Result<PlanarCoverageResult> check_relative_coverage(std::uint64_t n,
                                                     std::span<const Triplet> triplets,
                                                     std::span<const std::uint64_t> active,
                                                     std::vector<std::uint64_t> fence,
                                                     double broadcast_radius,
                                                     double sensing_radius, std::uint32_t modulus,
                                                     const CoverageLimits& limits) {
  // The first argument tells whether a graph may be built. A success can therefore still hold no
  // graph, which is handled only after the fence and the radii have had their turn to refuse.
  auto graph = SparseDistanceMatrix::from_admitted_triplets(n <= limits.max_vertices, n, triplets);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto cycle = CoverageFence::create(std::move(fence));
  if (!cycle) {
    return fail(std::move(cycle.error()));
  }
  // Checked ahead of the modulus, so when both are bad this entry reports the radii, whereas
  // evaluate_planar_coverage called directly reports the modulus.
  auto model = PlanarCoverageModel::create(broadcast_radius, sensing_radius);
  if (!model) {
    return fail(std::move(model.error()));
  }
  if (!*graph) {
    // Refused: the modulus first, then the vertex limit, as the check would.
    auto scope = check_coverage_scope(modulus, model->broadcast_radius(),
                                      model->sensing_radius(), n, limits);
    // No graph means that n is over the vertex limit, so the scope check is bound to fail and
    // there is an error to take.
    return fail(std::move(scope.error()));
  }
  return evaluate_planar_coverage(**graph, active, *cycle, modulus, model->broadcast_radius(),
                                  model->sensing_radius(), limits);
}

}  // namespace kyven::coverage::algebra
