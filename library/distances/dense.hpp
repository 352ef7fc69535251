#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "distances/points.hpp"
#include "distances/sparse.hpp"
#include "core/cancel.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"

// The dense distance matrix (condensed or square, from points or a condensed
// vector) and its graph at a scale; distances/distances.hpp lists the
// module's other inputs.
namespace kyven::distances {

namespace construction {

// Checks that all points have the length of the first and that every
// coordinate is finite; returns that length (0 for no points).
Result<std::uint64_t> validate_points(const Points& points);

// The n with n(n-1)/2 = length (an empty vector is one point), or InvalidInput
// "condensed length {} is not n(n-1)/2 for any n".
Result<std::uint64_t> condensed_vertex_count(std::uint64_t length);

// Euclidean distance in scaled form with a fixed operation order, so that a
// thresholded point cloud and the dense matrix of the same points agree bit
// for bit. x belongs to the point of larger index. +infinity when the
// distance of two finite points is too large for a float.
double scaled_distance(const double* x, const double* y, std::uint64_t k);

// The refusal of a pair of finite points whose distance is not finite, j < i:
// InvalidInput "non-finite distance between points {j} and {i}", or for
// points read from a file "{file}:{line of i}: non-finite distance to the
// point on line {line of j}".
Error non_finite_distance(const Points& points, std::uint64_t j, std::uint64_t i);

}  // namespace construction

// The two storage forms of a dense matrix's values, as types, so that code
// written for one form reads its distances without a test per read:
//   row_start(n, i)             where row i starts; its first i entries are
//                               d(i, 0) .. d(i, i - 1)
//   at(values, n, row_w, v, w)  d(v, w) for v != w, given where w's row starts
// The condensed lower triangle holds row i's first i entries only.
struct CondensedLayout {
  static constexpr bool square = false;
  static std::uint64_t row_start(std::uint64_t, std::uint64_t i) { return i * (i - 1) / 2; }
  static double at(const double* values, std::uint64_t n, const double* row_w, std::uint64_t v,
                   std::uint64_t w) {
    return v < w ? row_w[v] : values[row_start(n, v) + w];
  }
};

// The full row-major n x n copy: every row is whole.
struct SquareLayout {
  static constexpr bool square = true;
  static std::uint64_t row_start(std::uint64_t n, std::uint64_t i) { return i * n; }
  static double at(const double*, std::uint64_t, const double* row_w, std::uint64_t v,
                   std::uint64_t) {
    return row_w[v];
  }
};

// Every pairwise distance of n points, stored once: the condensed lower
// triangle or, made only by the pipeline's square conversion, a full
// row-major n x n copy with a zero diagonal. No entry is NaN, negative or
// -0.0; +infinity never joins a filtration.
class DistanceMatrix {
 public:
  std::vector<double> values;
  std::uint64_t n = 0;
  bool square = false;

  static Result<DistanceMatrix> from_condensed(std::vector<double> values);
  // Refuses points whose distance overflows: as +infinity it would read as
  // a pair that never joins, which is not what two finite points are.
  static Result<DistanceMatrix> from_points(const Points& points);

  double get(std::uint64_t i, std::uint64_t j) const {
    if (i == j) {
      return 0.0;
    }
    return square ? read<SquareLayout>(i, j) : read<CondensedLayout>(i, j);
  }

  // d(i, 0) .. d(i, i - 1) in either storage form.
  const double* row(std::uint64_t i) const {
    return values.data() +
           (square ? SquareLayout::row_start(n, i) : CondensedLayout::row_start(n, i));
  }

  // Visits every pair within t (edge_bound) once as (i, j, d) with j < i:
  // rows in order, j ascending within a row, so in increasing edge index
  // C(i, 2) + j. Polls the call's cancellation (core/cancel.hpp) row by row.
  template <class Visit>
  void for_each_edge(double t, Visit&& visit) const {
    for_each_edge_in_rows(t, 0, n, visit);
  }

  // The same for the rows i in [first, last) alone, so that blocks of rows
  // may be listed apart and joined in row order.
  template <class Visit>
  void for_each_edge_in_rows(double t, std::uint64_t first, std::uint64_t last,
                             Visit&& visit) const {
    const double bound = edge_bound(t);
    for (std::uint64_t i = std::max<std::uint64_t>(first, 1); i < std::min(last, n); ++i) {
      core::cancel::poll();
      const double* distances = row(i);
      for (std::uint64_t j = 0; j < i; ++j) {
        if (distances[j] <= bound) {
          visit(i, j, distances[j]);
        }
      }
    }
  }

  // The full row-major copy used by square dense storage; its tiles of rows
  // are copied over the pool when there is one.
  Result<DistanceMatrix> to_square(core::pool::WorkerPool* pool = nullptr) const;

  // Pairs i > j whose distance is finite and at most t.
  std::uint64_t count_edges_at(double t) const;
  // The smallest eccentricity; the default threshold of every dense run.
  double enclosing_radius() const;
  Result<SparseDistanceMatrix> to_sparse_at(double t) const;

 private:
  template <class Layout>
  double read(std::uint64_t i, std::uint64_t j) const {
    return Layout::at(values.data(), n, values.data() + Layout::row_start(n, j), i, j);
  }
};

}  // namespace kyven::distances
