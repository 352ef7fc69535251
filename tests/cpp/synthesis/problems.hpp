#pragma once

// Small synthesis problems for the tests: a reference problem made into the
// library's instance and actions, and a few fixed graphs.

#include <cstdint>
#include <optional>
#include <vector>

#include "cohomology/api.hpp"
#include "synthesis/reference.hpp"
#include "synthesis/instance.hpp"

namespace kyven::synthesis_test {

using kyven::synthesis::SynthesisAction;
using kyven::synthesis::SynthesisState;
using kyven::synthesis::TopologicalSpecification;

// Every state graph carries its edges at 0.5, inside the scale 1.
inline constexpr double scale = 1.0;

inline kyven::distances::SparseDistanceMatrix graph_of(std::uint64_t n, const EdgeSet& edges) {
  std::vector<kyven::distances::Triplet> triplets;
  for (const auto& [u, v] : edges) triplets.push_back({u, v, 0.5});
  return *kyven::distances::SparseDistanceMatrix::from_triplets(n, triplets);
}

// The state of a graph with its whole space as target; none when the
// space's dimension is not above the bound.
inline std::optional<SynthesisState> state_of(std::uint64_t n, const EdgeSet& edges,
                                              std::uint64_t dimension, std::uint32_t modulus,
                                              std::uint64_t step, std::uint64_t bound) {
  const auto graph = graph_of(n, edges);
  auto space = kyven::cohomology::api::cohomology_space(graph, dimension, scale, modulus, {});
  if (!space || space->classes.size() <= bound) return std::nullopt;
  auto state = SynthesisState::from_subspace(0, step, graph, *space, space->full_subspace(),
                                             scale, bound);
  if (!state) return std::nullopt;
  return std::move(*state);
}

struct Problem {
  TopologicalSpecification instance;
  std::vector<SynthesisAction> actions;
};

// The reference problem's states and actions; its actions must be in action
// order already. None when some state's space is not above its bound.
inline std::optional<Problem> library_problem(const ReferenceProblem& reference) {
  Problem problem;
  auto& instance = problem.instance;
  instance.vertex_count = reference.n;
  instance.dimension = reference.dimension;
  instance.scale = scale;
  instance.modulus = static_cast<std::uint32_t>(reference.modulus);
  for (std::size_t s = 0; s < reference.states.size(); ++s) {
    auto state = state_of(reference.n, reference.states[s], reference.dimension,
                          instance.modulus, s, reference.bounds[s]);
    if (!state) return std::nullopt;
    instance.states.push_back(std::move(*state));
  }
  for (const ReferenceAction& action : reference.actions) {
    problem.actions.push_back(
        SynthesisAction{action.edge, action.cost, {action.states.begin(), action.states.end()}});
  }
  return problem;
}

// A 4-cycle on 0..3 (H1 of rank 1), a 6-cycle on 0..5, and two 4-cycles
// sharing no vertex (rank 2).
inline EdgeSet square() { return {{0, 1}, {1, 2}, {2, 3}, {0, 3}}; }
inline EdgeSet hexagon() { return {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}; }
inline EdgeSet two_squares() {
  return {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}};
}

}  // namespace kyven::synthesis_test
