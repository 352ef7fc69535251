#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "bifiltration/grid.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The degree-Rips bifiltration of a weighted graph: at (scale s, minimum
// degree m) the clique complex of the edges of weight at most s on the
// vertices with at least m such edges.
namespace kyven::bifiltration {

// A caller's refusal of a grid by its scale and density-level counts.
using GridCheck =
    std::function<Result<void>(std::uint64_t scale_count, std::uint64_t density_count)>;

struct DegreeRipsParameters {
  // Absent: the largest edge weight (0.0 without edges).
  std::optional<double> threshold;
  // The highest homology dimension served; simplices are built up to
  // dimension + 1.
  std::uint64_t dimension = 1;
  BifiltrationLimits limits;
  // When given, asked as soon as the grid is fixed and known to pass the
  // bifiltration's own grid checks, before any simplex is built: a
  // computation on the bifiltration that refuses the grid's size refuses it
  // before the cost of the bifiltration, which grows with the grid.
  GridCheck admit_grid;
};

// The effective threshold: the given one, else the largest edge weight;
// refused when not finite and non-negative (-0.0 passes) or when the graph
// has more vertices than the limit.
Result<double> validate_degree_rips_params(const distances::SparseDistanceMatrix& graph,
                                           const DegreeRipsParameters& parameters);
// The same for a graph of n vertices whose largest edge weight is given.
Result<double> validate_degree_rips_params(std::uint64_t n, double largest_weight,
                                           const DegreeRipsParameters& parameters);

// The refusals from_graph (no declared scales) or from_graph_on_grid (the
// declared scales) gives a graph of n vertices before its vertex limit, and
// that limit's, found from n and the largest edge weight alone: for callers
// that refuse a vertex count above the limit without building a graph whose
// rows grow with n.
Result<void> check_degree_rips_size(std::uint64_t n, double largest_weight,
                                    std::optional<std::span<const double>> declared_scales,
                                    const DegreeRipsParameters& parameters);

// Its refusal of a vertex count, for a reader that knows the count before it
// builds the graph.
Result<void> check_degree_rips_vertex_count(std::uint64_t vertex_count,
                                            const DegreeRipsParameters& parameters);

// The default scales: 0.0 and every distinct edge weight up to the
// threshold, ascending. Polls the call's cancellation.
Result<std::vector<double>> degree_rips_scales(const distances::SparseDistanceMatrix& graph,
                                               double threshold);

struct DegreeRipsBifiltration {
  distances::SparseDistanceMatrix graph;
  MulticriticalBifiltration bifiltration;
  // The last scale of the grid, as stored.
  double threshold = 0.0;
  std::uint64_t dimension = 1;

  // About the bytes a copy takes, for the memory gate of its copies.
  std::uint64_t storage_bytes() const;
  // A copy whose simplices are copied between polls of the call's
  // cancellation (MulticriticalBifiltration::copied).
  DegreeRipsBifiltration copied() const;

  // On the default grid: the scales of degree_rips_scales and the minimum
  // degrees n - 1 down to 0.
  static Result<DegreeRipsBifiltration> from_graph(const distances::SparseDistanceMatrix& graph,
                                                   const DegreeRipsParameters& parameters);
  // On a declared grid, whose last minimum degree must be 0 and whose last
  // scale must be the threshold when one is given.
  static Result<DegreeRipsBifiltration> from_graph_on_grid(
      const distances::SparseDistanceMatrix& graph, std::vector<double> scales,
      std::vector<std::uint64_t> minimum_degrees, const DegreeRipsParameters& parameters);
};

// The births of a simplex of the graph on a valid grid (scales strictly
// increasing, minimum degrees strictly decreasing to 0), from each vertex's
// incident weights in ascending order (weights[offsets[v]..offsets[v + 1]]):
// the minimal grades where its diameter is within the scale and each vertex
// has at least the minimum degree. Visits only the scales where the density
// index of the simplex falls.
Result<BirthAntichain> degree_rips_births(const distances::SparseDistanceMatrix& graph,
                                          std::span<const double> weights,
                                          std::span<const std::uint64_t> vertices,
                                          std::span<const double> scales,
                                          std::span<const std::uint64_t> minimum_degrees);

}  // namespace kyven::bifiltration
