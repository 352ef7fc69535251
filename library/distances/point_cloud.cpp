#include "distances/point_cloud.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>


#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/phase.hpp"
#include "core/stop.hpp"

namespace kyven::distances {

using core::float_text::Shown;

const char* debug_name(PointCloudStrategy strategy) {
  switch (strategy) {
    case PointCloudStrategy::Auto:
      return "Auto";
    case PointCloudStrategy::KdTree:
      return "KdTree";
    case PointCloudStrategy::Exhaustive:
      return "Exhaustive";
  }
  return "";
}

namespace {

// Coordinates past which the tree stops pruning well enough to beat testing
// every pair.
constexpr std::uint64_t kd_dimension_limit = 13;

// A kept pair lives in its row (whose growth may leave as much room again
// unused) and then in both rows of the sparse matrix.
constexpr std::uint64_t bytes_per_pair =
    2 * sizeof(std::pair<std::uint64_t, double>) + 2 * (sizeof(std::uint32_t) + sizeof(double));

// The edge rule of the matrices: a pair whose distance overflowed is never an
// edge.
bool within(double d, double threshold) { return d <= edge_bound(threshold); }

// Keeps (j, d) in the row when it is an edge. An overflowed distance is more
// than the largest float, so beyond every finite threshold; only an infinite
// one would take the pair in, and then the row remembers it for refusal.
void keep(ThresholdRow& row, std::uint64_t j, double d, double threshold) {
  if (within(d, threshold)) {
    row.neighbors.emplace_back(j, d);
  } else if (std::isinf(d) && std::isinf(threshold) && (!row.overflow || j < *row.overflow)) {
    row.overflow = j;
  }
}

// Points without coordinates all sit at the origin of every axis.
double coordinate(const Points& points, std::uint64_t point, std::uint64_t axis) {
  return axis < points.dimension() ? points[point][axis] : 0.0;
}

double distance(const Points& points, std::uint64_t i, std::uint64_t j, std::uint64_t dimension) {
  return construction::scaled_distance(points[i], points[j], dimension);
}

// The axis of largest spread over the slice; the lower coordinate on ties.
// Extremes are taken in the total order so that -0.0 and +0.0 give a spread
// of +0.0 whichever comes first.
std::uint64_t split_axis(const Points& points, std::uint64_t dimension,
                         std::span<const std::uint64_t> indices) {
  std::uint64_t axis = 0;
  double best = 0.0;
  for (std::uint64_t k = 0; k < dimension; ++k) {
    double lowest = points[indices.front()][k];
    double highest = lowest;
    for (std::uint64_t index : indices) {
      double value = points[index][k];
      if (core::order::total_less(value, lowest)) {
        lowest = value;
      }
      if (core::order::total_less(highest, value)) {
        highest = value;
      }
    }
    double spread = highest - lowest;
    if (k == 0 || core::order::total_less(best, spread)) {
      best = spread;
      axis = k;
    }
  }
  return axis;
}

}  // namespace

std::optional<std::uint64_t> KdTree::build_node(const Points& points, std::uint64_t dimension,
                                                 std::span<std::uint64_t> indices,
                                                 std::vector<KdNode>& nodes) {
  if (indices.empty()) {
    return std::nullopt;
  }
  // Splitting at the median of a total order with the point index as the last
  // key halves every slice, so the recursion is only log2(n) deep even when
  // every point is the same.
  const std::uint64_t axis = dimension == 0 ? 0 : split_axis(points, dimension, indices);
  auto before = [&](std::uint64_t a, std::uint64_t b) {
    if (dimension != 0) {
      int order = core::order::total_compare(points[a][axis], points[b][axis]);
      if (order != 0) {
        return order < 0;
      }
    }
    return a < b;
  };
  const std::size_t middle = indices.size() / 2;
  std::nth_element(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(middle),
                   indices.end(), before);
  const std::uint64_t point = indices[middle];
  auto left = build_node(points, dimension, indices.first(middle), nodes);
  auto right = build_node(points, dimension, indices.subspan(middle + 1), nodes);
  nodes.push_back(KdNode{left, right, point, axis});
  return nodes.size() - 1;
}

void KdTree::query_lower(std::optional<std::uint64_t> start, const Points& points, std::uint64_t i,
                         double threshold, ThresholdRow& row) const {
  if (!start) {
    return;
  }
  const std::uint64_t dimension = points.dimension();
  // An explicit stack instead of recursion: a tree handed in from outside
  // need not be balanced, and a degenerate chain must not exhaust the
  // thread's stack. Which nodes are visited does not depend on the order of
  // the visits, and the caller sorts the row.
  std::vector<std::uint64_t> pending;
  pending.reserve(64);
  pending.push_back(*start);
  while (!pending.empty()) {
    const KdNode& node = nodes[pending.back()];
    pending.pop_back();
    const double h = coordinate(points, i, node.axis);
    const double g = coordinate(points, node.point, node.axis);
    const bool lower = core::order::total_less(h, g);
    const std::optional<std::uint64_t> near = lower ? node.left : node.right;
    const std::optional<std::uint64_t> far = lower ? node.right : node.left;
    if (node.point < i) {
      ++row.evaluations;
      keep(row, node.point, distance(points, i, node.point, dimension), threshold);
    }
    // Every point beyond the split plane is at least |h - g| away on this
    // axis, and the scaled distance is never below any coordinate
    // difference, so pruning here loses no pair.
    if (far && threshold >= std::fabs(h - g)) {
      pending.push_back(*far);
    }
    if (near) {
      pending.push_back(*near);
    }
  }
}

namespace point_cloud {

Result<std::vector<ThresholdRow>> collect_threshold_rows(std::uint64_t n,
                                                         core::pool::CallPool& pool,
                                                         const RowFunction& row) {
  if (auto checked = core::memory::check_allocation(n, sizeof(ThresholdRow), "threshold rows");
      !checked) {
    return fail(checked.error());
  }
  std::vector<ThresholdRow> rows(n);
  // The kept pairs are bounded by memory, not by n: an infinite threshold on
  // a large cloud asks for n(n-1)/2 of them. Whether the total exceeds the
  // machine does not depend on which rows happen to be finished, so the
  // outcome is the same at every thread count.
  const std::uint64_t memory = core::memory::available_bytes();
  const std::uint64_t pair_budget = memory / bytes_per_pair;
  std::atomic<std::uint64_t> pairs{0};
  std::atomic<bool> exhausted{false};
  auto compute = [&](std::uint64_t i) {
    if (exhausted.load(std::memory_order_relaxed)) {
      return;
    }
    if (i % 64 == 0) {
      core::cancel::poll();
    }
    rows[i] = row(i);
    std::uint64_t kept = rows[i].neighbors.size();
    if (pairs.fetch_add(kept, std::memory_order_relaxed) + kept > pair_budget) {
      exhausted.store(true, std::memory_order_relaxed);
    }
  };
  try {
    if (pool.threads() < 2 || n < 2) {
      for (std::uint64_t i = 0; i < n; ++i) {
        compute(i);
      }
    } else {
      auto workers = pool.get();
      if (!workers) {
        return fail(workers.error());
      }
      (*workers)->for_each_index(n, compute);
    }
  } catch (core::stop::Stopped& stopped) {
    return fail(std::move(stopped.error));
  }
  if (exhausted.load()) {
    return fail(Error::invalid_input(
        "point-cloud graph needs more than the {} bytes of memory available", memory));
  }
  return rows;
}

Result<std::vector<ThresholdRow>> threshold_rows_exhaustive(const Points& points,
                                                            core::pool::CallPool& pool,
                                                            double threshold) {
  const std::uint64_t dimension = points.dimension();
  return collect_threshold_rows(points.size(), pool, [&](std::uint64_t i) {
    ThresholdRow row;
    row.evaluations = i;
    for (std::uint64_t j = 0; j < i; ++j) {
      keep(row, j, distance(points, i, j, dimension), threshold);
    }
    return row;
  });
}

Result<std::vector<ThresholdRow>> threshold_rows_kd(const Points& points,
                                                    core::pool::CallPool& pool, double threshold,
                                                    const KdTree& tree) {
  return collect_threshold_rows(points.size(), pool, [&](std::uint64_t i) {
    ThresholdRow row;
    tree.query_lower(tree.root, points, i, threshold, row);
    std::sort(row.neighbors.begin(), row.neighbors.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return row;
  });
}

}  // namespace point_cloud

namespace {

PointCloudStrategy resolve(PointCloudStrategy requested, std::uint64_t dimension, double threshold) {
  if (requested != PointCloudStrategy::Auto) {
    return requested;
  }
  return dimension < kd_dimension_limit && std::isfinite(threshold) ? PointCloudStrategy::KdTree
                                                                    : PointCloudStrategy::Exhaustive;
}

Result<KdTree> build_tree(const Points& points, std::uint64_t dimension) {
  const std::uint64_t n = points.size();
  if (auto checked = core::memory::check_allocation(n, sizeof(KdNode) + sizeof(std::uint64_t),
                                                      "k-d tree");
      !checked) {
    return fail(checked.error());
  }
  std::vector<std::uint64_t> indices(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    indices[i] = i;
  }
  KdTree tree;
  tree.nodes.reserve(n);
  tree.root = KdTree::build_node(points, dimension, indices, tree.nodes);
  return tree;
}

}  // namespace

Result<PointCloudGraph> PointCloudGraph::build(const Points& points,
                                               const PointCloudOptions& options) {
  core::pool::CallPool pool(options.threads);
  return build(points, options.threshold, options.strategy, pool);
}

Result<PointCloudGraph> PointCloudGraph::build(const Points& points, double threshold,
                                               PointCloudStrategy requested,
                                               core::pool::CallPool& pool) {
  auto dimension = construction::validate_points(points);
  if (!dimension) {
    return fail(dimension.error());
  }
  if (!(threshold >= 0.0)) {
    return fail(Error::invalid_input("threshold must be non-negative, got {}", Shown{threshold}));
  }
  const std::uint64_t n = points.size();
  if (n > SparseDistanceMatrix::max_vertices) {
    return fail(Error::invalid_input("sparse matrix holds at most {} points, got {}",
                                     SparseDistanceMatrix::max_vertices, n));
  }
  // Under an infinite threshold every pair is an edge: a cloud whose pairs
  // cannot be held is refused before the first distance, not once the rows
  // found so far have filled the memory.
  if (threshold == std::numeric_limits<double>::infinity()) {
    // n is at most the graph's vertex limit, so the count fits.
    const std::uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    if (auto room = core::memory::check_allocation(pairs, bytes_per_pair, "point-cloud graph");
        !room) {
      return fail(room.error());
    }
  }
  const PointCloudStrategy strategy = resolve(requested, *dimension, threshold);

  core::phase::Timer finding("graph rows");
  Result<std::vector<ThresholdRow>> rows;
  // Without coordinates every point coincides and a tree has nothing to
  // split on.
  if (strategy == PointCloudStrategy::Exhaustive || *dimension == 0) {
    rows = point_cloud::threshold_rows_exhaustive(points, pool, threshold);
  } else {
    auto tree = build_tree(points, *dimension);
    if (!tree) {
      return fail(tree.error());
    }
    rows = point_cloud::threshold_rows_kd(points, pool, threshold, *tree);
  }
  if (!rows) {
    return fail(rows.error());
  }

  for (std::uint64_t i = 0; i < n; ++i) {
    if (const auto j = (*rows)[i].overflow) {
      return fail(construction::non_finite_distance(points, *j, i));
    }
  }

  finding.stop();
  core::phase::Timer storing("graph matrix");
  std::uint64_t evaluations = 0;
  std::vector<std::vector<std::pair<std::uint64_t, double>>> lower(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    evaluations = core::checked::saturating_add(evaluations, (*rows)[i].evaluations);
    lower[i] = std::move((*rows)[i].neighbors);
  }
  rows->clear();
  rows->shrink_to_fit();
  auto matrix = SparseDistanceMatrix::from_lower_rows(lower);
  if (!matrix) {
    return fail(matrix.error());
  }

  PointCloudGraph graph;
  graph.edge_count = matrix->edge_count();
  graph.matrix = std::move(*matrix);
  graph.point_count = n;
  graph.dimension = *dimension;
  graph.distance_evaluations = evaluations;
  graph.strategy = strategy;
  return graph;
}

}  // namespace kyven::distances
