/*
 * Answers, for a chosen set of edge insertions, how much of each state's target subspace still
 * extends over the edited graph. Building the oracle computes and checks one graph, space and
 * target per state, stored at equal indices. A query then writes a key per state, made of the
 * state and the actions that touch it, and either finds the rank in the cache or rebuilds the
 * edited graph, computes its cohomology and restricts it to the state's own. The key, edge buffer
 * and cache are members that queries overwrite, so one query must finish before the next begins on
 * the same oracle.
 */
#include "synthesis/oracle.hpp"

#include <algorithm>

#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "search/helpers.hpp"

namespace kyven::synthesis {

namespace {

namespace space_api = ::kyven::cohomology::api;
using ::kyven::cohomology::graph::graph_from_edges;

using Cache = core::GuardedMap<std::vector<std::uint64_t>, std::uint64_t>;

}  // namespace

// The oracle keeps a pointer to the instance and a span over the actions, so both must outlive it
// and stay unchanged. The first state that fails a check ends the build, and no partial oracle is
// returned.
Result<TopologyOracle> TopologyOracle::build(const TopologicalSpecification& instance,
                                             std::span<const SynthesisAction> actions,
                                             const SynthesisLimits& limits) {
  return core::stop::guard([&]() -> Result<TopologyOracle> {
    TopologyOracle oracle;
    oracle.instance_ = &instance;
    oracle.actions_ = actions;
    oracle.cohomology_limits_ = limits.cohomology;
    const auto& states = instance.states;
    core::memory::make_room(oracle.graphs_, states.size(), "synthesis oracle graphs");
    core::memory::make_room(oracle.spaces_, states.size(), "synthesis oracle spaces");
    core::memory::make_room(oracle.targets_, states.size(), "synthesis oracle targets");
    for (const SynthesisState& state : states) {
      core::cancel::poll();
      auto graph = graph_from_edges(instance.vertex_count, state.active_edges);
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      auto space = space_api::cohomology_space(*graph, instance.dimension,
                                               instance.scale, instance.modulus,
                                               limits.cohomology);
      if (!space) {
        return fail(std::move(space.error()));
      }
      // Coordinates mean something only in the space they were written for, so the identity is
      // compared before they are read.
      if (space->id != state.space_id) {
        return fail(
            Error::invalid_input("synthesis state target is bound to a different active complex"));
      }
      auto target = space->subspace_from_coordinates(state.target_coordinates);
      if (!target) {
        return fail(std::move(target.error()));
      }
      // Fewer generators than given vectors means the vectors were dependent. With 3 generators
      // the bound may be 0, 1 or 2: a bound of 3 could never be exceeded, so the state would
      // constrain nothing. An empty target is refused for the same reason.
      if (target->generators.size() != state.target_coordinates.size() ||
          state.rank_bound >= target->generators.size()) {
        return fail(Error::invalid_input(
            "synthesis state target is not a canonical constrained subspace"));
      }
      // Moved only now because the steps above still read the graph and the space. The three
      // pushes stay together so that one index serves all three vectors.
      oracle.graphs_.push_back(std::move(*graph));
      oracle.spaces_.push_back(std::move(*space));
      oracle.targets_.push_back(std::move(*target));
    }
    return oracle;
  });
}

// Expects key_ to be filled already for this same state, with the state's index in front, as
// intersection_ranks does just before the call.
Result<std::uint64_t> TopologyOracle::state_rank(std::size_t state) {
  if (const std::uint64_t* cached = cache_.find(key_)) {
    return *cached;
  }
  core::cancel::poll();
  const SynthesisState& own = instance_->states[state];
  // The applicable actions follow the state's index in the key.
  const std::size_t applicable = key_.size() - 1;
  core::memory::require(own.active_edges.size() + applicable, sizeof(Edge),
                        "synthesis edited edges");
  edited_.assign(own.active_edges.begin(), own.active_edges.end());
  // Slot 0 is the state, so actions start at 1: the key {2, 0, 5} adds the edges of actions 0 and
  // 5 to those of state 2.
  for (std::size_t k = 1; k < key_.size(); ++k) {
    edited_.push_back(actions_[key_[k]].edge);
  }
  // An action may insert an edge that is already active or that another action inserts too.
  // Sorting brings equal edges together, which std::unique needs to drop them.
  std::sort(edited_.begin(), edited_.end());
  edited_.erase(std::unique(edited_.begin(), edited_.end()), edited_.end());
  auto graph = graph_from_edges(instance_->vertex_count, edited_);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto space = space_api::cohomology_space(*graph, instance_->dimension,
                                           instance_->scale, instance_->modulus,
                                           cohomology_limits_);
  if (!space) {
    return fail(std::move(space.error()));
  }
  // The state's complex is a subcomplex of the edited one on the same
  // vertices: a target class survives when it is the restriction of an
  // edited class.
  auto restriction =
      space_api::cohomology_restriction(*graph, *space, graphs_[state], spaces_[state]);
  if (!restriction) {
    return fail(std::move(restriction.error()));
  }
  auto rank = restriction->image_intersection_rank(spaces_[state], targets_[state]);
  if (!rank) {
    return fail(std::move(rank.error()));
  }
  // The map doubles its table as it fills: the gate is asked for the
  // doubled table, and for the key's words, as the map may next grow.
  if (cache_.size() >= gate_) {
    const std::uint64_t room = std::max<std::uint64_t>(16, 2 * cache_.size());
    core::memory::require(Cache::bytes_for(room), 1, "synthesis oracle cache");
    gate_ = room;
  }
  core::memory::require(key_.size(), sizeof(std::uint64_t), "synthesis oracle cache");
  // Reached only after a successful computation, so a failure is not cached and the same key is
  // computed again when next asked.
  cache_.try_emplace(key_, *rank);
  return *rank;
}

Result<std::vector<std::uint64_t>> TopologyOracle::intersection_ranks(
    std::span<const search::Candidate> selection) {
  return core::stop::guard([&]() -> Result<std::vector<std::uint64_t>> {
    const auto& states = instance_->states;
    std::vector<std::uint64_t> ranks;
    core::memory::make_room(ranks, states.size(), "synthesis ranks");
    for (std::size_t state = 0; state < states.size(); ++state) {
      key_.clear();
      core::memory::require(selection.size() + 1, sizeof(std::uint64_t), "synthesis oracle key");
      key_.push_back(state);
      for (const search::Candidate chosen : selection) {
        const auto& listed = actions_[chosen].states;
        // The search needs each action's state list in ascending order. If action 4 does not list
        // state 0, the selections {1, 4, 7} and {1, 7} both give state 0 the key {0, 1, 7} when
        // the other two do, and share one rank.
        if (std::binary_search(listed.begin(), listed.end(), state)) {
          key_.push_back(chosen);
        }
      }
      auto rank = state_rank(state);
      if (!rank) {
        return fail(std::move(rank.error()));
      }
      ranks.push_back(*rank);
    }
    return ranks;
  });
}

Result<bool> TopologyOracle::survives(std::span<const search::Candidate> selection) {
  auto ranks = intersection_ranks(selection);
  if (!ranks) {
    return fail(std::move(ranks.error()));
  }
  const auto& states = instance_->states;
  for (std::size_t state = 0; state < states.size(); ++state) {
    // A rank equal to the bound is still within it: with a bound of 1, rank 1 passes and rank 2
    // survives.
    if ((*ranks)[state] > states[state].rank_bound) {
      return true;
    }
  }
  return false;
}

std::vector<std::uint64_t> TopologyOracle::target_dimensions() const {
  std::vector<std::uint64_t> dimensions;
  dimensions.reserve(targets_.size());
  for (const CohomologySubspace& target : targets_) {
    dimensions.push_back(target.generators.size());
  }
  return dimensions;
}

Result<std::uint64_t> selected_cost(std::span<const search::Candidate> selection,
                                    std::span<const std::uint64_t> costs) {
  if (const auto sum = search::cost_sum(selection, costs)) {
    return *sum;
  }
  return fail(Error::invalid_input("synthesis selected cost overflows"));
}

Result<std::uint64_t> blocker_bound(std::span<const search::Selection> blockers,
                                    std::span<const std::uint64_t> costs) {
  // With costs {3, 5, 2} and blockers {0, 1} and {2} the sum is 3 + 2 = 5. If blockers share no
  // action, a selection taking at least one from each costs no less than this.
  if (const auto sum = search::cheapest_sum(blockers, costs)) {
    return *sum;
  }
  return fail(Error::invalid_input("synthesis blocker bound overflows"));
}

std::vector<std::uint64_t> action_costs(std::span<const SynthesisAction> actions) {
  std::vector<std::uint64_t> costs;
  core::memory::make_room(costs, actions.size(), "synthesis action costs");
  for (const SynthesisAction& action : actions) {
    costs.push_back(action.cost);
  }
  return costs;
}

}  // namespace kyven::synthesis
