#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bytes/model.hpp"
#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "kinetic/model.hpp"

// Cohomology-rank synthesis: the cheapest edge insertions after which, in
// every state, the part of a chosen target subspace of the degree-d
// cohomology over Z/p that still extends to the edited graph has rank at
// most the state's bound. Inserting edges only adds simplices, so a
// selection that suffices stays sufficient when actions are added: the
// monotone search solves it.
namespace kyven::synthesis {

using ::kyven::cohomology::model::CohomologyLimits;
using ::kyven::cohomology::model::CohomologySpace;
using ::kyven::cohomology::model::CohomologySpaceId;
using ::kyven::cohomology::model::CohomologySubspace;
using ::kyven::cohomology::model::CoordinatePair;
using distances::SparseDistanceMatrix;
using Edge = std::pair<std::uint64_t, std::uint64_t>;
using CoordinateVector = std::vector<CoordinatePair>;

// One constrained state: a graph on the common vertices as its edges within
// the scale, a target subspace of its space by coordinates in the canonical
// basis, and the largest rank of the target allowed to survive.
struct SynthesisState {
  std::uint64_t scenario = 0;
  std::uint64_t step = 0;
  std::vector<Edge> active_edges;
  CohomologySpaceId space_id;
  std::vector<CoordinateVector> target_coordinates;
  std::uint64_t rank_bound = 0;

  // The state of a graph whose space at the scale is given, with a target
  // subspace of that space: "synthesis state graph and cohomology space
  // disagree" when the scale's bits or the vertex count differ from the
  // space's, "synthesis target must be nonempty and constrained by its rank
  // bound" unless the bound is below the target's dimension.
  static Result<SynthesisState> from_subspace(std::uint64_t scenario, std::uint64_t step,
                                              const SparseDistanceMatrix& graph,
                                              const CohomologySpace& space,
                                              const CohomologySubspace& target, double scale,
                                              std::uint64_t rank_bound);

  friend bool operator==(const SynthesisState&, const SynthesisState&) = default;
};

// The affine schedule an instance was compiled from, kept so that a
// verifier compiles it again.
struct AffineSchedule {
  std::uint64_t scenario = 0;
  std::vector<kinetic::KineticEdge> trajectories;
  double start = 0.0;
  double end = 0.0;
  std::uint64_t max_rank = 0;
};

struct TopologicalSpecification {
  // Strictly increasing in (scenario, step).
  std::vector<SynthesisState> states;
  std::optional<AffineSchedule> affine_schedule;
  std::uint64_t vertex_count = 0;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;

  // Every critical graph of the schedule at the scale whose space has
  // dimension above max_rank, as a state with its whole space as target and
  // max_rank as bound, the graph's position as its step; no state limit.
  static Result<TopologicalSpecification> from_kinetic_rank_ceiling(
      const kinetic::KineticFiltration& schedule, std::uint64_t scenario,
      std::uint64_t dimension, std::uint32_t modulus, std::uint64_t max_rank, double scale,
      const CohomologyLimits& limits);
};

// One candidate insertion of an edge (u < v) at a positive cost in the
// states listed by position. Ordered by edge, cost, then state list.
struct SynthesisAction {
  Edge edge;
  std::uint64_t cost = 0;
  std::vector<std::uint64_t> states;

  // The action on (min(u, v), max(u, v)) in every state of the list;
  // nothing is checked here.
  static SynthesisAction throughout(std::uint64_t u, std::uint64_t v, std::uint64_t cost,
                                    std::span<const SynthesisState> states);

  friend bool operator==(const SynthesisAction&, const SynthesisAction&) = default;
  friend auto operator<=>(const SynthesisAction&, const SynthesisAction&) = default;
};

// The caps the library never passes, whatever the record says.
inline constexpr std::uint64_t state_cap = 4096;
inline constexpr std::uint64_t action_cap = 65536;
inline constexpr std::uint64_t proof_term_cap = 100000000;
inline constexpr std::uint64_t proof_node_cap = 10000000;
// The work limits every caller defaults to.
inline constexpr std::uint64_t default_work_limit = 2000000;

// Every caller fills the record with these values; only the byte limit and
// the two work limits may come from its options.
struct SynthesisLimits {
  CohomologyLimits cohomology;
  std::uint64_t max_bytes = 1073741824;
  std::uint64_t max_vertices = 1000000;
  std::uint64_t max_active_edges = 20000000;
  std::uint64_t max_states = 1024;
  std::uint64_t max_actions = 16384;
  std::uint64_t max_terms = 10000000;
  std::uint64_t max_oracle_calls = default_work_limit;
  std::uint64_t max_nodes = default_work_limit;
  std::uint64_t max_proof_nodes = 2000000;
  std::uint64_t max_proof_depth = 1024;
  kinetic::KineticLimits kinetic;

  static SynthesisLimits with_work_limits(std::uint64_t oracle_calls, std::uint64_t nodes);
};

// The critical graphs of the schedule at the scale made states as
// from_kinetic_rank_ceiling says; more sampled graphs than state_limit (all
// count) is "synthesis affine schedule exceeds its state limit".
Result<std::vector<SynthesisState>> compile_kinetic_states(
    const kinetic::KineticFiltration& schedule, std::uint64_t scenario, std::uint64_t dimension,
    std::uint32_t modulus, std::uint64_t max_rank, double scale, const CohomologyLimits& limits,
    std::uint64_t state_limit);

// Checks 1 to 4 of validate_problem: the instance alone.
Result<void> validate_instance(const TopologicalSpecification& instance,
                                    const SynthesisLimits& limits);

// The action count of check 5: at most min(max_actions, action_cap).
Result<void> check_action_count(std::uint64_t count, const SynthesisLimits& limits);

// A candidate as people give it: two endpoints in either order and a cost.
struct SynthesisCandidate {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint64_t cost = 0;
};

// Each edge written (smaller, larger), the list sorted stably by edge and
// cost: the order of the actions they become. False when two name one edge,
// whatever their costs; each front end words that refusal its own way.
bool canonicalize_candidates(std::vector<SynthesisCandidate>& candidates);

// The actions of canonical candidates, each throughout the instance's
// states; none when it has no state. More candidates than the action cap
// are refused before any is expanded (each would list every state): the
// instance's own refusal first, as validate_problem gives it.
Result<std::vector<SynthesisAction>> actions_throughout(
    std::span<const SynthesisCandidate> candidates,
    const TopologicalSpecification& instance, const SynthesisLimits& limits);

// Both work limits between 1 and their upper ends, ends included.
Result<void> validate_work_limits(std::uint64_t oracle_limit, std::uint64_t node_limit,
                                  std::uint64_t max_oracle_calls, std::uint64_t max_nodes);

// The checks every build and every verification runs first, in order; the
// first failure is the error.
Result<void> validate_problem(const TopologicalSpecification& instance,
                              std::span<const SynthesisAction> actions,
                              std::uint64_t oracle_limit, std::uint64_t node_limit,
                              const SynthesisLimits& limits);

}  // namespace kyven::synthesis
