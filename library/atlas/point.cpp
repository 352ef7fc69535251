#include "atlas/point.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "atlas/persistence.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::atlas {

namespace {

constexpr double point_atlas_infinity = std::numeric_limits<double>::infinity();

// The rows as one cloud; rows of different lengths leave the mismatch for the
// cloud's own checks to report.
distances::Points point_atlas_cloud(std::span<const distances::Point> rows) {
  distances::Points cloud;
  for (const distances::Point& row : rows) {
    cloud.push_back(row);
  }
  return cloud;
}

// The same graph read off the cloud's full distance matrix.
Result<distances::SparseDistanceMatrix> point_atlas_graph_by_matrix(const PersistenceAtlas& atlas,
                                                                    const distances::Points& cloud,
                                                                    double threshold) {
  auto matrix = distances::DistanceMatrix::from_points(cloud);
  if (!matrix) {
    return fail(std::move(matrix.error()));
  }
  if (auto room = core::memory::check_allocation(atlas.edges.size(), sizeof(distances::Triplet),
                                                 "point atlas edges");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(atlas.edges.size());
  for (const EdgeKey& edge : atlas.edges) {
    // Listed edges name points of the compiled cloud, whose count is checked.
    triplets.push_back({edge.u, edge.v, matrix->get(edge.u, edge.v)});
  }
  // Every pair within the threshold; a listed one comes twice with the same
  // distance, and the graph builder merges equal repeats. The walk polls the
  // call's cancellation every row.
  matrix->for_each_edge(threshold, [&](std::uint64_t i, std::uint64_t j, double d) {
    core::memory::make_room(triplets, 1, "point atlas edges");
    triplets.push_back({j, i, d});
  });
  return distances::SparseDistanceMatrix::from_triplets(cloud.size(), triplets);
}

// Whether no two points of the cloud can be farther apart than a float
// holds: every coordinate within B, so every distance within 2 B sqrt(k),
// kept far below the largest float.
bool distances_bounded(const distances::Points& cloud) {
  double largest = 0.0;
  for (std::uint64_t i = 0; i < cloud.size(); ++i) {
    for (std::uint64_t k = 0; k < cloud.dimension(); ++k) {
      largest = std::max(largest, std::fabs(cloud[i][k]));
    }
  }
  return 2.0 * largest * std::sqrt(static_cast<double>(cloud.dimension())) < 1e300;
}

// The graph of the moved points that the inner atlas evaluates: every listed
// edge at its new distance and every other pair that moved within the
// threshold. Such a pair changes the edge set, so the inner atlas reports it
// instead of silently reading a diagram that misses an edge. The pairs within
// the threshold come from a neighbour search; only a cloud whose distances
// might overflow is read through its full matrix, which refuses the first
// pair that does.
// The same graph from the listed edges and the pairs near the threshold
// alone, for moves by at most `displacement` that those pairs cover: no
// other pair can come within the threshold.
Result<distances::SparseDistanceMatrix> point_atlas_graph_near(const PointPersistenceAtlas& atlas,
                                                               const distances::Points& cloud) {
  const std::vector<EdgeKey>& listed = atlas.atlas.edges;
  const std::uint64_t most = core::checked::saturating_add(listed.size(), atlas.near_pairs.size());
  if (auto room = core::memory::check_allocation(most, sizeof(distances::Triplet),
                                                 "point atlas edges");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(most);
  const std::uint64_t dimension = cloud.dimension();
  // The point of larger index first, as the matrix computes a distance.
  const auto distance = [&](const EdgeKey& edge) {
    return distances::construction::scaled_distance(cloud[edge.v], cloud[edge.u], dimension);
  };
  for (std::uint64_t k = 0; k < listed.size(); ++k) {
    if (k % 4096 == 0) {
      core::cancel::poll();
    }
    // Listed edges name points of the compiled cloud, whose count is checked.
    triplets.push_back({listed[k].u, listed[k].v, distance(listed[k])});
  }
  const double bound = distances::edge_bound(atlas.threshold);
  for (std::uint64_t k = 0; k < atlas.near_pairs.size(); ++k) {
    if (k % 4096 == 0) {
      core::cancel::poll();
    }
    const EdgeKey& pair = atlas.near_pairs[k];
    if (const double d = distance(pair); d <= bound) {
      triplets.push_back({pair.u, pair.v, d});
    }
  }
  return distances::SparseDistanceMatrix::from_triplets(cloud.size(), triplets);
}

Result<distances::SparseDistanceMatrix> point_atlas_graph(const PersistenceAtlas& atlas,
                                                          const distances::Points& cloud,
                                                          double threshold) {
  if (!distances_bounded(cloud)) {
    return point_atlas_graph_by_matrix(atlas, cloud, threshold);
  }
  auto near = distances::PointCloudGraph::build(
      cloud, distances::PointCloudOptions{threshold, 1, distances::PointCloudStrategy::Auto});
  if (!near) {
    return fail(std::move(near.error()));
  }
  const std::uint64_t listed = atlas.edges.size();
  if (auto room = core::memory::check_allocation(
          core::checked::saturating_add(listed, near->matrix.edge_count()),
          sizeof(distances::Triplet), "point atlas edges");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(listed + near->matrix.edge_count());
  const std::uint64_t dimension = cloud.dimension();
  for (std::uint64_t k = 0; k < listed; ++k) {
    if (k % 4096 == 0) {
      core::cancel::poll();
    }
    // Listed edges name points of the compiled cloud, whose count is
    // checked; the point of larger index first, as the matrix computes it.
    const EdgeKey& edge = atlas.edges[k];
    triplets.push_back({edge.u, edge.v,
                        distances::construction::scaled_distance(cloud[edge.v], cloud[edge.u],
                                                                 dimension)});
  }
  // A listed pair comes twice with the same distance, and the graph builder
  // merges equal repeats.
  near->matrix.for_each_triplet([&](const distances::Triplet& edge) {
    triplets.push_back(edge);
    return true;
  });
  return distances::SparseDistanceMatrix::from_triplets(cloud.size(), triplets);
}

Result<PointPersistenceAtlas> point_atlas_build(pipeline::Run& run,
                                                std::span<const distances::Point> rows) {
  const RipsParameters& parameters = run.parameters();
  if (!parameters.threshold) {
    return fail(Error::invalid_input("a point persistence atlas requires an explicit threshold"));
  }
  const double t = *parameters.threshold;
  if (!std::isfinite(t) || t < 0.0) {
    return fail(
        Error::invalid_input("a point persistence atlas requires a finite non-negative threshold"));
  }
  distances::Points cloud = point_atlas_cloud(rows);
  auto graph = pipeline::neighbourhood_graph(run, cloud);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto atlas = persistence::build(run, graph->matrix);
  if (!atlas) {
    return fail(std::move(atlas.error()));
  }
  auto matrix = distances::DistanceMatrix::from_points(cloud);
  if (!matrix) {
    return fail(std::move(matrix.error()));
  }
  if (auto room =
          core::memory::check_allocation(matrix->values.size(), sizeof(double), "point atlas radius");
      !room) {
    return fail(std::move(room.error()));
  }
  PointPersistenceAtlas built;
  built.coordinate_radius = point::coordinate_radius(matrix->values, t);
  built.near_bound = point::near_bound(t, built.coordinate_radius);
  if (std::isfinite(built.near_bound)) {
    const double inside = distances::edge_bound(t);
    matrix->for_each_edge(built.near_bound, [&](std::uint64_t i, std::uint64_t j, double d) {
      if (!(d <= inside)) {
        core::memory::make_room(built.near_pairs, 1, "point atlas near pairs");
        built.near_pairs.push_back({j, i});
      }
    });
  }
  built.atlas = std::move(*atlas);
  built.points = std::move(cloud);
  built.threshold = t;
  return built;
}

}  // namespace

namespace point {

double near_bound(double t, double displacement) {
  return (t + 2.0 * displacement) * (1.0 + 1e-6) + 1e-300;
}

double rescaled_norm(std::span<const double> a, std::span<const double> b) {
  const std::size_t k = std::min(a.size(), b.size());
  double scale = 0.0;
  double sum = 1.0;
  for (std::size_t c = 0; c < k; ++c) {
    const double d = a[c] - b[c];
    if (d == 0.0) {
      continue;
    }
    const double magnitude = std::fabs(d);
    if (std::isinf(magnitude)) {
      return point_atlas_infinity;
    }
    if (magnitude > scale) {
      const double ratio = scale / magnitude;
      sum = sum * ratio * ratio + 1.0;
      scale = magnitude;
    } else {
      const double ratio = magnitude / scale;
      sum += ratio * ratio;
    }
  }
  return scale == 0.0 ? 0.0 : scale * std::sqrt(sum);
}

double coordinate_radius(std::span<const double> distances, double t) {
  // The minimum of two values, a NaN operand ignored.
  const auto least = [](double a, double b) {
    if (std::isnan(a)) {
      return b;
    }
    if (std::isnan(b)) {
      return a;
    }
    return std::min(a, b);
  };
  double gap_t = point_atlas_infinity;
  for (const double d : distances) {
    gap_t = least(gap_t, std::fabs(d - t));
  }
  double gap_d = point_atlas_infinity;
  if (distances.size() >= 2) {
    std::vector<double> sorted(distances.begin(), distances.end());
    std::sort(sorted.begin(), sorted.end(), core::order::total_less);
    for (std::size_t k = 0; k + 1 < sorted.size(); ++k) {
      if (sorted[k] == sorted[k + 1]) {
        return 0.0;
      }
      gap_d = least(gap_d, sorted[k + 1] - sorted[k]);
    }
  }
  const double radius = least(0.25 * gap_d, 0.5 * gap_t);
  return std::isnan(radius) ? 0.0 : radius;
}

std::optional<PointGradient> point_gradient(const distances::Points& points,
                                            const EndpointSensitivity& endpoint) {
  if (endpoint.kind != EndpointSensitivity::Kind::Edge || endpoint.edges.size() != 1) {
    return std::nullopt;
  }
  const EdgeKey edge = endpoint.edges.front();
  if (edge.u >= points.size() || edge.v >= points.size()) {
    return std::nullopt;
  }
  const std::span<const double> xu = points.point(edge.u);
  const std::span<const double> xv = points.point(edge.v);
  const double c = rescaled_norm(xu, xv);
  if (!(c > 0.0) || !std::isfinite(c)) {
    return std::nullopt;
  }
  PointGradient gradient{edge, {}};
  for (std::uint64_t k = 0; k < std::min(xu.size(), xv.size()); ++k) {
    const double e = (xu[k] - xv[k]) / c;
    if (e != 0.0) {
      gradient.second.push_back({edge.u, k, e});
      gradient.second.push_back({edge.v, k, -e});
    }
  }
  return gradient;
}

}  // namespace point

Result<PointPersistenceAtlas> PointPersistenceAtlas::build(pipeline::Run& run,
                                                           std::span<const distances::Point> rows) {
  return core::stop::guard([&] { return point_atlas_build(run, rows); });
}

Result<PointPersistenceAtlas> PointPersistenceAtlas::build(std::span<const distances::Point> rows,
                                                           const RipsParameters& parameters) {
  pipeline::Run run(parameters);
  return build(run, rows);
}

Result<AtlasEvaluation> PointPersistenceAtlas::evaluate(
    std::span<const distances::Point> rows) const {
  auto values = values_at(rows);
  if (!values) {
    return fail(std::move(values.error()));
  }
  return core::stop::guard(
      [&]() -> Result<AtlasEvaluation> { return atlas.evaluation_of(std::move(*values)); });
}

Result<AtlasValues> PointPersistenceAtlas::values_at(std::span<const distances::Point> rows,
                                                     const AtlasValues* previous) const {
  if (rows.size() != points.size()) {
    return fail(Error::invalid_input("point count changed from {} to {}", points.size(),
                                     rows.size()));
  }
  double largest = 0.0;
  bool moved = false;
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    const std::span<const double> stored = points.point(i);
    const distances::Point& row = rows[i];
    if (row.size() != stored.size()) {
      return fail(Error::invalid_input("point {} changed dimension from {} to {}", i,
                                       stored.size(), row.size()));
    }
    if (!std::ranges::all_of(row, [](double x) { return std::isfinite(x); })) {
      return fail(Error::invalid_input("point {} has a non-finite coordinate", i));
    }
    for (std::size_t k = 0; k < row.size() && !moved; ++k) {
      moved = !core::order::same_bits(row[k], stored[k]);
    }
    const double displacement = point::rescaled_norm(stored, row);
    if (displacement > largest) {
      largest = displacement;
    }
  }
  if (moved && !(coordinate_radius != 0.0 && largest < coordinate_radius)) {
    return fail(Error::invalid_input("point displacement {} reaches atlas radius {}",
                                     core::float_text::Shown{largest},
                                     core::float_text::Shown{coordinate_radius}));
  }
  return core::stop::guard([&]() -> Result<AtlasValues> {
    const distances::Points cloud = point_atlas_cloud(rows);
    // The radius bounds every move: the near pairs cover it unless the
    // radius is unbounded (or was changed after the compile). Only a cloud
    // whose distances might overflow is read through its full matrix,
    // which refuses the first pair that does.
    const bool near = std::isfinite(near_bound) &&
                      point::near_bound(threshold, largest) <= near_bound &&
                      distances_bounded(cloud);
    auto graph = near ? point_atlas_graph_near(*this, cloud)
                      : point_atlas_graph(atlas, cloud, threshold);
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    return atlas.values_at(*graph, previous);
  });
}

Result<PointAtlasUpdate> PointPersistenceAtlas::update(std::span<const distances::Point> rows,
                                                       const AtlasValues* previous) const {
  auto reused = values_at(rows, previous);
  if (reused) {
    return PointAtlasUpdate{std::nullopt, std::move(*reused)};
  }
  // A stop is no reason to compile again.
  if (reused.error() == core::cancel::interrupted()) {
    return fail(std::move(reused.error()));
  }
  RipsParameters parameters = atlas.parameters;
  parameters.threshold = threshold;
  auto compiled = build(rows, parameters);
  if (!compiled) {
    return fail(std::move(compiled.error()));
  }
  auto values = compiled->values_at(rows);
  if (!values) {
    return fail(std::move(values.error()));
  }
  return PointAtlasUpdate{std::move(*compiled), std::move(*values)};
}

std::vector<PointClassSensitivity> PointPersistenceAtlas::sensitivities() const {
  std::vector<PointClassSensitivity> out;
  out.reserve(atlas.space_formulas.size());
  for (const SpaceFormula& formula : atlas.space_formulas) {
    const ClassSensitivity sensitivity = persistence::sensitivity_of(formula);
    out.push_back({sensitivity.lineage, point::point_gradient(points, sensitivity.birth),
                   point::point_gradient(points, sensitivity.death)});
  }
  return out;
}

}  // namespace kyven::atlas
