#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "atlas/model.hpp"
#include "distances/points.hpp"

// The atlas of a Euclidean point cloud at a fixed threshold, with a
// conservative displacement radius: moving every point by less than the
// radius changes each pairwise distance by less than half the smallest gap
// between two distances and less than the smallest gap to the threshold, so
// the graph atlas inside stays valid and the diagram at the moved points is
// read off it without a reduction.
namespace kyven::pipeline {
class Run;
}  // namespace kyven::pipeline

namespace kyven::atlas {

struct CoordinateDerivative {
  std::uint64_t point = 0;
  std::uint64_t coordinate = 0;
  double derivative = 0.0;

  friend bool operator==(const CoordinateDerivative&, const CoordinateDerivative&) = default;
};

// The gradient of one endpoint value: the edge it follows and the partial
// derivatives by point coordinate.
using PointGradient = std::pair<EdgeKey, std::vector<CoordinateDerivative>>;

struct PointClassSensitivity {
  LineageId lineage;
  std::optional<PointGradient> birth;
  std::optional<PointGradient> death;

  friend bool operator==(const PointClassSensitivity&, const PointClassSensitivity&) = default;
};

struct PointAtlasUpdate;

struct PointPersistenceAtlas {
  // The atlas of the neighbourhood graph of points at threshold, with the run
  // parameters it was built with.
  PersistenceAtlas atlas;
  // The points the atlas was compiled at; every displacement is measured
  // from them.
  distances::Points points;
  // Finite, not below zero.
  double threshold = 0.0;
  // Not below zero, possibly +infinity.
  double coordinate_radius = 0.0;
  // The pairs beyond the threshold whose distance is at most near_bound:
  // the only ones a move of every point by less than the radius could bring
  // within the threshold, rounding's margin included (near_bound is
  // point::near_bound of the radius). Evaluation measures these and the
  // listed edges alone.
  std::vector<EdgeKey> near_pairs;
  double near_bound = 0.0;

  // The parameters must carry a finite non-negative threshold. The
  // neighbourhood graph and the atlas are built on the caller's run.
  static Result<PointPersistenceAtlas> build(pipeline::Run& run,
                                             std::span<const distances::Point> rows);
  // The same as a call of its own.
  static Result<PointPersistenceAtlas> build(std::span<const distances::Point> rows,
                                             const RipsParameters& parameters);

  // The evaluation at moved points of the same count and dimension, each
  // moved by less than the radius.
  Result<AtlasEvaluation> evaluate(std::span<const distances::Point> rows) const;
  // What evaluate gives before the inner atlas's fixed parts are copied in
  // (PersistenceAtlas::values_at, previous lending identities as there):
  // the same refusals in the same order.
  Result<AtlasValues> values_at(std::span<const distances::Point> rows,
                                const AtlasValues* previous = nullptr) const;

  // values_at (previous lending identities as there), or on any of its
  // refusals a new atlas compiled at the points and its values there. This
  // atlas is never changed.
  Result<PointAtlasUpdate> update(std::span<const distances::Point> rows,
                                  const AtlasValues* previous = nullptr) const;

  // The point-coordinate gradients of every class space's endpoints.
  std::vector<PointClassSensitivity> sensitivities() const;
};

struct PointAtlasUpdate {
  // The atlas compiled at the points; absent when the old one was reused.
  std::optional<PointPersistenceAtlas> compiled;
  // The points' values read off the atlas in force (values_at).
  AtlasValues values;

  bool recomputed() const { return compiled.has_value(); }
  // The atlas in force after the update: the compiled one, else held, the
  // atlas the update was made from.
  const PointPersistenceAtlas& in_force(const PointPersistenceAtlas& held) const {
    return compiled ? *compiled : held;
  }
};

namespace point {

// The distance beyond which no pair comes within the threshold t when every
// point moves by at most displacement: t + 2 displacement, widened by a
// relative margin far above the rounding of any distance or displacement
// (and by a tiny absolute one for subnormal values). +infinity when the
// displacement is.
double near_bound(double t, double displacement);

// The Euclidean norm of a - b (over their common length) in one pass with
// running rescaling: +infinity when a component is infinite, 0 when all are
// zero.
double rescaled_norm(std::span<const double> a, std::span<const double> b);

// The coordinate radius of a cloud from its pairwise distances (condensed
// order) at threshold t: min(g_d / 4, g_t / 2), g_d the smallest gap between
// two distances (0 when two are equal), g_t the smallest gap between a
// distance and t; NaNs ignored, a NaN result 0.
double coordinate_radius(std::span<const double> distances, double t);

// The gradient of an Edge endpoint (u, v): for each coordinate k with
// e = (x_u[k] - x_v[k]) / |x_u - x_v| nonzero, (u, k, e) then (v, k, -e).
// None for Tied or Essential endpoints, or when the points coincide or their
// distance is infinite.
std::optional<PointGradient> point_gradient(const distances::Points& points,
                                            const EndpointSensitivity& endpoint);

}  // namespace point

}  // namespace kyven::atlas
