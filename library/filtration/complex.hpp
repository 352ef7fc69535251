#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "distances/sparse.hpp"
#include "filtration/error.hpp"
#include "filtration/simplex.hpp"

// Filtered simplicial complexes (filtration/filtration.hpp lists the
// module's headers): the complex with its checks, explicit or built as the
// flag complex of a graph (its sizes bounded by FlagComplexOptions, which
// callers fill from their own limits).
namespace kyven::filtration {

// How far a flag filtration is built, and the sizes it may reach. Callers
// fill the limits from their own limits records.
struct FlagComplexOptions {
  // Absent: every stored edge of the graph.
  std::optional<double> threshold;
  // The largest simplex dimension built.
  std::uint64_t dimension = 0;
  std::uint64_t max_vertices = 0;
  std::uint64_t max_edges = 0;
  std::uint64_t max_triangles = 0;
  // Each dimension from 3 up.
  std::uint64_t max_higher_cells = 0;
};

// A finite simplicial complex whose grades form a filtration: every face of
// every simplex is present and not graded above it. The labels are strictly
// increasing; list d holds the simplices of dimension d sorted by vertex
// list, and list 0 holds exactly one simplex per label.
class FilteredSimplicialComplex {
 public:
  // Both builders poll the call's cancellation and watch the memory their
  // simplices take, raising a stop (core/stop.hpp) for the caller's guard.
  //
  // Validates an explicit complex; the lists may come in any order.
  static FiltrationResult<FilteredSimplicialComplex> create(
      std::vector<std::uint64_t> labels, std::vector<std::vector<FilteredSimplex>> simplices);

  // The flag (clique) filtration of a graph whose vertex k carries labels[k],
  // up to options.dimension: a simplex for every clique of edges within the
  // threshold, graded by its largest edge weight.
  static FiltrationResult<FilteredSimplicialComplex> from_flag_graph(
      const distances::SparseDistanceMatrix& graph, std::span<const std::uint64_t> labels,
      const FlagComplexOptions& options);

  const std::vector<std::uint64_t>& labels() const { return labels_; }
  const std::vector<std::vector<FilteredSimplex>>& simplices() const { return simplices_; }
  // The lists, taken out of a complex that is not needed any more.
  std::vector<std::vector<FilteredSimplex>> take_simplices() && { return std::move(simplices_); }

 private:
  FilteredSimplicialComplex(std::vector<std::uint64_t> labels,
                            std::vector<std::vector<FilteredSimplex>> simplices)
      : labels_(std::move(labels)), simplices_(std::move(simplices)) {}

  std::vector<std::uint64_t> labels_;
  std::vector<std::vector<FilteredSimplex>> simplices_;
};

}  // namespace kyven::filtration
