#pragma once

// What the lifetime intervention tests share: noisy circles and small cycles
// as programs, the test's own destroyer plan, and a fresh computation of the
// edited graph that says whether the target's classes died by the target.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "intervention/lifetime/plan.hpp"
#include "program/update_fixtures.hpp"

namespace kyven::lifetime_test {

using namespace kyven::intervention::lifetime;
using kyven::program_test::Graph;
using kyven::program_test::program_parameters;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using Bytes = std::vector<std::uint8_t>;

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// n points near the unit circle (angle and radius jittered by noise), every
// pair an edge at its Euclidean distance: one long-lived finite H1 class.
inline Graph noisy_circle(std::uint64_t n, std::uint64_t seed, double noise) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  std::vector<std::pair<double, double>> points;
  for (std::uint64_t k = 0; k < n; ++k) {
    const double angle = 2.0 * std::numbers::pi * (static_cast<double>(k) + jitter(random)) /
                         static_cast<double>(n);
    const double radius = 1.0 + jitter(random);
    points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
  }
  Graph g{n, {}};
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      g.edges.push_back({i, j, std::hypot(points[i].first - points[j].first,
                                          points[i].second - points[j].second)});
    }
  }
  return g;
}

// A 4-cycle of unit edges with diagonals 2 and 3: one class [1, 2), killed
// by the triangles on the diagonal 0-2.
inline Graph square() {
  return {4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 2.0}, {1, 3, 3.0}}};
}

// A 4-cycle without diagonals: one essential class.
inline Graph hollow_square() { return {4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}}}; }

// A pentagon of unit edges whose chords 0-2 and 2-4 (2) and the rest (2.5)
// fill it: the destroyer's one side above 1.5 is 0-2, and the square
// 0-2-3-4 outlives it.
inline Graph pentagon() {
  return {5,
          {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {0, 4, 1.0}, {0, 2, 2.0},
           {2, 4, 2.0}, {0, 3, 2.5}, {1, 3, 2.5}, {1, 4, 2.5}}};
}

// A class [7, 9) whose destroyer has two sides of weight 9: lowered to 8,
// the update stays inside the certified region.
inline Graph two_edits() {
  return {6,
          {{0, 1, 3}, {0, 2, 5}, {0, 3, 9}, {0, 4, 6}, {1, 3, 9}, {1, 5, 6}, {2, 3, 5},
           {2, 5, 12}, {3, 5, 7}, {4, 5, 3}}};
}

// A class [7, 11) whose destroyer sides lowered to 8.2 break a guard of its
// atom: the update repairs.
inline Graph repaired() {
  return {6,
          {{0, 2, 4}, {0, 4, 6}, {0, 5, 3}, {1, 2, 4}, {1, 4, 12}, {1, 5, 7}, {2, 3, 7},
           {2, 4, 10}, {2, 5, 11}, {3, 5, 11}, {4, 5, 8}}};
}

inline program::PersistenceProgram program_of(const Graph& g,
                                              std::optional<double> threshold = std::nullopt) {
  return program_test::compiled(g.matrix(), program_parameters(threshold, 1));
}

// The first class space whose bar is finite, or the first of all.
inline const classes::PersistentClassSpace& target_space(const program::PersistenceProgram& p,
                                                         bool finite = true) {
  for (const auto& space : p.explained.spaces) {
    if (std::isfinite(space.bar.death) == finite) return space;
  }
  ADD_FAILURE() << "no class space of the kind asked for";
  static const classes::PersistentClassSpace none{};
  return none;
}

// The test's own plan: for every edge of the graph, whether it is a side of
// some destroyer triangle and heavier than the target.
inline std::vector<EdgeWeightEdit> reference_plan(const Graph& g,
                                                  const classes::PersistentClassSpace& space,
                                                  double target) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> sides;
  for (const auto& pair : space.critical_pairs) {
    const auto& t = pair.death_vertices.value();
    for (std::uint64_t a : t)
      for (std::uint64_t b : t)
        if (a < b) sides.emplace(a, b);
  }
  std::vector<EdgeWeightEdit> plan;
  for (const Triplet& e : g.edges) {
    const auto key = std::minmax(e.i, e.j);
    if (sides.contains({key.first, key.second}) && e.d > target)
      plan.push_back({key.first, key.second, e.d, target});
  }
  std::ranges::sort(plan, {}, [](const EdgeWeightEdit& e) { return std::pair(e.u, e.v); });
  return plan;
}

// Whether every class of the space, found again by its cocycle terms in a
// fresh computation of the edited graph, lies in a space that has died by
// the target. A class not found again counts as alive.
inline bool fresh_classes_die_by(const classes::PersistentClassSpace& space,
                                 const SparseDistanceMatrix& edited,
                                 const core::model::RipsParameters& params, double target) {
  auto fresh = program::PersistenceProgram::compile(edited, params, {});
  EXPECT_TRUE(fresh) << fresh.error().display();
  if (!fresh) return false;
  for (const auto& basis : space.classes) {
    bool died = false;
    bool found = false;
    for (const auto& now : fresh->explained.spaces) {
      for (const auto& c : now.classes) {
        if (c.cocycle.terms == basis.cocycle.terms) {
          found = true;
          died = now.bar.death <= target;
        }
      }
    }
    if (!found || !died) return false;
  }
  return true;
}

}  // namespace kyven::lifetime_test
