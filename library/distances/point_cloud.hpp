#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "scalar/model.hpp"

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

  static std::optional<std::uint64_t> build_node(const Points& points, std::uint64_t dimension,
                                                  std::span<std::uint64_t> indices,
                                                  std::vector<KdNode>& nodes);
  void query_lower(std::optional<std::uint64_t> start, const Points& points, std::uint64_t i,
                   double threshold, ThresholdRow& row) const;
};

// The weighted graph of all pairs of points within a threshold, found without
// forming the dense matrix.
struct PointCloudGraph {
  SparseDistanceMatrix matrix;
  std::uint64_t point_count = 0;
  std::uint64_t dimension = 0;
  std::uint64_t distance_evaluations = 0;
  std::uint64_t edge_count = 0;
  PointCloudStrategy strategy = PointCloudStrategy::Exhaustive;

  static Result<PointCloudGraph> build(const Points& points, const PointCloudOptions& options);
};

}  // namespace kyven::distances
