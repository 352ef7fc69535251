/*
 * Builds the degree-Rips bifiltration in stages that share one weighted graph and one grid. Either
 * entry point settles the scales and minimum degrees, then from_validated_grid builds the flag
 * complex up to the last scale, checks the grid, and has every simplex walked through the scales
 * to find its births. The births depend on a second copy of the edge weights, sorted per vertex,
 * so that a degree at a scale is a binary search. Size checks come before the allocations they
 * cover, and errors travel back as Result values, so the order of the checks decides which refusal
 * a caller sees.
 */
#include "bifiltration/degree_rips.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "filtration/complex.hpp"

namespace kyven::bifiltration {

namespace {

// Simplices given their births between two polls of the call's
// cancellation.
constexpr std::uint64_t degree_rips_poll_stride = 4096;

// The density index of a simplex whose vertices have at least `degree`
// edges: the first minimum degree at most that.
std::uint64_t density_index_for(std::span<const std::uint64_t> minimum_degrees,
                                 std::uint64_t degree) {
  // Relies on the strictly descending order. With minimum degrees {3, 2, 1, 0} and degree 2 the
  // answer is index 1. A list ending in 0 always yields a valid index; without it the result could
  // be the list's size.
  return static_cast<std::uint64_t>(
      std::partition_point(minimum_degrees.begin(), minimum_degrees.end(),
                           [degree](std::uint64_t m) { return m > degree; }) -
      minimum_degrees.begin());
}

// The first scale index at or above the value; scales.size() when none.
std::uint64_t scale_index_for(std::span<const double> scales, double value) {
  // With scales {0, 1, 2.5} a value of 1.5 gives index 2. The negated comparison sends a NaN value
  // past every scale, to scales.size(), where `s < value` would have given index 0.
  return static_cast<std::uint64_t>(
      std::partition_point(scales.begin(), scales.end(), [value](double s) { return !(value <= s); }) -
      scales.begin());
}

// The simplices of the flag complex with their births, the birth-grade
// total counted as they are made. The complex is dropped on return.
Result<std::vector<std::vector<MulticriticalSimplex>>> degree_rips_simplices(
    const distances::SparseDistanceMatrix& graph, filtration::FilteredSimplicialComplex complex,
    std::span<const double> scales, std::span<const std::uint64_t> minimum_degrees,
    const BifiltrationLimits& limits) {
  const std::uint64_t n = graph.n;
  // Each vertex's incident weights in ascending order: its degree at any
  // scale is the number of them within it.
  if (auto room = core::memory::check_allocation(graph.distances.size(), sizeof(double),
                                                 "degree-Rips incident weights");
      !room) {
    return fail(std::move(room.error()));
  }
  // Sorting happens in a copy because a row of graph.distances is paired with its neighbors, and
  // graph.get still reads the graph for diameters. The copy keeps the row layout, so graph.offsets
  // index both.
  std::vector<double> weights = graph.distances;
  for (std::uint64_t v = 0; v < n; ++v) {
    if (v % distances::SparseDistanceMatrix::poll_rows == 0) {
      core::cancel::poll();
    }
    std::sort(weights.begin() + static_cast<std::ptrdiff_t>(graph.offsets[v]),
              weights.begin() + static_cast<std::ptrdiff_t>(graph.offsets[v + 1]));
  }

  // The flag complex's lists are taken over and each is freed once its
  // simplices have moved: a complex of millions of simplices is never
  // copied, nor freed all at once after the last poll.
  auto flag_lists = std::move(complex).take_simplices();
  std::vector<std::vector<MulticriticalSimplex>> lists(flag_lists.size());
  std::uint64_t births = 0;
  std::uint64_t visited = 0;
  for (std::size_t k = 0; k < flag_lists.size(); ++k) {
    if (auto room = core::memory::check_allocation(flag_lists[k].size(), sizeof(MulticriticalSimplex),
                                                   "degree-Rips simplices");
        !room) {
      return fail(std::move(room.error()));
    }
    lists[k].reserve(flag_lists[k].size());
    for (filtration::FilteredSimplex& simplex : flag_lists[k]) {
      // The counter runs on across dimensions, so many short lists still reach a poll.
      if (++visited % degree_rips_poll_stride == 0) {
        core::cancel::poll();
      }
      // The births read simplex.vertices, so this must come before the vertices are moved into the
      // new list.
      auto antichain =
          degree_rips_births(graph, weights, simplex.vertices, scales, minimum_degrees);
      if (!antichain) {
        return fail(std::move(antichain.error()));
      }
      const auto total = core::checked::add(births, antichain->size());
      if (!total) {
        return fail(Error::invalid_input("bifiltration birth-grade count overflows"));
      }
      // The limit is tested after each simplex rather than at the end, so an oversized result
      // stops growing as soon as the total passes it.
      births = *total;
      if (births > limits.birth_grades) {
        return fail(Error::invalid_input("bifiltration birth-grade count exceeds its limit"));
      }
      lists[k].push_back(MulticriticalSimplex{std::move(simplex.vertices), std::move(*antichain)});
    }
    // Swapping with an empty temporary releases the capacity; clear() would keep it allocated.
    std::vector<filtration::FilteredSimplex>().swap(flag_lists[k]);
  }
  return lists;
}

// The largest stored weight; 0.0 without edges.
double largest_edge_weight(const distances::SparseDistanceMatrix& graph) {
  double largest = 0.0;
  for (double w : graph.distances) {
    if (w > largest) {
      largest = w;
    }
  }
  return largest;
}

// Counts the elements of the three arrays only, not spare capacity or the object itself.
std::uint64_t graph_bytes(const distances::SparseDistanceMatrix& graph) {
  return sizeof(std::uint64_t) * graph.offsets.size() + sizeof(std::uint32_t) * graph.neighbors.size() +
         sizeof(double) * graph.distances.size();
}

// The shared tail of both entry points. Despite the name, the grid is still checked here, and the
// steps are ordered by cost and by which refusal should win: admit_grid, the flag complex,
// check_grid, the births, then the final bifiltration.
Result<DegreeRipsBifiltration> from_validated_grid(const distances::SparseDistanceMatrix& graph,
                                                   std::vector<double> scales,
                                                   std::vector<std::uint64_t> minimum_degrees,
                                                   const DegreeRipsParameters& parameters) {
  // scales.back() is read below, before check_grid runs, so an empty list has to be refused first.
  if (scales.empty()) {
    return fail(Error::invalid_input("a degree-Rips grid has no scale"));
  }
  const std::uint64_t n = graph.n;
  // The complex is built to dimension + 1, which would wrap to 0 at this value.
  if (parameters.dimension == UINT64_MAX) {
    return fail(Error::invalid_input("degree-Rips dimension overflows"));
  }
  const BifiltrationLimits& limits = parameters.limits;
  if (parameters.admit_grid) {
    // Asked only of a grid the checks below pass: any other is theirs to
    // refuse, after the flag complex.
    std::vector<double> checked_scales = scales;
    // check_grid may rewrite the scales it is given, hence the scratch copy. A failure here is
    // deliberately dropped: the same check is repeated after the flag complex and reports it then.
    if (check_grid(n, checked_scales, minimum_degrees, limits)) {
      if (auto admitted = parameters.admit_grid(scales.size(), minimum_degrees.size()); !admitted) {
        return fail(std::move(admitted.error()));
      }
    }
  }
  std::vector<std::uint64_t> labels;
  if (auto room = core::memory::check_allocation(n, sizeof(std::uint64_t), "degree-Rips vertex labels");
      !room) {
    return fail(std::move(room.error()));
  }
  labels.resize(n);
  for (std::uint64_t v = 0; v < n; ++v) {
    labels[v] = v;
  }
  filtration::FlagComplexOptions options;
  // Edges longer than the last scale could be present at no grade, so they are cut off here. This
  // also means every simplex of the complex has at least one birth scale on the grid.
  options.threshold = scales.back();
  // Homology in dimension d needs the simplices of dimension d + 1 as boundaries: for dimension 1,
  // triangles are built.
  options.dimension = parameters.dimension + 1;
  options.max_vertices = limits.vertices;
  options.max_edges = limits.edges;
  options.max_triangles = limits.triangles;
  options.max_higher_cells = limits.higher_cells;
  auto complex = filtration::FilteredSimplicialComplex::from_flag_graph(graph, labels, options);
  if (!complex) {
    return fail(complex.error().to_error());
  }
  // The grid is checked before any birth is computed: the births below rely
  // on its order, and a grid the bifiltration refuses costs nothing more.
  if (auto grid = check_grid(n, scales, minimum_degrees, limits); !grid) {
    return fail(std::move(grid.error()));
  }

  auto lists = degree_rips_simplices(graph, std::move(*complex), scales, minimum_degrees, limits);
  if (!lists) {
    return fail(std::move(lists.error()));
  }
  auto bifiltration = MulticriticalBifiltration::create(n, std::move(scales), std::move(minimum_degrees),
                                                        std::move(*lists), limits);
  if (!bifiltration) {
    return fail(std::move(bifiltration.error()));
  }
  // Read from the finished bifiltration because the local scales have been moved away.
  const double threshold = bifiltration->scales().back();
  // The result owns its own copy of the graph, made in the return below, so its bytes are checked
  // first.
  if (auto room = core::memory::check_allocation(graph_bytes(graph), 1, "degree-Rips graph copy"); !room) {
    return fail(std::move(room.error()));
  }
  return DegreeRipsBifiltration{graph, std::move(*bifiltration), threshold, parameters.dimension};
}

}  // namespace

std::uint64_t DegreeRipsBifiltration::storage_bytes() const {
  return graph_bytes(graph) + bifiltration.storage_bytes();
}

DegreeRipsBifiltration DegreeRipsBifiltration::copied() const {
  return DegreeRipsBifiltration{graph, bifiltration.copied(), threshold, dimension};
}

Result<double> validate_degree_rips_params(const distances::SparseDistanceMatrix& graph,
                                           const DegreeRipsParameters& parameters) {
  return validate_degree_rips_params(graph.n, largest_edge_weight(graph), parameters);
}

Result<double> validate_degree_rips_params(std::uint64_t n, double largest_weight,
                                           const DegreeRipsParameters& parameters) {
  const double threshold = parameters.threshold ? *parameters.threshold : largest_weight;
  // NaN and infinities fail the first test. The threshold is judged before the vertex count, so a
  // call wrong in both ways reports the threshold.
  if (!std::isfinite(threshold) || threshold < 0.0) {
    return fail(Error::invalid_input("degree-Rips threshold must be finite and non-negative"));
  }
  if (auto checked = check_degree_rips_vertex_count(n, parameters); !checked) {
    return fail(std::move(checked.error()));
  }
  return threshold;
}

Result<void> check_degree_rips_size(std::uint64_t n, double largest_weight,
                                    std::optional<std::span<const double>> declared_scales,
                                    const DegreeRipsParameters& parameters) {
  // Tested first so that from_graph_on_grid can read scales.back() once this function has
  // succeeded.
  if (declared_scales && declared_scales->empty()) {
    return fail(Error::invalid_input("a degree-Rips grid needs at least one scale"));
  }
  if (auto threshold = validate_degree_rips_params(n, largest_weight, parameters); !threshold) {
    return fail(std::move(threshold.error()));
  }
  return {};
}

Result<void> check_degree_rips_vertex_count(std::uint64_t vertex_count,
                                            const DegreeRipsParameters& parameters) {
  if (vertex_count > parameters.limits.vertices) {
    return fail(Error::invalid_input("degree-Rips vertex count exceeds its limit"));
  }
  return {};
}

Result<std::vector<double>> degree_rips_scales(const distances::SparseDistanceMatrix& graph,
                                               double threshold) {
  // Room for the worst case: every edge with a distinct weight, plus the added 0.0.
  if (auto room = core::memory::check_allocation(graph.edge_count() + 1, sizeof(double),
                                                 "degree-Rips scales");
      !room) {
    return fail(std::move(room.error()));
  }
  return core::stop::guard([&]() -> Result<std::vector<double>> {
    std::vector<double> scales;
    scales.reserve(graph.edge_count() + 1);
    graph.for_each_triplet([&](const distances::Triplet& edge) {
      if (edge.d <= threshold) {
        // Turns -0.0 into +0.0. The duplicates below are found by bit pattern, so both zeros would
        // otherwise survive as two equal scales and break the strict increase.
        scales.push_back(edge.d == 0.0 ? 0.0 : edge.d);
      }
      return true;
    });
    // Guarantees a non-empty list even without edges. Weights {1, 2, 1} with threshold 1.5 give
    // {0, 1, 1} after this push, and {0, 1} in the end.
    scales.push_back(0.0);
    std::sort(scales.begin(), scales.end(), core::order::total_less);
    scales.erase(std::unique(scales.begin(), scales.end(), core::order::same_bits), scales.end());
    return scales;
  });
}

Result<BirthAntichain> degree_rips_births(const distances::SparseDistanceMatrix& graph,
                                          std::span<const double> weights,
                                          std::span<const std::uint64_t> vertices,
                                          std::span<const double> scales,
                                          std::span<const std::uint64_t> minimum_degrees) {
  // Stays 0.0 for a single vertex, so its walk starts at the first scale that is at least zero.
  double diameter = 0.0;
  for (std::size_t a = 0; a < vertices.size(); ++a) {
    for (std::size_t b = a + 1; b < vertices.size(); ++b) {
      diameter = std::max(diameter, graph.get(vertices[a], vertices[b]));
    }
  }
  auto incident = [&](std::uint64_t v) {
    return weights.subspan(graph.offsets[v], graph.offsets[v + 1] - graph.offsets[v]);
  };
  // upper_bound counts weights equal to the scale too: a row {1, 1, 2} has degree 2 at scale 1.
  auto degree_at = [&](std::uint64_t v, double scale) {
    auto row = incident(v);
    return static_cast<std::uint64_t>(
        std::upper_bound(row.begin(), row.end(), scale) - row.begin());
  };
  std::vector<Bigrade> grades;
  std::uint64_t s = scale_index_for(scales, diameter);
  // Example: edges 0-1 of weight 1, 0-2 of weight 2, 1-2 of weight 3, scales {0, 1, 2, 3}, minimum
  // degrees {2, 1, 0}. Simplex {0, 1} starts at scale index 1, where both degrees are 1, giving
  // birth (1, 1). Degree 2 is reached by vertex 0 at index 2 and by vertex 1 at index 3, so the
  // walk skips to 3 and records (3, 0).
  while (s < scales.size()) {
    // The vertex of lowest degree decides, so the minimum starts from the largest value.
    std::uint64_t degree = UINT64_MAX;
    for (std::uint64_t v : vertices) {
      degree = std::min(degree, degree_at(v, scales[s]));
    }
    const std::uint64_t j = density_index_for(minimum_degrees, degree);
    grades.push_back(Bigrade{s, j});
    // Index 0 is the strictest minimum degree, so no larger scale can add a minimal grade.
    if (j == 0) {
      break;
    }
    // The density index falls next at the first scale where every vertex has
    // the minimum degree of index j - 1.
    const std::uint64_t wanted = minimum_degrees[j - 1];
    std::uint64_t next = s + 1;
    for (std::uint64_t v : vertices) {
      auto row = incident(v);
      // A vertex with too few edges in total never reaches the wanted degree, so the walk ends.
      if (wanted > row.size()) {
        next = scales.size();
        break;
      }
      // The vertex reaches the wanted degree when its wanted-th smallest weight comes within the
      // scale. All vertices must reach it, hence the maximum. A weight beyond the last scale gives
      // scales.size() and ends the loop.
      next = std::max(next, scale_index_for(scales, row[wanted - 1]));
    }
    s = next;
  }
  // Scale indices rose and density indices fell strictly at each step, so the grades are already
  // sorted and pairwise incomparable.
  return BirthAntichain::create(std::move(grades));
}

Result<DegreeRipsBifiltration> DegreeRipsBifiltration::from_graph(
    const distances::SparseDistanceMatrix& graph, const DegreeRipsParameters& parameters) {
  return core::stop::guard([&]() -> Result<DegreeRipsBifiltration> {
    auto threshold = validate_degree_rips_params(graph, parameters);
    if (!threshold) {
      return fail(std::move(threshold.error()));
    }
    auto scales = degree_rips_scales(graph, *threshold);
    if (!scales) {
      return fail(std::move(scales.error()));
    }
    // Refused here, before the minimum degrees and the complex are built.
    if (scales->size() > parameters.limits.scales) {
      return fail(Error::invalid_input("degree-Rips scale count exceeds its limit"));
    }
    // An empty graph still gets one level, minimum degree 0, so the grid is never empty. With n =
    // 4 the levels are 3, 2, 1, 0, since a vertex has at most n - 1 edges.
    const std::uint64_t levels = std::max<std::uint64_t>(graph.n, 1);
    if (auto room = core::memory::check_allocation(levels, sizeof(std::uint64_t),
                                                   "degree-Rips minimum degrees");
        !room) {
      return fail(std::move(room.error()));
    }
    std::vector<std::uint64_t> minimum_degrees(levels);
    for (std::uint64_t k = 0; k < levels; ++k) {
      minimum_degrees[k] = levels - 1 - k;
    }
    return from_validated_grid(graph, std::move(*scales), std::move(minimum_degrees), parameters);
  });
}

Result<DegreeRipsBifiltration> DegreeRipsBifiltration::from_graph_on_grid(
    const distances::SparseDistanceMatrix& graph, std::vector<double> scales,
    std::vector<std::uint64_t> minimum_degrees, const DegreeRipsParameters& parameters) {
  return core::stop::guard([&]() -> Result<DegreeRipsBifiltration> {
    if (auto checked = check_degree_rips_size(graph.n, largest_edge_weight(graph),
                                              std::span<const double>(scales), parameters);
        !checked) {
      return fail(std::move(checked.error()));
    }
    // A comparison of bits, not values: a threshold of -0.0 does not match a last scale of 0.0.
    if (parameters.threshold && !core::order::same_bits(*parameters.threshold, scales.back())) {
      return fail(Error::invalid_input("a degree-Rips grid threshold must equal its last scale"));
    }
    // The final zero lets density_index_for find an index for every degree, including that of an
    // isolated vertex.
    if (minimum_degrees.empty() || minimum_degrees.back() != 0) {
      return fail(Error::invalid_input("a degree-Rips grid must include minimum degree zero"));
    }
    return from_validated_grid(graph, std::move(scales), std::move(minimum_degrees), parameters);
  });
}

}  // namespace kyven::bifiltration
