#pragma once

// Networks for the coverage tests and the check written down as it reads:
// triangles found by trying every pair of active vertices against an ordered
// set of the active edges, and the boundary system solved by dense
// Gauss-Jordan elimination (support/dense_zp.hpp), which shares nothing with
// the library's sparse reduction.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "coverage/model.hpp"
#include "distances/sparse.hpp"
#include "support/dense_zp.hpp"

namespace kyven::coverage_test {

using coverage::CoverageLimits;
using coverage::WitnessTerm;
using distances::SparseDistanceMatrix;
using distances::Triplet;
namespace dense_zp = testing_support::dense_zp;

// Sensors on a side × side grid of unit spacing, each moved by up to jitter
// in both directions, joined within reach; the fence is the grid's boundary
// walked once around.
struct Network {
  std::uint64_t n = 0;
  std::vector<Triplet> triplets;
  std::vector<std::uint64_t> fence;
  std::vector<std::pair<double, double>> points;

  SparseDistanceMatrix graph() const { return *SparseDistanceMatrix::from_triplets(n, triplets); }

  // Every sensor but those within radius of (x, y): a hole in the interior.
  std::vector<std::uint64_t> active_without(double x, double y, double radius) const {
    std::vector<std::uint64_t> active;
    for (std::uint64_t v = 0; v < n; ++v) {
      const double dx = points[v].first - x;
      const double dy = points[v].second - y;
      if (std::find(fence.begin(), fence.end(), v) != fence.end() ||
          dx * dx + dy * dy > radius * radius) {
        active.push_back(v);
      }
    }
    return active;
  }
};

inline Network jittered_grid(std::uint64_t side, double jitter, double reach, std::uint64_t seed) {
  Network network;
  network.n = side * side;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> shift(-jitter, jitter);
  for (std::uint64_t v = 0; v < network.n; ++v) {
    network.points.emplace_back(static_cast<double>(v % side) + shift(random),
                                static_cast<double>(v / side) + shift(random));
  }
  // Only near grid neighbours can be within reach.
  const auto span = static_cast<std::int64_t>(std::ceil(reach + 2 * jitter));
  for (std::uint64_t u = 0; u < network.n; ++u) {
    const auto ux = static_cast<std::int64_t>(u % side);
    const auto uy = static_cast<std::int64_t>(u / side);
    for (std::int64_t dy = 0; dy <= span; ++dy) {
      for (std::int64_t dx = -span; dx <= span; ++dx) {
        const std::int64_t x = ux + dx;
        const std::int64_t y = uy + dy;
        if ((dy == 0 && dx <= 0) || x < 0 || y < 0 || x >= static_cast<std::int64_t>(side) ||
            y >= static_cast<std::int64_t>(side)) {
          continue;
        }
        const auto v = static_cast<std::uint64_t>(y) * side + static_cast<std::uint64_t>(x);
        const double d = std::hypot(network.points[u].first - network.points[v].first,
                                    network.points[u].second - network.points[v].second);
        if (d <= reach) {
          network.triplets.push_back(Triplet{u, v, d});
        }
      }
    }
  }
  for (std::uint64_t x = 0; x + 1 < side; ++x) network.fence.push_back(x);
  for (std::uint64_t y = 0; y + 1 < side; ++y) network.fence.push_back(y * side + side - 1);
  for (std::uint64_t x = side - 1; x > 0; --x) network.fence.push_back((side - 1) * side + x);
  for (std::uint64_t y = side - 1; y > 0; --y) network.fence.push_back(y * side);
  return network;
}

// The active edges and triangles as the check's first description finds
// them: edges in row order, and for every pair of active vertices a < b a
// look-up of (a, b), then of (a, c) and (b, c) for every later c.
struct ReferenceComplex {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  std::vector<std::array<std::uint64_t, 3>> triangles;
  // Set when the triangle limit refused.
  bool over_limit = false;
};

inline ReferenceComplex reference_complex(const SparseDistanceMatrix& graph,
                                          const std::vector<std::uint64_t>& active,
                                          double broadcast_radius, std::uint64_t max_triangles) {
  ReferenceComplex complex;
  const std::set<std::uint64_t> on(active.begin(), active.end());
  for (const Triplet& t : graph.edges()) {
    if (on.contains(t.i) && on.contains(t.j) && t.d <= broadcast_radius) {
      complex.edges.emplace_back(t.i, t.j);
    }
  }
  const std::set<std::pair<std::uint64_t, std::uint64_t>> edge_set(complex.edges.begin(),
                                                                    complex.edges.end());
  for (std::size_t x = 0; x < active.size(); ++x) {
    for (std::size_t y = x + 1; y < active.size(); ++y) {
      if (!edge_set.contains({active[x], active[y]})) continue;
      for (std::size_t z = y + 1; z < active.size(); ++z) {
        if (edge_set.contains({active[x], active[z]}) && edge_set.contains({active[y], active[z]})) {
          if (complex.triangles.size() == max_triangles) {
            complex.over_limit = true;
            return complex;
          }
          complex.triangles.push_back({active[x], active[y], active[z]});
        }
      }
    }
  }
  return complex;
}

// The fence chain over the reference's edges.
inline dense_zp::Vector reference_fence(const ReferenceComplex& complex,
                                        const std::vector<std::uint64_t>& fence, std::uint64_t p) {
  dense_zp::Vector chain(complex.edges.size(), 0);
  for (std::size_t k = 0; k < fence.size(); ++k) {
    const std::uint64_t s = fence[k];
    const std::uint64_t t = fence[(k + 1) % fence.size()];
    const auto at = std::find(complex.edges.begin(), complex.edges.end(),
                              std::pair(std::min(s, t), std::max(s, t)));
    const auto row = static_cast<std::size_t>(at - complex.edges.begin());
    chain[row] = (chain[row] + (s < t ? 1 : p - 1)) % p;
  }
  return chain;
}

// The boundary matrix, one row per edge and one column per triangle.
inline dense_zp::Matrix reference_boundary(const ReferenceComplex& complex, std::uint64_t p) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> row;
  for (std::size_t e = 0; e < complex.edges.size(); ++e) row[complex.edges[e]] = e;
  dense_zp::Matrix boundary(complex.edges.size(), dense_zp::Vector(complex.triangles.size(), 0));
  for (std::size_t t = 0; t < complex.triangles.size(); ++t) {
    const auto [a, b, c] = complex.triangles[t];
    boundary[row[{b, c}]][t] = 1;
    boundary[row[{a, c}]][t] = p - 1;
    boundary[row[{a, b}]][t] = 1;
  }
  return boundary;
}

// The witness of the reduced echelon solution, or none.
inline std::optional<std::vector<WitnessTerm>> reference_witness(const ReferenceComplex& complex,
                                                                 const std::vector<std::uint64_t>& fence,
                                                                 std::uint64_t p) {
  const auto solution = dense_zp::solve(reference_boundary(complex, p),
                                        reference_fence(complex, fence, p),
                                        complex.triangles.size(), p);
  if (!solution) return std::nullopt;
  std::vector<WitnessTerm> witness;
  for (std::size_t t = 0; t < solution->size(); ++t) {
    if ((*solution)[t] != 0) {
      const auto [a, b, c] = complex.triangles[t];
      witness.push_back(WitnessTerm{a, b, c, static_cast<std::uint32_t>((*solution)[t])});
    }
  }
  return witness;
}

// ∂W over the reference's edges.
inline dense_zp::Vector boundary_of(const ReferenceComplex& complex,
                                    const std::vector<WitnessTerm>& witness, std::uint64_t p) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> row;
  for (std::size_t e = 0; e < complex.edges.size(); ++e) row[complex.edges[e]] = e;
  dense_zp::Vector chain(complex.edges.size(), 0);
  for (const WitnessTerm& term : witness) {
    chain[row[{term.b, term.c}]] = (chain[row[{term.b, term.c}]] + term.coefficient) % p;
    chain[row[{term.a, term.c}]] = (chain[row[{term.a, term.c}]] + (p - term.coefficient)) % p;
    chain[row[{term.a, term.b}]] = (chain[row[{term.a, term.b}]] + term.coefficient) % p;
  }
  return chain;
}

inline std::vector<std::uint64_t> every_vertex(std::uint64_t n) {
  std::vector<std::uint64_t> all(n);
  for (std::uint64_t v = 0; v < n; ++v) all[v] = v;
  return all;
}

}  // namespace kyven::coverage_test
