/*
 * Builds the lower triangle of pairwise distances from a condensed vector or from points, and
 * derives from it a square copy, an edge count, the enclosing radius and a sparse graph. Both
 * builders refuse or normalise bad values on entry, so the later methods compare distances without
 * testing for NaN or sign. Row i holds its distances to the points 0 to i - 1, and the loops start
 * at row 1 because row 0 has none. Long walks look for cancellation between rows or tiles.
 */
#include "distances/dense.hpp"

#include <cmath>
#include <limits>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"

namespace kyven::distances {

using core::float_text::Shown;

namespace construction {

// The common length has to be settled before distances are taken, since scaled_distance reads that
// many coordinates from both points.
Result<std::uint64_t> validate_points(const Points& points) {
  if (const auto& mismatch = points.mismatch()) {
    return fail(Error::invalid_input("inconsistent point dimensions: {} vs {}", mismatch->first,
                                     mismatch->second));
  }
  for (double coordinate : points.coordinates()) {
    if (!std::isfinite(coordinate)) {
      return fail(Error::invalid_input("non-finite coordinate"));
    }
  }
  return points.dimension();
}

// Divides by the largest coordinate difference before squaring, so that large or tiny differences
// neither overflow nor vanish in the squares. Differences 3 and 4 give scale 4, quotients 0.75 and
// 1, sum 1.5625 and root 1.25, hence 4 * 1.25 = 5.
double scaled_distance(const double* x, const double* y, std::uint64_t k) {
  double scale = 0.0;
  for (std::uint64_t l = 0; l < k; ++l) {
    scale = std::fmax(scale, std::fabs(x[l] - y[l]));
  }
  // Equal points stop here; the division below would give 0 / 0, a NaN.
  if (scale == 0.0) {
    return 0.0;
  }
  // Two finite coordinates can differ by more than a double holds, such as 1e308 and -1e308. Going
  // on would divide infinity by infinity.
  if (std::isinf(scale)) {
    return std::numeric_limits<double>::infinity();
  }
  double sum = 0.0;
  for (std::uint64_t l = 0; l < k; ++l) {
    double q = (x[l] - y[l]) / scale;
    sum += q * q;
  }
  // This product can still overflow to infinity, so from_points tests the result as well.
  return scale * std::sqrt(sum);
}

Error non_finite_distance(const Points& points, std::uint64_t j, std::uint64_t i) {
  if (const PointSource* source = points.source()) {
    return Error::invalid_input("{}:{}: non-finite distance to the point on line {}",
                                source->name(), source->line(i), source->line(j));
  }
  return Error::invalid_input("non-finite distance between points {} and {}", j, i);
}

namespace {

// The float square root truncated to an unsigned integer, saturating.
std::uint64_t saturating_floor(double value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value >= 0.0)) {
    return 0;
  }
  // The limit is 2^64; converting a double that large to a 64-bit integer is undefined, so it is
  // caught before the cast.
  if (value >= 18446744073709551616.0) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Solves n(n-1)/2 = length for n by the quadratic formula, then tests the guess exactly. Length 3
// gives sqrt(25) = 5 and n = 3, which fits; length 4 gives 5.74, cut to 5, and again n = 3, whose
// 3 pairs are not 4, so it is refused.
Result<std::uint64_t> condensed_vertex_count(std::uint64_t length) {
  const std::uint64_t c = saturating_floor(std::sqrt(8.0 * static_cast<double>(length) + 1.0));
  const std::uint64_t n = c / 2 + (c & 1);  // (c + 1) / 2 without overflow
  // For the longest lengths n(n-1) passes 2^64 before it is halved, hence the 128-bit product.
  if (static_cast<unsigned __int128>(n) * (n - 1) / 2 != length) {
    return fail(Error::invalid_input("condensed length {} is not n(n-1)/2 for any n", length));
  }
  return n;
}

}  // namespace construction

Result<DistanceMatrix> DistanceMatrix::from_condensed(std::vector<double> values) {
  const std::uint64_t length = values.size();
  auto n = construction::condensed_vertex_count(length);
  if (!n) {
    return fail(n.error());
  }
  for (std::uint64_t k = 0; k < length; ++k) {
    double value = values[k];
    if (std::isnan(value)) {
      return fail(Error::invalid_distance("NaN at condensed index {}", k));
    }
    if (value < 0.0) {
      return fail(Error::invalid_distance("negative entry {} at condensed index {}", Shown{value}, k));
    }
    // True for -0.0 as well, which is overwritten with +0.0. Positive infinity passes these tests
    // and is kept.
    if (value == 0.0) {
      values[k] = 0.0;
    }
  }
  DistanceMatrix matrix;
  matrix.values = std::move(values);
  matrix.n = *n;
  return matrix;
}

Result<DistanceMatrix> DistanceMatrix::from_points(const Points& points) {
  auto dimension = construction::validate_points(points);
  if (!dimension) {
    return fail(dimension.error());
  }
  const std::uint64_t n = points.size();
  // For n = 0 the factor n - 1 would wrap, so it is replaced by 0 and no pairs result.
  const std::uint64_t pairs =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * (n == 0 ? 0 : n - 1) / 2);
  if (auto checked = core::memory::check_allocation(pairs, sizeof(double), "distance matrix");
      !checked) {
    return fail(checked.error());
  }
  DistanceMatrix matrix;
  matrix.n = n;
  matrix.values.reserve(pairs);
  for (std::uint64_t i = 1; i < n; ++i) {
    if (auto stopped = core::cancel::check(); !stopped) {
      return fail(std::move(stopped.error()));
    }
    // Appending j in ascending order puts d(i, j) at i(i-1)/2 + j, the place CondensedLayout
    // reads.
    for (std::uint64_t j = 0; j < i; ++j) {
      const double d = construction::scaled_distance(points[i], points[j], *dimension);
      if (!std::isfinite(d)) {
        return fail(construction::non_finite_distance(points, j, i));
      }
      matrix.values.push_back(d);
    }
  }
  return matrix;
}

Result<DistanceMatrix> DistanceMatrix::to_square(core::pool::WorkerPool* pool) const {
  if (auto checked = core::memory::check_allocation(n, n * sizeof(double), "square distance matrix");
      !checked) {
    return fail(checked.error());
  }
  DistanceMatrix copy;
  copy.n = n;
  copy.square = true;
  // The diagonal keeps this zero, as the tiles write only pairs with j < i.
  copy.values.assign(n * n, 0.0);
  // A tile of rows at a time, its columns a tile at a time: the mirrored
  // writes of a tile then fall in a few lines of the cache, where those of
  // whole rows would each touch a line of their own.
  constexpr std::uint64_t tile = 64;
  // A pair is written by the tile that holds its larger index i, at (i, j) and (j, i). No two
  // tiles write the same entry, so the pool may run them at once.
  auto copy_tile = [&](std::uint64_t t) {
    const std::uint64_t first = std::max<std::uint64_t>(t * tile, 1);
    const std::uint64_t last = std::min(n, (t + 1) * tile);
    double* out = copy.values.data();
    for (std::uint64_t column = 0; column < last; column += tile) {
      for (std::uint64_t i = first; i < last; ++i) {
        const double* distances = row(i);
        // Stops at the diagonal within the column tile; where column is already past i, the inner
        // loop does not run.
        const std::uint64_t end = std::min(i, column + tile);
        for (std::uint64_t j = column; j < end; ++j) {
          out[i * n + j] = distances[j];
          out[j * n + i] = distances[j];
        }
      }
    }
  };
  // Rounds up: n = 130 gives 3 tiles, the last with rows 128 and 129.
  const std::uint64_t tiles = (n + tile - 1) / tile;
  return core::stop::guard([&]() -> Result<DistanceMatrix> {
    if (pool != nullptr) {
      pool->for_each_task(tiles, copy_tile);
    } else {
      for (std::uint64_t t = 0; t < tiles; ++t) {
        if (auto stopped = core::cancel::check(); !stopped) {
          return fail(std::move(stopped.error()));
        }
        copy_tile(t);
      }
    }
    // copy is captured by reference, so returning it without the move would duplicate the n x n
    // values.
    return std::move(copy);
  });
}

std::uint64_t DistanceMatrix::count_edges_at(double t) const {
  std::uint64_t count = 0;
  for_each_edge(t, [&](std::uint64_t, std::uint64_t, double) { ++count; });
  return count;
}

// Takes each point's largest distance to another, then the smallest of those. With d(1,0) = 1,
// d(2,0) = 2 and d(2,1) = 3 the eccentricities are 2, 3 and 3, and the radius is 2.
double DistanceMatrix::enclosing_radius() const {
  if (n < 2) {
    return 0.0;
  }
  std::vector<double> eccentricity(n, 0.0);
  for (std::uint64_t i = 1; i < n; ++i) {
    core::cancel::poll();
    const double* distances = row(i);
    for (std::uint64_t j = 0; j < i; ++j) {
      eccentricity[i] = std::fmax(eccentricity[i], distances[j]);
      eccentricity[j] = std::fmax(eccentricity[j], distances[j]);
    }
  }
  double radius = std::numeric_limits<double>::infinity();
  for (double e : eccentricity) {
    radius = std::fmin(radius, e);
  }
  return radius;
}

Result<SparseDistanceMatrix> DistanceMatrix::to_sparse_at(double t) const {
  if (n > SparseDistanceMatrix::max_vertices) {
    return fail(Error::invalid_input("sparse matrix holds at most {} points, got {}",
                                     SparseDistanceMatrix::max_vertices, n));
  }
  // The edge walks poll the call's cancellation.
  return core::stop::guard([&]() -> Result<SparseDistanceMatrix> {
    // Two walks with the same t: the first counts each vertex's neighbours, the second fills the
    // rows. The second uses cursor as write positions, so with_rows has to leave each row's start
    // in it.
    std::vector<std::uint64_t> cursor(n, 0);
    for_each_edge(t, [&](std::uint64_t i, std::uint64_t j, double) {
      ++cursor[i];
      ++cursor[j];
    });
    auto rows = SparseDistanceMatrix::with_rows(cursor);
    if (!rows) {
      return fail(rows.error());
    }
    SparseDistanceMatrix& matrix = *rows;
    double largest = 0.0;
    // A vertex's lower neighbours are written during its own row, ascending,
    // and its higher neighbours afterwards in row order: every row comes out
    // sorted.
    for_each_edge(t, [&](std::uint64_t i, std::uint64_t j, double d) {
      matrix.neighbors[cursor[i]] = static_cast<std::uint32_t>(j);
      matrix.distances[cursor[i]++] = d;
      matrix.neighbors[cursor[j]] = static_cast<std::uint32_t>(i);
      matrix.distances[cursor[j]++] = d;
      largest = std::fmax(largest, d);
    });
    matrix.max_distance = largest;
    return std::move(*rows);
  });
}

}  // namespace kyven::distances
