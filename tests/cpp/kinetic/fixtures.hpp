#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kinetic/model.hpp"

// A brute-force reading of a kinetic filtration in the test's own rationals:
// every meeting time of two weights and every crossing of a threshold in
// (start, end), found pair by pair with no shortcut, and the active edge set
// at any exact time.
namespace kyven::kinetic_test {

using kyven::kinetic::KineticEdge;
using kyven::kinetic::KineticEdgeKey;
using kyven::kinetic::KineticLimits;
using Q = mpq_class;
using Key = std::pair<std::uint64_t, std::uint64_t>;

// What meets at one time: crossing edges, and swapping pairs (smaller key
// first).
struct Meeting {
  std::set<Key> crossings;
  std::set<std::pair<Key, Key>> swaps;

  friend bool operator==(const Meeting&, const Meeting&) = default;
};

inline kyven::kinetic::KineticFiltration filtration_of(std::uint64_t n, std::vector<KineticEdge> edges,
                                                      double start = 0.0, double end = 4.0,
                                                      KineticLimits limits = {}) {
  auto f = kyven::kinetic::KineticFiltration::create(n, std::move(edges), limits, start, end);
  EXPECT_TRUE(f.has_value()) << f.error().message();
  return std::move(*f);
}

inline Q weight_at(const KineticEdge& e, const Q& t) { return Q(e.intercept) + Q(e.velocity) * t; }

// edges normalised and sorted as the filtration keeps them.
inline std::map<Q, Meeting> brute_meetings(const std::vector<KineticEdge>& edges, double start,
                                           double end, std::optional<double> threshold) {
  std::map<Q, Meeting> meetings;
  const Q s(start), e(end);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const Q dv = Q(edges[i].velocity) - Q(edges[j].velocity);
      if (dv == 0) continue;
      const Q t = (Q(edges[j].intercept) - Q(edges[i].intercept)) / dv;
      if (s < t && t < e) {
        meetings[t].swaps.insert({{edges[i].u, edges[i].v}, {edges[j].u, edges[j].v}});
      }
    }
  }
  if (threshold) {
    for (const KineticEdge& edge : edges) {
      if (edge.velocity == 0) continue;
      const Q t = (Q(*threshold) - Q(edge.intercept)) / Q(edge.velocity);
      if (s < t && t < e) meetings[t].crossings.insert({edge.u, edge.v});
    }
  }
  return meetings;
}

inline std::set<Key> active_at(const std::vector<KineticEdge>& edges, const Q& t, const Q& scale) {
  std::set<Key> active;
  for (const KineticEdge& edge : edges) {
    if (weight_at(edge, t) <= scale) active.insert({edge.u, edge.v});
  }
  return active;
}

inline std::set<Key> edge_set(const kyven::distances::SparseDistanceMatrix& graph) {
  std::set<Key> edges;
  for (const auto& t : graph.edges()) edges.insert({t.i, t.j});
  return edges;
}

// A random filtration on few vertices with small integer or dyadic
// coefficients, often sharing slopes and meeting points.
inline std::vector<KineticEdge> random_kinetic_edges(std::mt19937_64& random, std::uint64_t n) {
  std::vector<KineticEdge> edges;
  const double denominators[] = {1.0, 2.0, 4.0, 8.0};
  const double denominator = denominators[random() % 4];
  // Lines through a shared point (t0, w0) now and then.
  const double t0 = static_cast<double>(random() % 5);
  const double w0 = static_cast<double>(random() % 6);
  for (std::uint64_t u = 0; u < n; ++u) {
    for (std::uint64_t v = u + 1; v < n; ++v) {
      if (random() % 3 == 0) continue;
      const double velocity = static_cast<double>(static_cast<int>(random() % 7) - 3) / denominator;
      double intercept;
      if (random() % 3 == 0) {
        intercept = w0 - velocity * t0;
      } else {
        intercept = static_cast<double>(random() % 9) / denominator;
      }
      // Keep the weights non-negative over [0, 4].
      const double lowest = std::min(intercept, intercept + velocity * 4.0);
      if (lowest < 0) intercept -= lowest;
      edges.push_back(random() % 2 ? KineticEdge{u, v, intercept, velocity}
                                   : KineticEdge{v, u, intercept, velocity});
    }
  }
  return edges;
}

inline std::vector<KineticEdge> normalised(std::vector<KineticEdge> edges) {
  for (auto& e : edges) {
    if (e.u > e.v) std::swap(e.u, e.v);
  }
  std::sort(edges.begin(), edges.end(), [](const KineticEdge& a, const KineticEdge& b) {
    return std::pair(a.u, a.v) < std::pair(b.u, b.v);
  });
  return edges;
}

}  // namespace kyven::kinetic_test
