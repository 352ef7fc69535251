/*
 * Builds synthesis problems and checks them. A kinetic schedule is sampled into critical graphs,
 * each graph gets its cohomology space, and those whose dimension is above the rank ceiling become
 * states; the schedule is kept beside them so that validation can compile it again and compare.
 * Candidate edges are put in order by canonicalize_candidates and then expanded by
 * actions_throughout into actions that name states by position. validate_problem checks the
 * instance before the actions, because the actions are measured against its vertex and state
 * counts. Work that reserves memory or polls for cancellation runs under core::stop::guard, since
 * either can end it midway.
 */
#include "synthesis/instance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"

namespace kyven::synthesis {

namespace {

namespace space_api = ::kyven::cohomology::api;

// Edges walked between two polls of a state's check.
constexpr std::size_t poll_edges = 65536;

Error refused(std::string_view message) { return Error::invalid_input(std::string(message)); }

// Shared by the action count, the action checks and the work limits, so the message alone does not
// tell which of them failed.
constexpr std::string_view action_refusal =
    "synthesis actions, edit bound, or work limits are invalid";

// Edges must be strictly increasing pairs with u < v < n, which rules out loops and duplicates and
// leaves one spelling for each edge set. With n = 4, (0,1), (0,3), (2,3) passes, while (0,3),
// (0,1) is refused at its second edge.
Result<void> check_state_edges(const SynthesisState& state, std::uint64_t n,
                               const SynthesisLimits& limits) {
  const auto bad = [] { return fail(refused("synthesis active edges are not canonical or exceed their limit")); };
  if (state.active_edges.size() > limits.max_active_edges) {
    return bad();
  }
  for (std::size_t k = 0; k < state.active_edges.size(); ++k) {
    // True at 0, 65536, 131072 and so on, so even a short list polls once.
    if (k % poll_edges == 0) {
      core::cancel::poll();
    }
    const auto& [u, v] = state.active_edges[k];
    // u needs no range check of its own, since u < v and v < n already bound it.
    if (u >= v || v >= n || (k > 0 && !(state.active_edges[k - 1] < state.active_edges[k]))) {
      return bad();
    }
  }
  return {};
}

// Each vector must be nonempty, with strictly rising indices and coefficients from 1 to modulus -
// 1. With modulus 3 the coefficients 1 and 2 pass, while 0 and 3 are refused, so zero terms are
// left out rather than stored.
Result<void> check_state_target(const SynthesisState& state, std::uint32_t modulus) {
  for (const CoordinateVector& vector : state.target_coordinates) {
    bool canonical = !vector.empty();
    for (std::size_t k = 0; canonical && k < vector.size(); ++k) {
      const auto [index, coefficient] = bytes::fields_of(vector[k]);
      canonical = coefficient >= 1 && coefficient < modulus &&
                  (k == 0 || vector[k - 1].index < index);
    }
    if (!canonical) {
      return fail(refused("synthesis target coordinates are not canonical"));
    }
  }
  return {};
}

// Numbers are compared by value, not by bits: 0.0 agrees with -0.0, and a NaN agrees with nothing.
bool kinetic_edges_agree(const kinetic::KineticEdge& a, const kinetic::KineticEdge& b) {
  return a.u == b.u && a.v == b.v && a.intercept == b.intercept && a.velocity == b.velocity;
}

// Runs the compilation again from the stored schedule and accepts the instance only if both the
// trajectories and the states come out as stored.
Result<void> check_schedule(const TopologicalSpecification& instance,
                            const AffineSchedule& schedule, const SynthesisLimits& limits) {
  auto rebuilt = kinetic::KineticFiltration::create(instance.vertex_count,
                                                    schedule.trajectories, limits.kinetic,
                                                    schedule.start, schedule.end);
  if (!rebuilt) {
    return fail(std::move(rebuilt.error()));
  }
  // Trajectories that create returns in another order or form are refused. The sizes are compared
  // first because this form of std::equal reads as many elements from the second range as the
  // first one has.
  const auto& edges = rebuilt->edges();
  if (edges.size() != schedule.trajectories.size() ||
      !std::equal(edges.begin(), edges.end(), schedule.trajectories.begin(),
                  kinetic_edges_agree)) {
    return fail(refused("synthesis affine trajectories are not canonical"));
  }
  // The state limit counts sampled graphs, including those that yield no state. A schedule with
  // 2000 critical graphs is therefore refused under a limit of 1024, even if only ten of them
  // became states.
  auto states = compile_kinetic_states(*rebuilt, schedule.scenario, instance.dimension,
                                       instance.modulus, schedule.max_rank,
                                       instance.scale, limits.cohomology,
                                       std::min(limits.max_states, state_cap));
  if (!states) {
    return fail(std::move(states.error()));
  }
  // Compares every field of every state, so a state dropped, added or altered by hand is refused.
  if (*states != instance.states) {
    return fail(refused("synthesis states are not the complete affine threshold schedule"));
  }
  return {};
}

}  // namespace

// Sets the two upper ends without checking them; the other limits keep their defaults.
SynthesisLimits SynthesisLimits::with_work_limits(std::uint64_t oracle_calls,
                                                  std::uint64_t nodes) {
  SynthesisLimits limits;
  limits.max_oracle_calls = oracle_calls;
  limits.max_nodes = nodes;
  return limits;
}

Result<SynthesisState> SynthesisState::from_subspace(std::uint64_t scenario, std::uint64_t step,
                                                     const SparseDistanceMatrix& graph,
                                                     const CohomologySpace& space,
                                                     const CohomologySubspace& target,
                                                     double scale, std::uint64_t rank_bound) {
  // The scales are compared by bits, so 0.0 and -0.0 count as different here.
  if (std::bit_cast<std::uint64_t>(scale) != std::bit_cast<std::uint64_t>(space.scale) ||
      graph.n != space.vertex_count) {
    return fail(refused("synthesis state graph and cohomology space disagree"));
  }
  auto coordinates = space.subspace_coordinates(target);
  if (!coordinates) {
    return fail(std::move(coordinates.error()));
  }
  // A target of dimension 3 allows bounds 0 to 2. An empty target has size 0, so this one
  // comparison refuses it under any bound.
  if (rank_bound >= coordinates->size()) {
    return fail(refused("synthesis target must be nonempty and constrained by its rank bound"));
  }
  // The edge list passes the memory gate, which stops the call when it is
  // refused.
  return core::stop::guard([&]() -> Result<SynthesisState> {
    return SynthesisState{scenario,
                          step,
                          ::kyven::cohomology::graph::active_edges(graph, scale),
                          space.id,
                          std::move(*coordinates),
                          rank_bound};
  });
}

// Equal endpoints give an edge (u, u), which validate_problem later refuses.
SynthesisAction SynthesisAction::throughout(std::uint64_t u, std::uint64_t v, std::uint64_t cost,
                                            std::span<const SynthesisState> states) {
  SynthesisAction action{std::minmax(u, v), cost, {}};
  // Goes through the memory gate, which is why actions_throughout calls this under a stop guard.
  core::memory::make_room(action.states, states.size(), "synthesis action states");
  // Positions run upwards from 0, the strictly increasing order validate_problem asks for: three
  // states give 0, 1, 2.
  for (std::uint64_t k = 0; k < states.size(); ++k) {
    action.states.push_back(k);
  }
  return action;
}

Result<std::vector<SynthesisState>> compile_kinetic_states(
    const kinetic::KineticFiltration& schedule, std::uint64_t scenario, std::uint64_t dimension,
    std::uint32_t modulus, std::uint64_t max_rank, double scale, const CohomologyLimits& limits,
    std::uint64_t state_limit) {
  // A vertex count over the cohomology cap builds no graph: the schedule's
  // own refusals, then the graph's, then the space request's.
  if (auto capped = space_api::check_vertex_count(schedule.n(), limits); !capped) {
    if (auto checked = schedule.check_critical_graphs(scale); !checked) {
      return fail(std::move(checked.error()));
    }
    if (auto checked = SparseDistanceMatrix::check_triplets(schedule.n(), {}); !checked) {
      return fail(std::move(checked.error()));
    }
    return fail(std::move(capped.error()));
  }
  auto sampled = schedule.critical_graphs(scale);
  if (!sampled) {
    return fail(std::move(sampled.error()));
  }
  // Counted before any space is computed, so an oversized schedule is refused before the costly
  // part.
  if (sampled->size() > state_limit) {
    return fail(refused("synthesis affine schedule exceeds its state limit"));
  }
  return core::stop::guard([&]() -> Result<std::vector<SynthesisState>> {
    std::vector<SynthesisState> states;
    // The index over all sampled graphs becomes the step, so skipped graphs leave gaps: if only
    // graphs 1 and 4 are kept, their steps are 1 and 4. The steps still rise, which gives the
    // state order validate_instance needs.
    for (std::size_t i = 0; i < sampled->size(); ++i) {
      core::cancel::poll();
      const SparseDistanceMatrix& graph = (*sampled)[i].graph;
      auto space = space_api::cohomology_space(graph, dimension, scale, modulus, limits);
      if (!space) {
        return fail(std::move(space.error()));
      }
      // Such a graph already meets the ceiling, and from_subspace would refuse its bound. With
      // max_rank 1, a space of dimension 1 is skipped and one of dimension 2 is kept.
      if (space->classes.size() <= max_rank) {
        continue;
      }
      auto state = SynthesisState::from_subspace(scenario, i, graph, *space,
                                                 space->full_subspace(), scale, max_rank);
      if (!state) {
        return fail(std::move(state.error()));
      }
      core::memory::make_room(states, 1, "synthesis states");
      states.push_back(std::move(*state));
    }
    return states;
  });
}

Result<TopologicalSpecification> TopologicalSpecification::from_kinetic_rank_ceiling(
    const kinetic::KineticFiltration& schedule, std::uint64_t scenario, std::uint64_t dimension,
    std::uint32_t modulus, std::uint64_t max_rank, double scale, const CohomologyLimits& limits) {
  // UINT64_MAX lifts the state limit here; validate_instance applies the limit later, when it
  // compiles the schedule again.
  auto states = compile_kinetic_states(schedule, scenario, dimension, modulus, max_rank, scale,
                                       limits, UINT64_MAX);
  if (!states) {
    return fail(std::move(states.error()));
  }
  return core::stop::guard([&]() -> Result<TopologicalSpecification> {
    TopologicalSpecification instance;
    instance.states = std::move(*states);
    // emplace creates the schedule inside this call, so the optional is already filled when the
    // next line dereferences it.
    core::memory::make_room(instance.affine_schedule.emplace().trajectories,
                            schedule.edges().size(), "synthesis affine schedule");
    AffineSchedule& kept = *instance.affine_schedule;
    kept.scenario = scenario;
    // Copied from the filtration's own edges, because check_schedule compares the stored list with
    // what a rebuilt filtration returns.
    kept.trajectories.assign(schedule.edges().begin(), schedule.edges().end());
    kept.start = schedule.start();
    kept.end = schedule.end();
    kept.max_rank = max_rank;
    instance.vertex_count = schedule.n();
    instance.dimension = dimension;
    instance.scale = scale;
    instance.modulus = modulus;
    return instance;
  });
}

// Zero is refused as well as anything over the upper end: with an upper end of 100, the values 1
// to 100 pass.
Result<void> validate_work_limits(std::uint64_t oracle_limit, std::uint64_t node_limit,
                                  std::uint64_t max_oracle_calls, std::uint64_t max_nodes) {
  if (oracle_limit == 0 || oracle_limit > max_oracle_calls || node_limit == 0 ||
      node_limit > max_nodes) {
    return fail(refused(action_refusal));
  }
  return {};
}

// Polls through check_state_edges but sets no stop guard itself; validate_problem and
// actions_throughout both call it inside one. The size and scale checks come first, so the
// compilation and the walk over the states start with bounded counts.
Result<void> validate_instance(const TopologicalSpecification& instance,
                                    const SynthesisLimits& limits) {
  const auto& states = instance.states;
  // isfinite is needed beside the sign test because a NaN is not below zero and would pass that
  // test alone.
  if (instance.vertex_count > limits.max_vertices ||
      states.size() > std::min(limits.max_states, state_cap) ||
      !std::isfinite(instance.scale) || instance.scale < 0.0) {
    return fail(refused("synthesis specification size or scale is invalid"));
  }
  // An instance without a schedule skips the recompilation and is held only to the form checks
  // below.
  if (instance.affine_schedule) {
    if (auto checked = check_schedule(instance, *instance.affine_schedule, limits);
        !checked) {
      return checked;
    }
  }
  // Summed over the vectors of all states, since max_terms bounds the whole instance and not one
  // state.
  std::uint64_t terms = 0;
  for (std::size_t k = 0; k < states.size(); ++k) {
    const SynthesisState& state = states[k];
    // The order is strict, so no (scenario, step) pair can occur twice: (0,2), (1,0) passes, while
    // (1,0), (0,2) and a repeated (0,2) are refused.
    if (k > 0 && !(std::pair(states[k - 1].scenario, states[k - 1].step) <
                   std::pair(state.scenario, state.step))) {
      return fail(refused("synthesis states are not in canonical scenario and step order"));
    }
    if (auto checked = check_state_edges(state, instance.vertex_count, limits); !checked) {
      return checked;
    }
    if (auto checked = check_state_target(state, instance.modulus); !checked) {
      return checked;
    }
    for (const CoordinateVector& vector : state.target_coordinates) {
      // A plain sum could wrap round to a small number and pass the limit below.
      const auto total = core::checked::add(terms, vector.size());
      if (!total) {
        return fail(refused("synthesis target term count overflows"));
      }
      terms = *total;
    }
  }
  if (terms > limits.max_terms) {
    return fail(refused("synthesis target terms exceed their limit"));
  }
  return {};
}

// The smaller bound wins, so raising max_actions past action_cap has no effect.
Result<void> check_action_count(std::uint64_t count, const SynthesisLimits& limits) {
  if (count > std::min(limits.max_actions, action_cap)) {
    return fail(refused(action_refusal));
  }
  return {};
}

// Changes the list in place, and leaves it swapped and sorted even when the answer is false. (5,2)
// at cost 3 and (2,5) at cost 1 become (2,5) at cost 1 and (2,5) at cost 3, and the answer is
// false.
bool canonicalize_candidates(std::vector<SynthesisCandidate>& candidates) {
  for (auto& candidate : candidates) {
    if (candidate.u > candidate.v) {
      std::swap(candidate.u, candidate.v);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SynthesisCandidate& a, const SynthesisCandidate& b) {
                     return std::tie(a.u, a.v, a.cost) < std::tie(b.u, b.v, b.cost);
                   });
  // Looking at neighbours is enough: after the sort, candidates for the same edge stand side by
  // side whatever their costs.
  return std::adjacent_find(candidates.begin(), candidates.end(),
                            [](const SynthesisCandidate& a, const SynthesisCandidate& b) {
                              return a.u == b.u && a.v == b.v;
                            }) == candidates.end();
}

Result<std::vector<SynthesisAction>> actions_throughout(
    std::span<const SynthesisCandidate> candidates,
    const TopologicalSpecification& instance, const SynthesisLimits& limits) {
  // Without states an action's list would be empty, which validate_problem refuses. The candidates
  // are not looked at in this case, not even their count.
  if (instance.states.empty()) {
    return std::vector<SynthesisAction>{};
  }
  if (auto counted = check_action_count(candidates.size(), limits); !counted) {
    // The guard is needed because validate_instance can poll for cancellation.
    if (auto checked = core::stop::guard([&] { return validate_instance(instance, limits); });
        !checked) {
      return fail(std::move(checked.error()));
    }
    return fail(std::move(counted.error()));
  }
  return core::stop::guard([&]() -> Result<std::vector<SynthesisAction>> {
    std::vector<SynthesisAction> actions;
    core::memory::make_room(actions, candidates.size(), "synthesis actions");
    for (const SynthesisCandidate& candidate : candidates) {
      // Each candidate expands to one position per state, so 16384 candidates over 1024 states
      // make 16,777,216 entries; polling here lets a cancellation land between candidates.
      core::cancel::poll();
      actions.push_back(SynthesisAction::throughout(candidate.u, candidate.v, candidate.cost,
                                                    instance.states));
    }
    return actions;
  });
}

// One guard covers all the steps. The work limits are checked last, so a fault in the instance or
// the actions is reported ahead of them.
Result<void> validate_problem(const TopologicalSpecification& instance,
                              std::span<const SynthesisAction> actions,
                              std::uint64_t oracle_limit, std::uint64_t node_limit,
                              const SynthesisLimits& limits) {
  return core::stop::guard([&]() -> Result<void> {
    if (auto checked = validate_instance(instance, limits); !checked) {
      return checked;
    }
    if (auto checked = check_action_count(actions.size(), limits); !checked) {
      return checked;
    }
    const std::uint64_t state_count = instance.states.size();
    for (std::size_t k = 0; k < actions.size(); ++k) {
      const SynthesisAction& action = actions[k];
      // The strict order refuses identical actions but lets one edge appear again with another
      // cost or state list: (0,1) at cost 1 followed by (0,1) at cost 2 passes.
      bool valid = action.cost >= 1 && action.edge.first < action.edge.second &&
                   action.edge.second < instance.vertex_count && !action.states.empty() &&
                   (k == 0 || actions[k - 1] < action);
      // Positions must be strictly increasing and below the state count. With 3 states, the list
      // 0, 2 passes, while 2, 0 and 1, 1 and 0, 3 are refused.
      for (std::size_t s = 0; valid && s < action.states.size(); ++s) {
        valid = action.states[s] < state_count && (s == 0 || action.states[s - 1] < action.states[s]);
      }
      if (!valid) {
        return fail(refused(action_refusal));
      }
    }
    return validate_work_limits(oracle_limit, node_limit, limits.max_oracle_calls,
                                limits.max_nodes);
  });
}

}  // namespace kyven::synthesis
