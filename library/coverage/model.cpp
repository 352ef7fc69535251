/*
 * Turns caller input into the canonical values that coverage problems are stated in, and refuses
 * what cannot be brought into that form. Radii are compared exactly, a fence is reduced to one
 * reading of its cycle, and a state keeps a sorted base plus the graph edges within a radius. A
 * specification's create sorts first and validates afterwards, because validation runs binary
 * searches on the sorted lists. The kinetic route makes one state per critical graph and ends in
 * that same create. Candidate activations are normalised separately into actions whose state lists
 * are sorted.
 */
#include "coverage/model.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "kinetic/arithmetic.hpp"

namespace kyven::coverage {

namespace {

Error state_error() {
  return Error::invalid_input("coverage state has an invalid radius or base vertex");
}

Error scope_error() {
  return Error::invalid_input(
      "coverage specification has an invalid scope, fence, or failure model");
}

// NaN and both infinities fail the first test; zero and negative values fail the second.
bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

// Sorting has to come first because std::unique drops only neighbouring repeats: {3, 1, 3} becomes
// {1, 3, 3} and then {1, 3}.
void sort_unique(std::vector<std::uint64_t>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// What CoverageState::create refuses of a radius and a sorted base on n
// vertices.
Result<void> check_state(std::span<const std::uint64_t> base, double radius, std::uint64_t n) {
  // The base is sorted, so its last vertex is the greatest and one comparison bounds them all. An
  // empty base is accepted, and the emptiness test also keeps back() from being called on it.
  if (!positive_finite(radius) || (!base.empty() && base.back() >= n)) {
    return fail(state_error());
  }
  return {};
}

}  // namespace

Result<PlanarCoverageModel> PlanarCoverageModel::create(double broadcast_radius,
                                                        double sensing_radius) {
  if (!positive_finite(broadcast_radius) || !positive_finite(sensing_radius)) {
    return fail(Error::invalid_input("coverage radii must be finite and positive"));
  }
  // Decided on the rationals the floats denote: near the boundary a float
  // product rounds either way.
  const kinetic::Exact broadcast = kinetic::arithmetic::exact_value(broadcast_radius);
  const kinetic::Exact sensing = kinetic::arithmetic::exact_value(sensing_radius);
  // Equality is accepted. With sensing radius 2 the left side is 12, so a broadcast radius of 3
  // (9) passes and one of 4 (16) is refused.
  if (3 * sensing * sensing < broadcast * broadcast) {
    return fail(Error::invalid_input(
        "coverage radii violate 3 * sensing_radius^2 >= broadcast_radius^2"));
  }
  return PlanarCoverageModel(broadcast_radius, sensing_radius);
}

Result<CoverageFence> CoverageFence::create(std::vector<std::uint64_t> vertices) {
  if (vertices.size() < 3) {
    return fail(Error::invalid_input("coverage fence requires at least three vertices"));
  }
  // Repeats are looked for in a sorted copy, since the order of the original list is the cycle
  // itself and must survive.
  std::vector<std::uint64_t> sorted = vertices;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return fail(Error::invalid_input("coverage fence repeats a vertex"));
  }
  // The vertices are distinct by now, so the smallest has one position and the rotation below has
  // one possible result.
  const auto smallest =
      static_cast<std::size_t>(std::min_element(vertices.begin(), vertices.end()) - vertices.begin());
  std::vector<std::uint64_t> forward = vertices;
  std::rotate(forward.begin(), forward.begin() + static_cast<std::ptrdiff_t>(smallest),
              forward.end());
  // The reversed list ends in the smallest vertex, and the rotation brings it back to the front.
  // Input {4, 2, 3, 1} gives forward {1, 4, 2, 3}, reversed {3, 2, 4, 1}, and then backward {1, 3,
  // 2, 4}.
  std::vector<std::uint64_t> backward(forward.rbegin(), forward.rend());
  std::rotate(backward.begin(), backward.end() - 1, backward.end());
  // Both lists start with the same vertex, so the lexicographic minimum is settled by the second
  // entries, which are its two neighbours. They differ because a fence has at least three distinct
  // vertices. In the example above 3 beats 4, and backward is kept.
  return CoverageFence(std::min(std::move(forward), std::move(backward)));
}

Result<CoverageState> CoverageState::create(std::uint64_t scenario, std::uint64_t step,
                                            const SparseDistanceMatrix& graph,
                                            std::vector<std::uint64_t> base, double radius) {
  return create(scenario, step, graph.n, graph, std::move(base), radius);
}

Result<CoverageState> CoverageState::create(std::uint64_t scenario, std::uint64_t step,
                                            std::uint64_t vertex_count,
                                            const SparseDistanceMatrix& graph,
                                            std::vector<std::uint64_t> base, double radius) {
  // check_state reads only the last entry, so the base must be sorted before it is called.
  sort_unique(base);
  // The bound is the larger of the two counts: with vertex_count 10 and a graph on 4 vertices,
  // base vertex 7 is accepted although the graph has no such row.
  if (auto checked = check_state(base, radius, std::max(vertex_count, graph.n)); !checked) {
    return fail(std::move(checked.error()));
  }
  return core::stop::guard([&]() -> Result<CoverageState> {
    CoverageState state;
    state.base = std::move(base);
    state.scenario = scenario;
    state.step = step;
    graph.for_each_triplet([&](const distances::Triplet& edge) {
      // The radius is inclusive: at radius 2, edges of length 1 and 2 are kept and one of 2.5 is
      // dropped. Edges are stored in the order the graph yields them and are not sorted here,
      // while validate accepts only strictly ascending ones.
      if (edge.d <= radius) {
        core::memory::make_room(state.edges, 1, "coverage state edges");
        state.edges.push_back(CoverageEdge{edge.i, edge.j});
      }
      return true;
    });
    return state;
  });
}

Result<void> check_vertex_count(std::uint64_t vertex_count, const CoverageLimits& limits) {
  if (vertex_count == 0 || vertex_count > limits.max_vertices) {
    return fail(scope_error());
  }
  return {};
}

// The order of the checks decides which message a caller sees when several things are wrong:
// radii, then scope, then the order of the states, then each state's content. The early refusals
// in from_kinetic follow the same order, so a change here has to be carried over there.
Result<void> CoverageSpecification::validate(const CoverageLimits& limits) const {
  if (auto model = PlanarCoverageModel::create(broadcast_radius, sensing_radius); !model) {
    return fail(std::move(model.error()));
  }
  const auto& cycle = fence.vertices();
  auto outside = [&](std::uint64_t v) { return v >= vertex_count; };
  // The binary search needs failable in ascending order, which create establishes before it
  // validates.
  auto failable_vertex = [&](std::uint64_t v) {
    return std::binary_search(failable.begin(), failable.end(), v);
  };
  // A fence vertex may not be failable, and the budget may equal but not exceed the number of
  // failable vertices. With 5 vertices, fence {0, 1, 2} and failable {3, 4}, a budget of 2 passes
  // and 3 is refused; failable {2, 3} is refused at any budget.
  if (!check_vertex_count(vertex_count, limits) || states.empty() ||
      states.size() > limits.max_states || std::ranges::any_of(cycle, outside) ||
      std::ranges::any_of(failable, outside) || std::ranges::any_of(cycle, failable_vertex) ||
      failure_budget > failable.size()) {
    return fail(scope_error());
  }
  // The comparison is strict, so two states with the same scenario and step are refused too. (0,
  // 1), (0, 2), (1, 0) passes. States that come through create are already sorted, which leaves
  // only such repeats to be caught here.
  for (std::size_t k = 1; k < states.size(); ++k) {
    const auto before = std::pair(states[k - 1].scenario, states[k - 1].step);
    if (!(before < std::pair(states[k].scenario, states[k].step))) {
      return fail(
          Error::invalid_input("coverage states are not in canonical scenario and step order"));
    }
  }
  for (const CoverageState& state : states) {
    // Cancellation is polled once per state, before its edges are walked, and its error is passed
    // on unchanged.
    if (auto going = core::cancel::check(); !going) {
      return going;
    }
    // The size test comes first and feeds the loop condition, so an edge list above the cap is not
    // walked at all.
    bool canonical = state.edges.size() <= limits.max_edges;
    for (std::size_t e = 0; canonical && e < state.edges.size(); ++e) {
      const CoverageEdge edge = state.edges[e];
      // Together u < v and v < vertex_count bound both ends. Comparing with the previous edge
      // demands strict order by (u, v): (0, 1), (0, 2), (1, 2) passes, while a second (0, 2) or a
      // reversed (2, 1) does not.
      canonical = edge.u < edge.v && edge.v < vertex_count &&
                  (e == 0 || state.edges[e - 1] < edge);
    }
    // Each fence vertex must be in the base of each state. The lookup relies on the base being
    // ascending, as CoverageState::create leaves it.
    canonical = canonical && std::ranges::none_of(state.base, outside) &&
                std::ranges::all_of(cycle, [&](std::uint64_t v) {
                  return std::binary_search(state.base.begin(), state.base.end(), v);
                });
    if (!canonical) {
      return fail(Error::invalid_input("coverage state is not canonical or omits a fence vertex"));
    }
  }
  return {};
}

Result<CoverageSpecification> CoverageSpecification::create(
    std::uint64_t vertex_count, std::uint32_t modulus, CoverageFence fence,
    std::vector<std::uint64_t> failable, std::uint64_t failure_budget, double broadcast_radius,
    double sensing_radius, std::vector<CoverageState> states, const CoverageLimits& limits) {
  sort_unique(failable);
  std::stable_sort(states.begin(), states.end(), [](const CoverageState& a, const CoverageState& b) {
    return std::pair(a.scenario, a.step) < std::pair(b.scenario, b.step);
  });
  // The source starts empty; from_kinetic fills it in once this create has succeeded.
  CoverageSpecification instance{std::move(fence),
                                      std::move(failable),
                                      std::move(states),
                                      std::nullopt,
                                      vertex_count,
                                      broadcast_radius,
                                      sensing_radius,
                                      failure_budget,
                                      modulus};
  return core::stop::guard([&]() -> Result<CoverageSpecification> {
    if (auto valid = instance.validate(limits); !valid) {
      return fail(std::move(valid.error()));
    }
    // The explicit move is needed because instance is a captured variable, which a plain return
    // would copy along with all its states.
    return std::move(instance);
  });
}

Result<CoverageSpecification> CoverageSpecification::from_kinetic(
    const kinetic::KineticFiltration& filtration, std::uint64_t scenario, std::uint32_t modulus,
    CoverageFence fence, std::vector<std::uint64_t> failable, double broadcast_radius,
    double sensing_radius, std::uint64_t failure_budget, std::vector<std::uint64_t> base,
    const CoverageLimits& limits) {
  const std::uint64_t n = filtration.n();
  if (n > limits.max_vertices) {
    // A vertex count the instance refuses builds none of its graphs:
    // the schedule's refusals, then the states', then the instance's,
    // each where building would have met it.
    if (auto schedule = filtration.check_critical_graphs(broadcast_radius); !schedule) {
      return fail(std::move(schedule.error()));
    }
    sort_unique(base);
    if (auto state = check_state(base, broadcast_radius, n); !state) {
      return fail(std::move(state.error()));
    }
    if (auto model = PlanarCoverageModel::create(broadcast_radius, sensing_radius); !model) {
      return fail(std::move(model.error()));
    }
    // The count is already known to be above the cap, so this is the refusal validate would reach
    // after accepting the radii.
    return fail(scope_error());
  }
  auto graphs = filtration.critical_graphs(broadcast_radius);
  if (!graphs) {
    return fail(std::move(graphs.error()));
  }
  std::vector<CoverageState> states;
  // Room for every state is checked and reserved before the loop, so the push_back calls below do
  // not reallocate.
  if (auto room = core::memory::check_allocation(graphs->size(), sizeof(CoverageState),
                                                 "coverage states");
      !room) {
    return fail(std::move(room.error()));
  }
  states.reserve(graphs->size());
  for (std::size_t k = 0; k < graphs->size(); ++k) {
    // The base is copied for each state, since each one owns its list. Using k as the step makes
    // the states strictly ascending: three graphs give steps 0, 1 and 2 of the one scenario.
    auto state = CoverageState::create(scenario, k, (*graphs)[k].graph, base, broadcast_radius);
    if (!state) {
      return fail(std::move(state.error()));
    }
    states.push_back(std::move(*state));
    // Each graph is done with once its state holds its edges.
    (*graphs)[k].graph = SparseDistanceMatrix{};
  }
  // The base is used as the caller gave it, without adding the fence. If it lacks a fence vertex,
  // validation inside create refuses the instance.
  auto instance =
      create(n, modulus, std::move(fence), std::move(failable), failure_budget, broadcast_radius,
             sensing_radius, std::move(states), limits);
  if (!instance) {
    return fail(std::move(instance.error()));
  }
  instance->source = AffineCoverageSource{filtration.edges(), scenario, filtration.start(),
                                                filtration.end()};
  return instance;
}

// Fence order is lost on purpose of the result's form: fence {4, 1, 7} with base {1, 2} gives {1,
// 2, 4, 7}.
std::vector<std::uint64_t> coverage_base(std::span<const std::uint64_t> fence,
                                         std::span<const std::uint64_t> base) {
  std::vector<std::uint64_t> set(fence.begin(), fence.end());
  set.insert(set.end(), base.begin(), base.end());
  sort_unique(set);
  return set;
}

Result<std::optional<std::vector<CoverageAction>>> candidate_actions(
    std::vector<CandidateActivation> candidates, std::uint64_t state_count,
    const CoverageLimits& limits) {
  // Ordering by vertex puts candidates for the same sensor side by side, which the adjacent_find
  // below depends on.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CandidateActivation& a, const CandidateActivation& b) {
                     return a.vertex < b.vertex;
                   });
  if (std::adjacent_find(candidates.begin(), candidates.end(),
                         [](const CandidateActivation& a, const CandidateActivation& b) {
                           return a.vertex == b.vertex;
                         }) != candidates.end()) {
    // This is a successful result holding an empty optional, so callers must test both layers to
    // tell a repeated sensor from an error.
    return std::optional<std::vector<CoverageAction>>();
  }
  // Counts the indices that will be written out, so that their memory is checked before any list
  // is built. Three candidates, two of them without a list, over 5 states give 10. Above the
  // action cap the count stays 0 and those lists stay empty.
  const bool admitted = candidates.size() <= limits.max_actions;
  std::uint64_t written = 0;
  for (const CandidateActivation& candidate : candidates) {
    written += admitted && !candidate.states ? state_count : 0;
  }
  if (auto room = core::memory::check_allocation(written, sizeof(std::uint64_t),
                                                 "coverage candidate states");
      !room) {
    return fail(std::move(room.error()));
  }
  return core::stop::guard([&]() -> Result<std::optional<std::vector<CoverageAction>>> {
    std::vector<CoverageAction> actions;
    core::memory::make_room(actions, candidates.size(), "coverage actions");
    for (CandidateActivation& candidate : candidates) {
      CoverageAction action{candidate.vertex, candidate.cost, {}};
      // A list that is present but empty stays empty; only an absent one stands for every state.
      if (candidate.states) {
        action.states = std::move(*candidate.states);
        sort_unique(action.states);
      } else if (admitted) {
        action.states.resize(state_count);
        std::iota(action.states.begin(), action.states.end(), std::uint64_t{0});
      }
      actions.push_back(std::move(action));
    }
    return std::optional(std::move(actions));
  });
}

}  // namespace kyven::coverage
