#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"

namespace kyven::distances {

enum class PointCloudStrategy : std::uint8_t { Auto = 0, KdTree = 1, Exhaustive = 2 };

// "Auto", "KdTree", "Exhaustive".
const char* debug_name(PointCloudStrategy strategy);

struct PointCloudOptions {
  double threshold = 0.0;
  std::uint64_t threads = 1;
  PointCloudStrategy strategy = PointCloudStrategy::Auto;
};

// The pairs (j, d), j < i, of one point within the threshold, ascending j.
struct ThresholdRow {
  std::vector<std::pair<std::uint64_t, double>> neighbors;
  std::uint64_t evaluations = 0;
  // Under an infinite threshold, the smallest j whose distance to the point
  // overflowed: that pair would be an edge without a weight.
  std::optional<std::uint64_t> overflow;
};

struct KdNode {
  std::optional<std::uint64_t> left;
  std::optional<std::uint64_t> right;
  std::uint64_t point = 0;
  std::uint64_t axis = 0;
};

// One node per point; children are appended before their parent.
struct KdTree {
  std::optional<std::uint64_t> root;
  std::vector<KdNode> nodes;

  // Builds the subtree of the slice (reordered in place) and returns its root:
  // the median on the axis of largest spread, ordered by coordinate in the
  // total order of floats and then by point index.
  static std::optional<std::uint64_t> build_node(const Points& points, std::uint64_t dimension,
                                                  std::span<std::uint64_t> indices,
                                                  std::vector<KdNode>& nodes);
  // Appends every point j < i within the threshold under start, unsorted,
  // counting one evaluation per visited node with a point below i.
  void query_lower(std::optional<std::uint64_t> start, const Points& points, std::uint64_t i,
                   double threshold, ThresholdRow& row) const;
};

// The weighted graph of all pairs of points within a threshold, found without
// forming the dense matrix. A pair whose distance overflows lies beyond every
// finite threshold and is no edge; under an infinite threshold it would be
// one, and the graph is refused with the first such pair (rows in order, the
// smaller point first), whichever the strategy.
struct PointCloudGraph {
  SparseDistanceMatrix matrix;
  std::uint64_t point_count = 0;
  std::uint64_t dimension = 0;
  std::uint64_t distance_evaluations = 0;
  std::uint64_t edge_count = 0;
  PointCloudStrategy strategy = PointCloudStrategy::Exhaustive;

  // The graph with a pool of options.threads workers for this call alone.
  static Result<PointCloudGraph> build(const Points& points, const PointCloudOptions& options);
  // The graph on the call's pool.
  static Result<PointCloudGraph> build(const Points& points, double threshold,
                                       PointCloudStrategy strategy, core::pool::CallPool& pool);
};

namespace point_cloud {

using RowFunction = std::function<ThresholdRow(std::uint64_t)>;

// Row i of every i < n, kept in index order. With two or more threads and at
// least two points the rows are computed on the call's pool; the result is
// the same at every thread count.
Result<std::vector<ThresholdRow>> collect_threshold_rows(std::uint64_t n,
                                                         core::pool::CallPool& pool,
                                                         const RowFunction& row);

// Every pair tested: row i costs i distance evaluations.
Result<std::vector<ThresholdRow>> threshold_rows_exhaustive(const Points& points,
                                                            core::pool::CallPool& pool,
                                                            double threshold);

// The same rows found through the tree.
Result<std::vector<ThresholdRow>> threshold_rows_kd(const Points& points,
                                                    core::pool::CallPool& pool, double threshold,
                                                    const KdTree& tree);

}  // namespace point_cloud

}  // namespace kyven::distances
