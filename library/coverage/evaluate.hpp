#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "coverage/model.hpp"

// Plan evaluation: whether a selection of candidate activations keeps the
// fence covered in every state of a instance under every failure set
// of exactly min(failable active sensors, budget) sensors, the oracle of
// coverage synthesis.
namespace kyven::coverage::evaluate {

// The actions are at most max_actions, each on a distinct sensor that is no
// fence vertex and no base sensor of its states, with a positive cost and a
// strictly ascending, non-empty list of states; their costs sum within 64
// bits.
Result<void> validate_actions(const CoverageSpecification& instance,
                              std::span<const CoverageAction> actions, std::uint64_t max_actions);

// A instance with an affine source holds exactly the states its
// schedule gives.
Result<void> validate_source(const CoverageSpecification& instance,
                             const CoverageSynthesisLimits& limits);

// The instance and the actions validated, then every state.
Result<CoveragePlanEvaluation> evaluate_coverage_plan(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::span<const std::uint64_t> selection, const CoverageLimits& limits);

// The evaluation proper over the given states (strictly ascending indices),
// for a instance and actions already valid.
Result<CoveragePlanEvaluation> evaluate_coverage_plan_states_prevalidated(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::span<const std::uint64_t> selection, std::span<const std::uint64_t> states,
    const CoverageLimits& limits);

// The monotone oracle: whether a hole survives the selection (the plan is
// not covered).
Result<bool> survives(const CoverageSpecification& instance,
                      std::span<const CoverageAction> actions,
                      std::span<const std::uint64_t> selection, const CoverageLimits& limits);

// The root of index's set, every parent on the way set to the root. The
// index is below parents.size().
std::uint64_t find_set(std::vector<std::uint64_t>& parents, std::uint64_t index);

namespace detail {

// One check: the state's graph and the surviving sensors.
using Check = std::function<Result<PlanarCoverageResult>(const SparseDistanceMatrix& graph,
                                                         std::span<const std::uint64_t> alive)>;

// The prevalidated evaluation with each check made by check, for the tests
// of the counting and the order of the failure sets.
Result<CoveragePlanEvaluation> evaluate_states_with(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::span<const std::uint64_t> selection, std::span<const std::uint64_t> states,
    const CoverageLimits& limits, const Check& check);

}  // namespace detail

}  // namespace kyven::coverage::evaluate
