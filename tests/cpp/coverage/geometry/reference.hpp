#pragma once

// The planar checks as they read, pair by pair and edge by edge, on points
// whose coordinates are integers times a power of two: every quantity is an
// exact 128-bit integer, so the reference shares neither the library's
// rationals nor its float filter nor its bands.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "coverage/model.hpp"

namespace kyven::coverage_geometry_test {

using Int = __int128;

struct IntPoint {
  Int x = 0;
  Int y = 0;
  friend bool operator==(const IntPoint&, const IntPoint&) = default;
};

inline int sign(Int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline Int cross(IntPoint a, IntPoint b, IntPoint c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

inline bool between(Int v, Int a, Int b) { return (a <= v && v <= b) || (b <= v && v <= a); }

inline bool on_edge(IntPoint q, IntPoint a, IntPoint b) {
  return cross(a, b, q) == 0 && between(q.x, a.x, b.x) && between(q.y, a.y, b.y);
}

inline bool meet(IntPoint p, IntPoint q, IntPoint r, IntPoint s) {
  const int o1 = sign(cross(p, q, r));
  const int o2 = sign(cross(p, q, s));
  const int o3 = sign(cross(r, s, p));
  const int o4 = sign(cross(r, s, q));
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && on_edge(r, p, q)) || (o2 == 0 && on_edge(s, p, q)) ||
         (o3 == 0 && on_edge(p, r, s)) || (o4 == 0 && on_edge(q, r, s));
}

// Whether the crossing of edge a–b with the line through p lies right of p:
// a.x + (p.y − a.y)(b.x − a.x)/(b.y − a.y) > p.x, cleared of its divisor.
inline bool crosses_right(IntPoint p, IntPoint a, IntPoint b) {
  const Int divisor = b.y - a.y;
  const Int left = a.x * divisor + (p.y - a.y) * (b.x - a.x);
  return divisor > 0 ? left > p.x * divisor : left < p.x * divisor;
}

// The message of the first failed step of one state (empty when it passes):
// points in vertex order, the fence in its canonical order, the edges as
// given, reach2 the squared radius in the points' units.
inline std::string reference_check(const std::vector<IntPoint>& points,
                                   const std::vector<std::uint64_t>& fence,
                                   const std::vector<coverage::CoverageEdge>& edges, Int reach2,
                                   std::uint64_t max_pairs) {
  std::vector<IntPoint> p;
  for (auto v : fence) p.push_back(points[v]);
  const std::size_t m = p.size();
  bool degenerate = m < 3;
  for (std::size_t i = 0; i < m && !degenerate; ++i) {
    for (std::size_t j = 0; j < i; ++j) degenerate = degenerate || p[i] == p[j];
  }
  Int area = 0;
  for (std::size_t i = 0; i < m; ++i) {
    area += p[i].x * p[(i + 1) % m].y - p[(i + 1) % m].x * p[i].y;
  }
  if (degenerate || area == 0) return "fence coordinates do not form a nondegenerate polygon";
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 2; j < m; ++j) {
      if (i == 0 && j == m - 1) continue;
      if (meet(p[i], p[(i + 1) % m], p[j], p[(j + 1) % m])) return "fence polygon intersects itself";
    }
  }
  for (const IntPoint q : points) {
    bool on = false;
    for (std::size_t k = 1; k <= m; ++k) on = on || on_edge(q, p[k - 1], p[k % m]);
    if (on) continue;
    bool in = false;
    for (std::size_t k = 1; k <= m; ++k) {
      const IntPoint a = p[k - 1];
      const IntPoint b = p[k % m];
      if ((a.y > q.y) != (b.y > q.y) && crosses_right(q, a, b)) in = !in;
    }
    if (!in) return "geometry places a sensor outside the fence polygon";
  }
  const std::uint64_t n = points.size();
  if (n * (n - 1) / 2 > max_pairs) return "geometry vertex pairs exceed their state limit";
  std::vector<coverage::CoverageEdge> expected;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const Int dx = points[i].x - points[j].x;
      const Int dy = points[i].y - points[j].y;
      if (dx * dx + dy * dy <= reach2) expected.push_back({i, j});
    }
  }
  if (expected != edges) return "coverage state differs from its complete Euclidean radius graph";
  return "";
}

// The reference's radius graph, for fixtures that should pass.
inline std::vector<coverage::CoverageEdge> reference_edges(const std::vector<IntPoint>& points,
                                                           Int reach2) {
  std::vector<coverage::CoverageEdge> edges;
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    for (std::uint64_t j = i + 1; j < points.size(); ++j) {
      const Int dx = points[i].x - points[j].x;
      const Int dy = points[i].y - points[j].y;
      if (dx * dx + dy * dy <= reach2) edges.push_back({i, j});
    }
  }
  return edges;
}

}  // namespace kyven::coverage_geometry_test
