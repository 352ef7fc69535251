#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/geometry/model.hpp"
#include "kinetic/arithmetic.hpp"

namespace kyven::coverage::geometry {

namespace {

using kinetic::arithmetic::exact_value;
using kinetic::arithmetic::float_filter_margin;

// Corners, edges, points or pairs between two polls of the stop request.
constexpr std::uint64_t poll_block = 4096;

// The sign of a float result whose terms sum to magnitude in absolute
// value, when the result stands clear of its rounding; none otherwise, and
// none when anything overflowed.
std::optional<int> filtered_sign(double value, double magnitude) {
  if (!std::isfinite(value) || !std::isfinite(magnitude)) {
    return std::nullopt;
  }
  const double margin = float_filter_margin(magnitude);
  if (value > margin) {
    return 1;
  }
  if (value < -margin) {
    return -1;
  }
  return std::nullopt;
}

// Whether the pair's squared distance is at most radius², in rationals.
bool exactly_within(PlanarPoint p, PlanarPoint q, double radius) {
  const Exact ex = exact_value(p.x) - exact_value(q.x);
  const Exact ey = exact_value(p.y) - exact_value(q.y);
  const Exact r = exact_value(radius);
  return ex * ex + ey * ey <= r * r;
}

// The float squared distances a pair's exact one is surely within or
// beyond radius² from: a float d² stands within 2^-45 of the exact value
// (plus what underflow loses), radius² within 2^-52, so a distance at most
// below or above beyond is decided, and one between them goes to rationals.
// An overflowing radius² decides nothing.
struct Reach {
  double below = -1.0;
  double beyond = std::numeric_limits<double>::infinity();

  explicit Reach(double radius) {
    const double reach = radius * radius;
    if (std::isfinite(reach)) {
      const double margin = float_filter_margin(2 * reach);
      below = reach - margin;
      beyond = reach + margin;
    }
  }
};
// Twice the polygon's signed area is zero, exactly.
bool zero_area(std::span<const PlanarPoint> corners) {
  const std::size_t m = corners.size();
  double sum = 0.0;
  double magnitude = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const PlanarPoint a = corners[i];
    const PlanarPoint b = corners[(i + 1) % m];
    const double left = a.x * b.y;
    const double right = b.x * a.y;
    sum += left - right;
    magnitude += std::abs(left) + std::abs(right);
  }
  // A sum of m terms rounds at most m + 2 times per term's size.
  if (filtered_sign(sum, magnitude * static_cast<double>(m + 1))) {
    return false;
  }
  Exact exact = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (i % poll_block == 0) {
      core::cancel::poll();
    }
    const PlanarPoint a = corners[i];
    const PlanarPoint b = corners[(i + 1) % m];
    exact += exact_value(a.x) * exact_value(b.y) - exact_value(b.x) * exact_value(a.y);
  }
  return sgn(exact) == 0;
}

bool repeats_a_corner(std::span<const PlanarPoint> corners) {
  std::vector<std::uint64_t> order(corners.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  auto below = [&](std::uint64_t a, std::uint64_t b) {
    return corners[a].x < corners[b].x || (corners[a].x == corners[b].x && corners[a].y < corners[b].y);
  };
  std::sort(order.begin(), order.end(), below);
  return std::adjacent_find(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
           return corners[a] == corners[b];
         }) != order.end();
}

// Closed segments p–q and r–s meet.
bool segments_meet(PlanarPoint p, PlanarPoint q, PlanarPoint r, PlanarPoint s) {
  const int o1 = orientation_sign(p, q, r);
  const int o2 = orientation_sign(p, q, s);
  const int o3 = orientation_sign(r, s, p);
  const int o4 = orientation_sign(r, s, q);
  if (o1 * o2 < 0 && o3 * o4 < 0) {
    return true;
  }
  return (o1 == 0 && on_segment(r, p, q)) || (o2 == 0 && on_segment(s, p, q)) ||
         (o3 == 0 && on_segment(p, r, s)) || (o4 == 0 && on_segment(q, r, s));
}

// The fence's edges filed by horizontal band: the bands are cut at every
// distinct corner height, band b holding [heights[b], heights[b + 1]) and
// the last band the top height alone, and an edge is filed in every band
// its closed height range reaches. Two edges can only meet, and a point can
// only lie on an edge or see it cross its horizontal line, within one band;
// so the simplicity and inside tests look at a band's edges only, and a
// fence of short edges costs about its corners, not their square.
class Bands {
 public:
  explicit Bands(std::span<const PlanarPoint> corners) {
    const std::size_t m = corners.size();
    heights_.reserve(m);
    for (const PlanarPoint corner : corners) {
      heights_.push_back(corner.y);
    }
    std::sort(heights_.begin(), heights_.end());
    heights_.erase(std::unique(heights_.begin(), heights_.end()), heights_.end());
    first_.resize(m);
    std::vector<std::uint64_t> counts(heights_.size() + 1, 0);
    std::uint64_t filed = 0;
    for (std::size_t e = 0; e < m; ++e) {
      const auto [low, high] = std::minmax(corners[e].y, corners[(e + 1) % m].y);
      first_[e] = band(low);
      const std::uint64_t last = band(high);
      for (std::uint64_t b = first_[e]; b <= last; ++b) {
        ++counts[b + 1];
      }
      filed += last - first_[e] + 1;
    }
    core::memory::require(filed, sizeof(std::uint64_t), "coverage geometry fence bands");
    std::partial_sum(counts.begin(), counts.end(), counts.begin());
    offsets_ = counts;
    entries_.resize(filed);
    for (std::size_t e = 0; e < m; ++e) {
      const std::uint64_t last = band(std::max(corners[e].y, corners[(e + 1) % m].y));
      for (std::uint64_t b = first_[e]; b <= last; ++b) {
        entries_[counts[b]++] = e;
      }
      if (e % poll_block == 0) {
        core::cancel::poll();
      }
    }
  }

  std::uint64_t count() const { return heights_.size(); }
  // The band of a height within [lowest, highest] corner height.
  std::uint64_t band(double y) const {
    return static_cast<std::uint64_t>(std::upper_bound(heights_.begin(), heights_.end(), y) -
                                      heights_.begin()) -
           1;
  }
  bool reaches(double y) const { return y >= heights_.front() && y <= heights_.back(); }
  std::span<const std::uint64_t> edges(std::uint64_t b) const {
    return std::span(entries_).subspan(offsets_[b], offsets_[b + 1] - offsets_[b]);
  }
  // The lowest band of edge e.
  std::uint64_t first(std::uint64_t e) const { return first_[e]; }

 private:
  std::vector<double> heights_;
  std::vector<std::uint64_t> first_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint64_t> entries_;
};

// Some two edges that do not share a corner as neighbours meet. Each pair is
// tested once, in the band of the higher of their lowest heights, and only
// when their horizontal extents overlap.
bool intersects_itself(std::span<const PlanarPoint> corners, const Bands& bands) {
  const std::uint64_t m = corners.size();
  auto start = [&](std::uint64_t e) { return corners[e]; };
  auto end = [&](std::uint64_t e) { return corners[(e + 1) % m]; };
  auto left = [&](std::uint64_t e) { return std::min(start(e).x, end(e).x); };
  auto right = [&](std::uint64_t e) { return std::max(start(e).x, end(e).x); };
  std::vector<std::uint64_t> band;
  std::uint64_t tests = 0;
  for (std::uint64_t b = 0; b < bands.count(); ++b) {
    const auto filed = bands.edges(b);
    band.assign(filed.begin(), filed.end());
    std::sort(band.begin(), band.end(), [&](std::uint64_t e, std::uint64_t f) {
      return left(e) < left(f) || (left(e) == left(f) && e < f);
    });
    for (std::size_t p = 0; p < band.size(); ++p) {
      const std::uint64_t e = band[p];
      for (std::size_t q = p + 1; q < band.size() && left(band[q]) <= right(e); ++q) {
        if (++tests % poll_block == 0) {
          core::cancel::poll();
        }
        const std::uint64_t i = std::min(e, band[q]);
        const std::uint64_t j = std::max(e, band[q]);
        if (j == i + 1 || (i == 0 && j == m - 1) ||
            std::max(bands.first(i), bands.first(j)) != b) {
          continue;
        }
        if (segments_meet(start(i), end(i), start(j), end(j))) {
          return true;
        }
      }
    }
  }
  return false;
}

// The point lies on the closed polygon or inside it by the even-odd rule
// with a rightward ray, a corner on the ray's line counting as below it.
bool inside(PlanarPoint point, std::span<const PlanarPoint> corners, const Bands& bands) {
  if (!bands.reaches(point.y)) {
    return false;
  }
  const std::uint64_t m = corners.size();
  bool odd = false;
  for (const std::uint64_t e : bands.edges(bands.band(point.y))) {
    const PlanarPoint a = corners[e];
    const PlanarPoint b = corners[(e + 1) % m];
    if (on_segment(point, a, b)) {
      return true;
    }
    if ((a.y > point.y) != (b.y > point.y)) {
      // The crossing lies right of the point exactly when the point is on
      // the side of a→b that an upward edge has on its left.
      const int rising = b.y > a.y ? 1 : -1;
      if (orientation_sign(a, b, point) == rising) {
        odd = !odd;
      }
    }
  }
  return odd;
}

// n × (n − 1) / 2, saturating.
std::uint64_t pair_count(std::uint64_t n) {
  if (n < 2) {
    return 0;
  }
  std::uint64_t pairs = 0;
  const bool even = n % 2 == 0;
  if (__builtin_mul_overflow(even ? n / 2 : n, even ? n - 1 : (n - 1) / 2, &pairs)) {
    return UINT64_MAX;
  }
  return pairs;
}

// The edges are exactly the pairs within radius, ascending by (i, j). The
// float distances of a block of pairs are computed together, and a block
// with none near the radius is passed over at once: most pairs of a sensor
// network are far apart.
bool radius_graph_matches(std::span<const CoverageEdge> edges,
                          std::span<const PlanarPoint> points, double radius) {
  constexpr std::size_t block = 256;
  const std::uint64_t n = points.size();
  core::memory::require(2 * n, sizeof(double), "coverage geometry coordinates");
  std::vector<double> xs(n);
  std::vector<double> ys(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    xs[k] = points[k].x;
    ys[k] = points[k].y;
  }
  const Reach reach(radius);
  std::array<double, block> distance{};
  std::size_t next = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    core::cancel::poll();
    const double x = xs[i];
    const double y = ys[i];
    for (std::uint64_t first = i + 1; first < n; first += block) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block, n - first));
      std::size_t near = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const double dx = x - xs[first + k];
        const double dy = y - ys[first + k];
        distance[k] = dx * dx + dy * dy;
        near += distance[k] <= reach.beyond ? 1 : 0;
      }
      if (near == 0) {
        continue;
      }
      for (std::size_t k = 0; k < count; ++k) {
        const double d = distance[k];
        const std::uint64_t j = first + k;
        if (!(d <= reach.beyond) ||
            (d > reach.below && !exactly_within(points[i], points[j], radius))) {
          continue;
        }
        if (next == edges.size() || edges[next].u != i || edges[next].v != j) {
          return false;
        }
        ++next;
      }
    }
  }
  return next == edges.size();
}

Result<void> check_state(const CoverageSpecification& instance,
                         std::span<const CoverageEdge> edges,
                         std::span<const PlanarPoint> points, std::uint64_t max_pairs) {
  if (points.size() != instance.vertex_count) {
    return fail(geometry_error("geometry state does not have one point per vertex"));
  }
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k % poll_block == 0) {
      core::cancel::poll();
    }
    if (!std::isfinite(points[k].x) || !std::isfinite(points[k].y)) {
      return fail(geometry_error("planar coordinates must be finite"));
    }
  }
  const auto& fence = instance.fence.vertices();
  std::vector<PlanarPoint> corners;
  core::memory::make_room(corners, fence.size(), "coverage geometry fence corners");
  for (const std::uint64_t v : fence) {
    // A fence vertex outside the points is an instance the geometry
    // cannot hold; the instance's own checks refuse it first.
    if (v >= points.size()) {
      return fail(geometry_error("geometry state does not have one point per vertex"));
    }
    corners.push_back(points[v]);
  }
  if (corners.size() < 3 || repeats_a_corner(corners) || zero_area(corners)) {
    return fail(geometry_error("fence coordinates do not form a nondegenerate polygon"));
  }
  const Bands bands(corners);
  if (intersects_itself(corners, bands)) {
    return fail(geometry_error("fence polygon intersects itself"));
  }
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k % poll_block == 0) {
      core::cancel::poll();
    }
    if (!inside(points[k], corners, bands)) {
      return fail(geometry_error("geometry places a sensor outside the fence polygon"));
    }
  }
  if (pair_count(points.size()) > max_pairs) {
    return fail(geometry_error("geometry vertex pairs exceed their state limit"));
  }
  if (!radius_graph_matches(edges, points, instance.broadcast_radius)) {
    return fail(geometry_error("coverage state differs from its complete Euclidean radius graph"));
  }
  return {};
}

}  // namespace

ExactPoint ExactPoint::of(PlanarPoint point) {
  return ExactPoint{exact_value(point.x), exact_value(point.y)};
}

Exact orientation(const ExactPoint& a, const ExactPoint& b, const ExactPoint& c) {
  return Exact((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

bool on_segment(const ExactPoint& q, const ExactPoint& a, const ExactPoint& b) {
  return sgn(orientation(a, b, q)) == 0 && std::min(a.x, b.x) <= q.x &&
         q.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= q.y && q.y <= std::max(a.y, b.y);
}

int orientation_sign(PlanarPoint a, PlanarPoint b, PlanarPoint c) {
  const double left = (b.x - a.x) * (c.y - a.y);
  const double right = (b.y - a.y) * (c.x - a.x);
  if (auto sign = filtered_sign(left - right, std::abs(left) + std::abs(right))) {
    return *sign;
  }
  return sgn(orientation(ExactPoint::of(a), ExactPoint::of(b), ExactPoint::of(c)));
}

bool on_segment(PlanarPoint q, PlanarPoint a, PlanarPoint b) {
  // Float comparisons are exact; only the collinearity needs the filter.
  return std::min(a.x, b.x) <= q.x && q.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= q.y &&
         q.y <= std::max(a.y, b.y) && orientation_sign(a, b, q) == 0;
}

Error geometry_error(std::string_view message) {
  return Error::invalid_input("coverage geometry: {}", message);
}

Result<void> validate_state_geometry(const CoverageSpecification& instance,
                                     std::span<const CoverageEdge> edges,
                                     std::span<const PlanarPoint> points,
                                     std::uint64_t max_pairs) {
  return core::stop::guard(
      [&]() -> Result<void> { return check_state(instance, edges, points, max_pairs); });
}

Result<void> CoverageGeometry::verify(const CoverageGeometry& geometry,
                                      const CoverageSpecification& instance,
                                      const GeometryLimits& limits) {
  if (instance.source) {
    return fail(geometry_error("geometry binding accepts finite coverage states only"));
  }
  const std::uint64_t states = instance.states.size();
  if (states == 0 || states != geometry.states.size() || states > limits.max_states ||
      instance.vertex_count > limits.max_vertices) {
    return fail(
        geometry_error("geometry state or vertex count is empty, mismatched, or over its limit"));
  }
  std::uint64_t points = 0;
  for (const auto& state : geometry.states) {
    if (__builtin_add_overflow(points, state.size(), &points)) {
      return fail(geometry_error("geometry coordinate count overflows"));
    }
  }
  if (points > limits.max_points) {
    return fail(geometry_error("geometry coordinates exceed their total limit"));
  }
  for (std::size_t k = 0; k < states; ++k) {
    if (auto valid = validate_state_geometry(instance, instance.states[k].edges,
                                             geometry.states[k], limits.max_pairs);
        !valid) {
      return valid;
    }
  }
  return {};
}

}  // namespace kyven::coverage::geometry
