#pragma once

// Small synthesis problems and the answer found the slow way: every
// selection within the cap, each decided under every failure set of the
// test's own enumeration by the dense reference check (../fixtures.hpp),
// which shares nothing with the library's plan evaluation.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "coverage/fixtures.hpp"
#include "coverage/model.hpp"

namespace kyven::coverage_test {

using coverage::CoverageAction;
using coverage::CoverageEdge;
using coverage::CoverageFence;
using coverage::CoverageSpecification;
using coverage::CoverageState;
using coverage::CoverageSynthesisLimits;
using Vertices = std::vector<std::uint64_t>;

// A square fence 0..3 whose base is the fence, and centres from 4 up, each
// joined to the four fence vertices only: one live centre covers the
// square, none leaves it open.
inline std::vector<CoverageEdge> cone_edges(std::uint64_t centres) {
  std::vector<CoverageEdge> edges{{0, 1}, {0, 3}, {1, 2}, {2, 3}};
  for (std::uint64_t c = 4; c < 4 + centres; ++c) {
    for (std::uint64_t v = 0; v < 4; ++v) edges.push_back({v, c});
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

// states copies of the cones with the given centres failable.
inline CoverageSpecification cones(std::uint64_t centres, std::uint64_t budget, std::uint64_t states = 1,
                                   Vertices base = {0, 1, 2, 3}) {
  std::vector<CoverageState> list;
  for (std::uint64_t s = 0; s < states; ++s) list.push_back(CoverageState{base, cone_edges(centres), 0, s});
  Vertices failable;
  for (std::uint64_t c = 4; c < 4 + centres; ++c) failable.push_back(c);
  return *CoverageSpecification::create(4 + centres, 3, *CoverageFence::create({0, 1, 2, 3}), failable, budget,
                                        1.0, 1.0, list, coverage::CoverageLimits{});
}

// The default limits with the two search limits given.
inline CoverageSynthesisLimits limits_with(std::uint64_t oracle_limit, std::uint64_t node_limit) {
  CoverageSynthesisLimits limits;
  limits.oracle_limit = oracle_limit;
  limits.node_limit = node_limit;
  return limits;
}

// Whether the active sensors cover the state, by the dense reference.
inline bool reference_covers(const CoverageSpecification& instance, const CoverageState& state,
                             const Vertices& active) {
  std::vector<distances::Triplet> triplets;
  for (const CoverageEdge& edge : state.edges) triplets.push_back({edge.u, edge.v, 0.0});
  const auto graph = *distances::SparseDistanceMatrix::from_triplets(instance.vertex_count, triplets);
  const ReferenceComplex complex = reference_complex(graph, active, instance.broadcast_radius, 1000000);
  return reference_witness(complex, instance.fence.vertices(), instance.modulus).has_value();
}

// Every state covered whichever min(live failable, budget) sensors fail.
inline bool reference_plan_covers(const CoverageSpecification& instance,
                                  const std::vector<CoverageAction>& actions, const Vertices& selection) {
  for (std::uint64_t s = 0; s < instance.states.size(); ++s) {
    const CoverageState& state = instance.states[s];
    std::set<std::uint64_t> active(state.base.begin(), state.base.end());
    for (std::uint64_t k : selection) {
      const auto& on = actions[k].states;
      if (std::find(on.begin(), on.end(), s) != on.end()) active.insert(actions[k].vertex);
    }
    Vertices failable;
    for (std::uint64_t v : active) {
      if (std::binary_search(instance.failable.begin(), instance.failable.end(), v)) {
        failable.push_back(v);
      }
    }
    const std::uint64_t k = std::min<std::uint64_t>(failable.size(), instance.failure_budget);
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << failable.size()); ++mask) {
      if (static_cast<std::uint64_t>(std::popcount(mask)) != k) continue;
      Vertices alive;
      for (std::uint64_t v : active) {
        const auto at = std::find(failable.begin(), failable.end(), v);
        if (at == failable.end() || ((mask >> (at - failable.begin())) & 1) == 0) alive.push_back(v);
      }
      if (!reference_covers(instance, state, alive)) return false;
    }
  }
  return true;
}

// The cheapest covering selection of at most cap actions, or none.
inline std::optional<std::uint64_t> reference_optimum(const CoverageSpecification& instance,
                                                      const std::vector<CoverageAction>& actions,
                                                      std::uint64_t cap) {
  std::optional<std::uint64_t> best;
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << actions.size()); ++mask) {
    if (static_cast<std::uint64_t>(std::popcount(mask)) > cap) continue;
    Vertices selection;
    std::uint64_t cost = 0;
    for (std::uint64_t k = 0; k < actions.size(); ++k) {
      if ((mask >> k) & 1) {
        selection.push_back(k);
        cost += actions[k].cost;
      }
    }
    if (best && cost >= *best) continue;
    if (reference_plan_covers(instance, actions, selection)) best = cost;
  }
  return best;
}

struct RandomProblem {
  CoverageSpecification instance;
  std::vector<CoverageAction> actions;
};

// A square fence 0..3 and interior sensors 4..n-1 in 1 to 4 states: each
// state has the fence's edges and random edges from interior sensors to the
// fence and between them, a base of the fence and some interior sensors,
// and the actions switch on the other interior sensors in some states. With
// groups > 1 the states fall into that many groups and each action keeps to
// the states of one group.
inline RandomProblem random_problem(std::mt19937_64& random, std::uint64_t states, std::uint64_t budget,
                                    std::uint32_t modulus, std::uint64_t interior = 5, std::uint64_t groups = 1) {
  const std::uint64_t n = 4 + interior;
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::vector<CoverageState> list;
  for (std::uint64_t s = 0; s < states; ++s) {
    std::vector<CoverageEdge> edges{{0, 1}, {0, 3}, {1, 2}, {2, 3}};
    for (std::uint64_t v = 4; v < n; ++v) {
      for (std::uint64_t u = 0; u < v; ++u) {
        if (chance(u < 4 ? 85 : 55)) edges.push_back({u, v});
      }
    }
    std::sort(edges.begin(), edges.end());
    Vertices base{0, 1, 2, 3};
    for (std::uint64_t v = 4; v < n; ++v) {
      if (chance(15)) base.push_back(v);
    }
    list.push_back(CoverageState{base, edges, 0, s});
  }
  Vertices failable;
  for (std::uint64_t v = 4; v < n; ++v) {
    if (chance(70)) failable.push_back(v);
  }
  budget = std::min<std::uint64_t>(budget, failable.size());
  auto instance = *CoverageSpecification::create(n, modulus, *CoverageFence::create({0, 1, 2, 3}), failable,
                                                      budget, 1.0, 1.0, list, coverage::CoverageLimits{});
  std::vector<CoverageAction> actions;
  for (std::uint64_t v = 4; v < n; ++v) {
    const std::uint64_t group = random() % groups;
    Vertices on;
    for (std::uint64_t s = 0; s < states; ++s) {
      const auto& b = instance.states[s].base;
      if (s % groups == group && !std::binary_search(b.begin(), b.end(), v) && chance(75)) on.push_back(s);
    }
    if (!on.empty()) actions.push_back(CoverageAction{v, 1 + random() % 5, on});
  }
  return {std::move(instance), std::move(actions)};
}

}  // namespace kyven::coverage_test
