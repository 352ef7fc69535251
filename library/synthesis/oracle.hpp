#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/guarded_map.hpp"
#include "search/model.hpp"
#include "synthesis/instance.hpp"

// The one question the search, the proofs and the artifact's checks ask of a
// selection of actions: per state, the rank of the target that still
// extends over the edited graph, and whether some state keeps more than its
// bound.
namespace kyven::synthesis {

class TopologyOracle {
 public:
  // Per state, in order: its graph of weight-0 edges, its space at the
  // scale ("synthesis state target is bound to a different active complex"
  // unless its identity is the state's), and its target ("synthesis state
  // target is not a canonical constrained subspace" unless the vectors are
  // independent and the bound below their number). The problem must have
  // passed validate_problem; it is borrowed for the oracle's life.
  static Result<TopologyOracle> build(const TopologicalSpecification& instance,
                                      std::span<const SynthesisAction> actions,
                                      const SynthesisLimits& limits);

  // Per state, the dimension of the target's intersection with the image of
  // the restriction from the edited graph's cohomology. Selections are
  // strictly increasing valid action indices.
  Result<std::vector<std::uint64_t>> intersection_ranks(
      std::span<const search::Candidate> selection);

  // True when some state's rank is above its bound.
  Result<bool> survives(std::span<const search::Candidate> selection);
  Result<bool> operator()(std::span<const search::Candidate> selection) {
    return survives(selection);
  }

  // Per state, the target's dimension.
  std::vector<std::uint64_t> target_dimensions() const;

  // The ranks computed so far, one per (state, applicable actions).
  std::size_t cache_entries() const { return cache_.size(); }

 private:
  TopologyOracle() = default;

  Result<std::uint64_t> state_rank(std::size_t state);

  const TopologicalSpecification* instance_ = nullptr;
  std::span<const SynthesisAction> actions_;
  CohomologyLimits cohomology_limits_;
  std::vector<SparseDistanceMatrix> graphs_;
  std::vector<CohomologySpace> spaces_;
  std::vector<CohomologySubspace> targets_;
  // Keyed by the state's index followed by its applicable actions: a
  // selection's actions that do not touch a state share its entry.
  core::GuardedMap<std::vector<std::uint64_t>, std::uint64_t> cache_;
  // The entry count at which the cache next asks the memory gate.
  std::uint64_t gate_ = 0;
  // Reused by every query: the key asked, the edited edges.
  std::vector<std::uint64_t> key_;
  std::vector<Edge> edited_;
};

// The sum of a selection's costs: "synthesis selected cost overflows".
Result<std::uint64_t> selected_cost(std::span<const search::Candidate> selection,
                                    std::span<const std::uint64_t> costs);

// The sum over blockers of each one's cheapest cost (an empty blocker counts
// 0): "synthesis blocker bound overflows".
Result<std::uint64_t> blocker_bound(std::span<const search::Selection> blockers,
                                    std::span<const std::uint64_t> costs);

// The actions' costs in action order.
std::vector<std::uint64_t> action_costs(std::span<const SynthesisAction> actions);

}  // namespace kyven::synthesis
