#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "coverage/frontier/model.hpp"
#include "coverage/model.hpp"
#include "search/model.hpp"

// Composition of independent components: each component is searched apart,
// once per activation cap, for its frontier of (activations, cost), and the
// frontiers are combined under the overall cap into one cheapest plan. The
// searches share one oracle-call budget and one node budget.
namespace kyven::coverage::frontier {

// Both limits positive; the components of the instance and the
// actions. Running out of budget, or a component search that does not
// finish, ends the composition as incomplete; a component no plan covers
// makes it infeasible once every component has been searched. An interrupt
// ends it with "operation interrupted".
Result<CoverageComposition> compose_coverage_frontiers(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::uint64_t activation_cap, const CoverageSynthesisLimits& limits);

// One search of a component's actions under a cap, its plans evaluated on
// the component's states only, within what is left of the budgets; its work
// is added to the totals. Nothing when a budget is spent.
Result<std::optional<search::SearchResult>> search_component(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    const CoverageComponent& component, std::span<const std::uint64_t> costs,
    std::uint64_t cap, const CoverageSynthesisLimits& limits, CoverageSearchTotals& totals);

// Puts an optimal result of the component (local candidates) into its
// frontier; the number of activations of the result, kept or not.
Result<std::uint64_t> insert_result(std::vector<CoverageFrontierEntry>& frontier,
                                    std::span<const std::uint64_t> component_actions,
                                    const search::SearchResult& result);

// Drops the entry when one of the frontier dominates it, else removes those
// it dominates and keeps the frontier sorted.
void insert_nondominated(std::vector<CoverageFrontierEntry>& frontier,
                         CoverageFrontierEntry entry);

// total + amount, or InvalidInput with the message on overflow.
Result<std::uint64_t> checked_sum(std::uint64_t total, std::uint64_t amount,
                                  std::string_view message);

// One frontier folded into the table: every plan with every entry, within
// the overall cap, the cheapest (then the smallest selection) kept per
// number of activations.
Result<CombinationTable> combine(const CombinationTable& table,
                                 std::span<const CoverageFrontierEntry> frontier,
                                 std::uint64_t overall_cap);

}  // namespace kyven::coverage::frontier
