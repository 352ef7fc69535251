#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "coverage/model.hpp"
#include "kinetic/model.hpp"

// Coverage bound to the plane: the sensors' positions in every state, and
// the check that they make the stated graphs and stand inside a simple fence
// polygon, so that a certificate about the graphs holds for the plane. Every
// decision is exact: a float is the dyadic rational it denotes, and a float
// computation decides a sign only when its result stands clear of its
// rounding (kinetic::arithmetic::float_filter_margin); the rest is decided in
// rationals. Every refusal is InvalidInput "coverage geometry: {}".
namespace kyven::coverage::geometry {

using kinetic::Exact;

// A sensor's position; both coordinates finite.
struct PlanarPoint {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const PlanarPoint&, const PlanarPoint&) = default;
};

// The rationals a PlanarPoint denotes.
struct ExactPoint {
  Exact x;
  Exact y;

  static ExactPoint of(PlanarPoint point);

  friend bool operator==(const ExactPoint&, const ExactPoint&) = default;
};

// The size limits of a geometry; every caller fills them with these values.
struct GeometryLimits {
  std::uint64_t max_states = 4096;
  std::uint64_t max_vertices = 1000000;
  // Points over all states together.
  std::uint64_t max_points = 10000000;
  // n × (n − 1) / 2 of one state of n points.
  std::uint64_t max_pairs = 100000000;

  friend bool operator==(const GeometryLimits&, const GeometryLimits&) = default;
};

// One list of points per state of an instance, in its state order;
// point k of a state is sensor k.
struct CoverageGeometry {
  std::vector<std::vector<PlanarPoint>> states;

  // The instance is finite, the sizes within the limits, and every
  // state's points make exactly its graph (validate_state_geometry).
  static Result<void> verify(const CoverageGeometry& geometry,
                             const CoverageSpecification& instance,
                             const GeometryLimits& limits);

  friend bool operator==(const CoverageGeometry&, const CoverageGeometry&) = default;
};

// One state, in this order: one point per vertex, all finite; the fence's
// points (canonical order) a polygon of three or more distinct corners and
// nonzero area, that meets itself only where neighbouring edges share a
// corner; every point inside it or on it; at most max_pairs vertex pairs;
// and edges exactly the pairs within the broadcast radius, ascending.
Result<void> validate_state_geometry(const CoverageSpecification& instance,
                                     std::span<const CoverageEdge> edges,
                                     std::span<const PlanarPoint> points,
                                     std::uint64_t max_pairs);

// (b − a) × (c − a): positive for a left turn, zero when collinear.
Exact orientation(const ExactPoint& a, const ExactPoint& b, const ExactPoint& c);

// q is collinear with a and b and in their closed bounding box.
bool on_segment(const ExactPoint& q, const ExactPoint& a, const ExactPoint& b);

// The sign of orientation(a, b, c) of the points' exact values, by floats
// where they decide it.
int orientation_sign(PlanarPoint a, PlanarPoint b, PlanarPoint c);

// on_segment of the points' exact values.
bool on_segment(PlanarPoint q, PlanarPoint a, PlanarPoint b);

// InvalidInput "coverage geometry: {message}".
Error geometry_error(std::string_view message);

}  // namespace kyven::coverage::geometry
