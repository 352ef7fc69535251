#pragma once

#include <cstdint>
#include <vector>

#include "distances/points.hpp"
#include "distances/sparse.hpp"
#include "core/model.hpp"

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
// for bit. x belongs to the point of larger index.
double scaled_distance(const double* x, const double* y, std::uint64_t k);

}  // namespace construction

// Every pairwise distance of n points, stored once: the condensed lower
// triangle (row i holds d(i, 0) .. d(i, i-1)) or, made only by the pipeline's
// square conversion, a full row-major n x n copy. No entry is NaN, negative
// or -0.0; +infinity never joins a filtration.
class DistanceMatrix {
 public:
  std::vector<double> values;
  std::uint64_t n = 0;
  bool square = false;

  static Result<DistanceMatrix> from_condensed(std::vector<double> values);
  static Result<DistanceMatrix> from_points(const Points& points);

  double get(std::uint64_t i, std::uint64_t j) const {
    if (i == j) {
      return 0.0;
    }
    if (square) {
      return values[i * n + j];
    }
    std::uint64_t a = i > j ? i : j;
    std::uint64_t b = i > j ? j : i;
    return values[a * (a - 1) / 2 + b];
  }

  // The full row-major copy used by square dense storage.
  Result<DistanceMatrix> to_square() const;

  // Pairs i > j whose distance is finite and at most t.
  std::uint64_t count_edges_at(double t) const;
  // The smallest eccentricity; the default threshold of every dense run.
  double enclosing_radius() const;
  Result<SparseDistanceMatrix> to_sparse_at(double t) const;
};

}  // namespace kyven::distances
