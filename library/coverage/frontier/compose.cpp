/*
 * Finds a cheapest plan by solving each independent component apart and then joining the results.
 * compose_coverage_frontiers runs search_component repeatedly per component, files the optimal
 * results through insert_result into a frontier of trade-offs between activations and cost, and
 * folds the frontiers one after another into a table with combine. The totals passed through the
 * searches carry the shared budgets, so the work of earlier components reduces what later ones may
 * use. Selections are local candidate numbers inside a search and global action indices everywhere
 * else.
 */
#include "coverage/frontier/compose.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/evaluate.hpp"
#include "search/helpers.hpp"
#include "search/minimize.hpp"

namespace kyven::coverage::frontier {

namespace {

using search::SearchResult;
using search::SearchStatus;

// X dominates Y: no more activations, no more cost, and fewer activations,
// less cost or (both equal) a selection not after Y's.
bool dominates(const CoverageFrontierEntry& x, const CoverageFrontierEntry& y) {
  // An entry with 2 activations at cost 5 dominates one with 2 at cost 7 or 3 at cost 5. Two
  // identical entries dominate each other, which is how a repeated result gets dropped.
  return x.activations <= y.activations && x.cost <= y.cost &&
         (x.activations < y.activations || x.cost < y.cost || x.selection <= y.selection);
}

bool entry_before(const CoverageFrontierEntry& a, const CoverageFrontierEntry& b) {
  return std::tie(a.activations, a.cost, a.selection) <
         std::tie(b.activations, b.cost, b.selection);
}

// Cheaper, or as cheap with a smaller selection (a proper prefix first).
bool better(std::uint64_t cost, const std::vector<std::uint64_t>& selection,
            const CombinedPlan& held) {
  return cost < held.cost || (cost == held.cost && selection < held.selection);
}

// Cost and selection are left as constructed; the optimal path fills them in afterwards, and the
// other endings return no plan.
CoverageComposition ended(SearchStatus status, std::vector<CoverageComponentFrontier> frontiers,
                          const CoverageSearchTotals& totals) {
  CoverageComposition composition;
  composition.status = status;
  composition.frontiers = std::move(frontiers);
  composition.totals = totals;
  return composition;
}

// An absent result means the budget was spent before the search began. Infeasible counts as
// finished, because it is a definite answer.
bool finished(const std::optional<SearchResult>& result) {
  return result && result->status != SearchStatus::Incomplete;
}

}  // namespace

Result<std::uint64_t> checked_sum(std::uint64_t total, std::uint64_t amount,
                                  std::string_view message) {
  const auto sum = core::checked::add(total, amount);
  if (!sum) {
    return fail(Error::invalid_input(std::string(message)));
  }
  return *sum;
}

// Given (1, 9) and (3, 4) as activations and cost, adding (2, 4) removes (3, 4) and leaves (1, 9),
// (2, 4). Since no kept entry dominates another, cost falls strictly as activations rise.
void insert_nondominated(std::vector<CoverageFrontierEntry>& frontier,
                         CoverageFrontierEntry entry) {
  if (std::ranges::any_of(frontier, [&](const CoverageFrontierEntry& held) {
        return dominates(held, entry);
      })) {
    return;
  }
  std::erase_if(frontier,
                [&](const CoverageFrontierEntry& held) { return dominates(entry, held); });
  core::memory::make_room(frontier, 1, "coverage frontier");
  // The place is searched after the erasure and make_room, either of which can invalidate
  // iterators. The entry is still intact during the search, as std::move by itself moves nothing.
  frontier.insert(std::upper_bound(frontier.begin(), frontier.end(), entry, entry_before),
                  std::move(entry));
}

Result<std::uint64_t> insert_result(std::vector<CoverageFrontierEntry>& frontier,
                                    std::span<const std::uint64_t> component_actions,
                                    const SearchResult& result) {
  if (!result.upper_bound) {
    return fail(Error::invalid_input("optimal component result has no cost"));
  }
  CoverageFrontierEntry entry;
  core::memory::make_room(entry.selection, result.incumbent.size(), "coverage frontier selection");
  for (const search::Candidate local : result.incumbent) {
    // The search numbers candidates from 0 within the component; this maps them back to indices
    // into the full action list.
    entry.selection.push_back(component_actions[local]);
  }
  entry.activations = entry.selection.size();
  entry.cost = *result.upper_bound;
  // Read before the entry is moved away, because the caller needs the count even when the frontier
  // drops the entry.
  const std::uint64_t activations = entry.activations;
  insert_nondominated(frontier, std::move(entry));
  return activations;
}

Result<std::optional<SearchResult>> search_component(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    const CoverageComponent& component, std::span<const std::uint64_t> costs,
    std::uint64_t cap, const CoverageSynthesisLimits& limits, CoverageSearchTotals& totals) {
  // Testing both budgets here also keeps the subtractions below from wrapping, and a search is
  // never started with nothing left.
  if (totals.oracle_calls >= limits.oracle_limit || totals.nodes >= limits.node_limit) {
    return std::optional<SearchResult>();
  }
  std::vector<std::uint64_t> global;
  auto oracle = [&](std::span<const search::Candidate> local) -> Result<bool> {
    // The component's actions ascend, so the mapped selection does too.
    global.clear();
    core::memory::make_room(global, local.size(), "coverage component selection");
    for (const search::Candidate candidate : local) {
      global.push_back(component.actions[candidate]);
    }
    // Restricting the evaluation to the component's states is sound because no action outside the
    // component applies to them.
    auto evaluation = evaluate::evaluate_coverage_plan_states_prevalidated(
        instance, actions, global, component.states, limits.coverage);
    if (!evaluation) {
      return fail(std::move(evaluation.error()));
    }
    // True means a hole remains, so the search looks for a cheapest selection that turns this
    // false.
    return !evaluation->covered;
  };
  const std::uint64_t selection_limit = std::min<std::uint64_t>(component.actions.size(), cap);
  auto result = search::minimize_antitone(costs, selection_limit,
                                          limits.oracle_limit - totals.oracle_calls,
                                          limits.node_limit - totals.nodes, oracle);
  if (!result) {
    return fail(std::move(result.error()));
  }
  auto calls = checked_sum(totals.oracle_calls, result->oracle_calls,
                           "coverage composition oracle call count overflows");
  if (!calls) {
    return fail(std::move(calls.error()));
  }
  // Each total is stored before the next search starts, so the following call sees the reduced
  // budget. Cache hits are counted but limit nothing.
  totals.oracle_calls = *calls;
  auto nodes = checked_sum(totals.nodes, result->nodes,
                           "coverage composition search node count overflows");
  if (!nodes) {
    return fail(std::move(nodes.error()));
  }
  totals.nodes = *nodes;
  auto hits = checked_sum(totals.cache_hits, result->cache_hits,
                          "coverage composition cache hit count overflows");
  if (!hits) {
    return fail(std::move(hits.error()));
  }
  totals.cache_hits = *hits;
  return std::optional<SearchResult>(std::move(*result));
}

// With plans (1, 9), (2, 4) and entries (1, 3), (2, 1), the sums give 2 activations at 12, 3 at
// the cheaper of 10 and 7, and 4 at 5; a cap of 3 would leave out the last. An empty frontier
// gives an empty table, which the caller reads as infeasible.
Result<CombinationTable> combine(const CombinationTable& table,
                                 std::span<const CoverageFrontierEntry> frontier,
                                 std::uint64_t overall_cap) {
  CombinationTable next;
  for (const CombinedPlan& plan : table) {
    for (const CoverageFrontierEntry& entry : frontier) {
      core::cancel::poll();
      auto activations = checked_sum(plan.activations, entry.activations,
                                     "coverage composition activation count overflows");
      if (!activations) {
        return fail(std::move(activations.error()));
      }
      // Tested before the costs are added, so a pair over the cap cannot cause a cost overflow
      // error.
      if (*activations > overall_cap) {
        continue;
      }
      auto cost = checked_sum(plan.cost, entry.cost, "coverage composition cost overflows");
      if (!cost) {
        return fail(std::move(cost.error()));
      }
      std::vector<std::uint64_t> selection;
      core::memory::make_room(selection, plan.selection.size() + entry.selection.size(),
                              "coverage composition selection");
      // Components share no actions, so the union has as many elements as both selections together
      // and stays ascending if they are.
      std::ranges::set_union(plan.selection, entry.selection, std::back_inserter(selection));
      // The table is sorted by activations with one plan per count, so the lower bound finds
      // either the plan to compare with or the place to insert.
      auto at = std::ranges::lower_bound(next, *activations, {}, &CombinedPlan::activations);
      if (at == next.end() || at->activations != *activations) {
        core::memory::make_room(next, 1, "coverage combination table");
        // make_room may move the table: find the place again.
        at = std::ranges::lower_bound(next, *activations, {}, &CombinedPlan::activations);
        next.insert(at, CombinedPlan{*activations, *cost, std::move(selection)});
      } else if (better(*cost, selection, *at)) {
        at->cost = *cost;
        at->selection = std::move(selection);
      }
    }
  }
  return next;
}

Result<CoverageComposition> compose_coverage_frontiers(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::uint64_t activation_cap, const CoverageSynthesisLimits& limits) {
  // A zero limit would make the very first search return nothing and look like an exhausted
  // budget, so it is refused as bad input instead.
  if (limits.oracle_limit == 0 || limits.node_limit == 0) {
    return fail(Error::invalid_input("coverage composition search limits must be positive"));
  }
  return core::stop::guard([&]() -> Result<CoverageComposition> {
    auto components = instance.components(actions);
    if (!components) {
      return fail(std::move(components.error()));
    }
    CoverageSearchTotals totals;
    const std::uint64_t overall_cap = std::min<std::uint64_t>(actions.size(), activation_cap);
    std::vector<CoverageComponentFrontier> frontiers;
    std::vector<std::uint64_t> costs;
    for (CoverageComponent& component : *components) {
      core::cancel::poll();
      costs.clear();
      core::memory::make_room(costs, component.actions.size(), "coverage component costs");
      for (const std::uint64_t action : component.actions) {
        costs.push_back(actions[action].cost);
      }
      const std::uint64_t component_cap =
          std::min<std::uint64_t>(component.actions.size(), overall_cap);
      auto first = search_component(instance, actions, component, costs, component_cap,
                                    limits, totals);
      if (!first) {
        return fail(std::move(first.error()));
      }
      if (!finished(*first)) {
        // The frontiers returned are those of components completed earlier; a partly explored
        // frontier is left out, though its work is in the totals.
        return ended(SearchStatus::Incomplete, std::move(frontiers), totals);
      }
      CoverageComponentFrontier frontier;
      // An infeasible component keeps an empty frontier and the loop goes on, so infeasibility
      // surfaces only when the frontiers are combined.
      if ((*first)->status == SearchStatus::Optimal) {
        auto activations = insert_result(frontier.entries, component.actions, **first);
        if (!activations) {
          return fail(std::move(activations.error()));
        }
        // Fewer activations may still cover the component at a higher cost.
        for (std::uint64_t cap = 0; cap < *activations; ++cap) {
          auto again =
              search_component(instance, actions, component, costs, cap, limits, totals);
          if (!again) {
            return fail(std::move(again.error()));
          }
          if (!finished(*again)) {
            return ended(SearchStatus::Incomplete, std::move(frontiers), totals);
          }
          if ((*again)->status == SearchStatus::Optimal) {
            auto kept = insert_result(frontier.entries, component.actions, **again);
            if (!kept) {
              return fail(std::move(kept.error()));
            }
          }
        }
      }
      // The component is moved last, since the searches and insert_result above still read its
      // states and actions.
      frontier.component = std::move(component);
      core::memory::make_room(frontiers, 1, "coverage frontiers");
      frontiers.push_back(std::move(frontier));
    }
    // The fold starts from a single empty plan; with no components it is also the answer.
    CombinationTable table{CombinedPlan{}};
    for (const CoverageComponentFrontier& frontier : frontiers) {
      // Each component respects the overall cap by itself, but their sum may not, so the cap is
      // applied again here.
      auto next = combine(table, frontier.entries, overall_cap);
      if (!next) {
        return fail(std::move(next.error()));
      }
      // Either this component has no plan or no combination fits under the cap; later frontiers
      // could only add activations, so the fold stops.
      if (next->empty()) {
        return ended(SearchStatus::Infeasible, std::move(frontiers), totals);
      }
      table = std::move(*next);
    }
    // The first plan by activations unless a later one is cheaper, or as
    // cheap with a smaller selection.
    const CombinedPlan* best = &table.front();
    for (const CombinedPlan& plan : table) {
      if (better(plan.cost, plan.selection, *best)) {
        best = &plan;
      }
    }
    CoverageComposition composition = ended(SearchStatus::Optimal, {}, totals);
    composition.cost = best->cost;
    composition.selection = best->selection;
    composition.frontiers = std::move(frontiers);
    return composition;
  });
}

}  // namespace kyven::coverage::frontier
