/*
 * Splits an instance into independent parts: states and actions end up together when a chain of
 * shared states links them. Actions are validated first, then a disjoint-set forest over states
 * and actions is merged, its roots are numbered, and the members are handed out to their
 * components. The parts are finally ordered by their first state, so the result does not depend on
 * which element became a root.
 */
#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/evaluate.hpp"
#include "coverage/frontier/model.hpp"

namespace kyven::coverage {

namespace {

// The actions the split accepts, whatever limits the caller runs under.
constexpr std::uint64_t component_action_limit = 65536;

// Serves both as the mark of a non-root in slot and as the sort key of an empty list.
constexpr std::uint64_t unassigned = std::numeric_limits<std::uint64_t>::max();

// An empty list sorts after every index.
std::uint64_t first_or_last(const std::vector<std::uint64_t>& list) {
  return list.empty() ? unassigned : list.front();
}

}  // namespace

Result<std::vector<frontier::CoverageComponent>> CoverageSpecification::components(
    std::span<const CoverageAction> actions) const {
  if (auto valid = evaluate::validate_actions(*this, actions, component_action_limit); !valid) {
    return fail(std::move(valid.error()));
  }
  return core::stop::guard([&]() -> Result<std::vector<frontier::CoverageComponent>> {
    const std::uint64_t state_count = states.size();
    const std::uint64_t elements = state_count + actions.size();
    // The factor 2 accounts for the two arrays of this length, parents and slot, before either is
    // allocated.
    if (auto room = core::memory::check_allocation(elements, 2 * sizeof(std::uint64_t),
                                                   "coverage components");
        !room) {
      return fail(std::move(room.error()));
    }
    // Element s < S stands for state s, element S + k for action k.
    std::vector<std::uint64_t> parents(elements);
    std::iota(parents.begin(), parents.end(), std::uint64_t{0});
    for (std::uint64_t k = 0; k < actions.size(); ++k) {
      core::cancel::poll();
      for (std::uint64_t s : actions[k].states) {
        const std::uint64_t state_root = evaluate::find_set(parents, s);
        // Both roots are looked up anew for each state, since the previous merge may have changed
        // the action's root.
        const std::uint64_t action_root = evaluate::find_set(parents, state_count + k);
        if (state_root != action_root) {
          parents[action_root] = state_root;
        }
      }
    }
    // Each root's component, numbered in ascending root order.
    std::vector<std::uint64_t> slot(elements, unassigned);
    for (std::uint64_t e = 0; e < elements; ++e) {
      // The 0 merely marks a root; the next loop replaces it with the real number.
      slot[evaluate::find_set(parents, e)] = 0;
    }
    std::vector<frontier::CoverageComponent> components;
    for (std::uint64_t root = 0; root < elements; ++root) {
      if (slot[root] != unassigned) {
        slot[root] = components.size();
        core::memory::make_room(components, 1, "coverage components");
        components.emplace_back();
      }
    }
    for (std::uint64_t s = 0; s < state_count; ++s) {
      auto& list = components[slot[evaluate::find_set(parents, s)]].states;
      core::memory::make_room(list, 1, "coverage component states");
      // Visiting indices in ascending order leaves each list ascending, and the evaluation rejects
      // state lists that are not.
      list.push_back(s);
    }
    for (std::uint64_t k = 0; k < actions.size(); ++k) {
      auto& list = components[slot[evaluate::find_set(parents, state_count + k)]].actions;
      core::memory::make_room(list, 1, "coverage component actions");
      list.push_back(k);
    }
    // Root order is not enough. With three states and one action on {0, 2}, the merges leave 2 as
    // the root, so the lone state 1 is numbered first; sorting puts {0, 2} ahead of {1}.
    std::stable_sort(components.begin(), components.end(),
                     [](const frontier::CoverageComponent& a, const frontier::CoverageComponent& b) {
                       return std::pair(first_or_last(a.states), first_or_last(a.actions)) <
                              std::pair(first_or_last(b.states), first_or_last(b.actions));
                     });
    return components;
  });
}

}  // namespace kyven::coverage
