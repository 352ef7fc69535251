/*
 * Decides whether chosen sensor activations keep the fence covered when sensors fail, trying
 * failure sets state by state and stopping at the first that leaves a hole. evaluate_coverage_plan
 * validates the instance and actions first; the prevalidated entry point and survives skip that,
 * so their callers must have done it. All three end in detail::evaluate_states_with, which takes
 * the coverage check as a parameter. Ascending index lists are the shared convention: the binary
 * searches and set differences give wrong answers without them. The disjoint-set helper at the end
 * serves the component split.
 */
#include "coverage/evaluate.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/algebra.hpp"

namespace kyven::coverage::evaluate {

namespace {

Error action_error() {
  return Error::invalid_input(
      "coverage actions exceed their limit or are not canonical activations");
}

// Strict ascent also rules out duplicates: below 4, {1, 3} passes while {1, 1} and {3, 1} do not.
// An empty list passes, so a caller that needs an entry must test for one separately.
bool strictly_below(std::span<const std::uint64_t> indices, std::uint64_t bound) {
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] >= bound || (k > 0 && indices[k] <= indices[k - 1])) {
      return false;
    }
  }
  return true;
}

// Visits every set of k of the m candidate positions in lexicographic order,
// positions ascending within a set, until visit returns false (or an error).
// k = 0 visits the empty set once.
template <class Visit>
Result<bool> visit_combinations(std::uint64_t m, std::uint64_t k, std::vector<std::uint64_t>& at,
                                Visit&& visit) {
  at.clear();
  core::memory::make_room(at, k, "coverage failure set");
  for (std::uint64_t i = 0; i < k; ++i) {
    at.push_back(i);
  }
  while (true) {
    // The visitor gets a view of at itself and must not keep it past the call, because the steps
    // below rewrite the same storage.
    auto going = visit(std::span<const std::uint64_t>(at));
    if (!going || !*going) {
      return going;
    }
    // The last position that can still move up, leaving room after it.
    std::uint64_t i = k;
    // For m = 4 and k = 2, {0, 3} has its last place at the maximum 4 - 2 + 1 = 3, so i drops to
    // 1; the first place then rises to 1 and the one after it restarts at 2, giving {1, 2}. The
    // caller must keep k <= m, or the unsigned m - k wraps.
    while (i > 0 && at[i - 1] == m - k + (i - 1)) {
      --i;
    }
    if (i == 0) {
      return true;
    }
    ++at[i - 1];
    for (std::uint64_t j = i; j < k; ++j) {
      at[j] = at[j - 1] + 1;
    }
  }
}

}  // namespace

Result<void> validate_actions(const CoverageSpecification& instance,
                              std::span<const CoverageAction> actions, std::uint64_t max_actions) {
  if (actions.size() > max_actions) {
    return fail(action_error());
  }
  return core::stop::guard([&]() -> Result<void> {
    const std::uint64_t state_count = instance.states.size();
    const std::set<std::uint64_t> fence(instance.fence.vertices().begin(),
                                        instance.fence.vertices().end());
    std::vector<std::uint64_t> vertices;
    core::memory::make_room(vertices, actions.size(), "coverage actions");
    for (const CoverageAction& action : actions) {
      if (auto going = core::cancel::check(); !going) {
        return going;
      }
      // The evaluation bisects a state list, so its order is part of it.
      if (!strictly_below(action.states, state_count) ||
          action.vertex >= instance.vertex_count || action.cost == 0 ||
          action.states.empty() || fence.contains(action.vertex)) {
        return fail(action_error());
      }
      for (std::uint64_t state : action.states) {
        const auto& base = instance.states[state].base;
        if (std::binary_search(base.begin(), base.end(), action.vertex)) {
          return fail(action_error());
        }
      }
      vertices.push_back(action.vertex);
    }
    // Sorting a separate list of vertices brings duplicates next to each other while the actions
    // keep their order, which selections refer to by index.
    std::sort(vertices.begin(), vertices.end());
    if (std::adjacent_find(vertices.begin(), vertices.end()) != vertices.end()) {
      return fail(action_error());
    }
    // The total is not returned. Once the full sum fits in 64 bits, the cost of any selection fits
    // too, as a subset cannot cost more.
    std::uint64_t total = 0;
    for (const CoverageAction& action : actions) {
      auto sum = core::checked::add(total, action.cost);
      if (!sum) {
        return fail(Error::invalid_input("coverage action cost sum overflows"));
      }
      total = *sum;
    }
    return {};
  });
}

// Rebuilds the states from the affine source with the instance's own parameters and compares the
// outcome, so a hand-edited or incomplete state list is rejected. An instance without a source has
// nothing to compare and passes.
Result<void> validate_source(const CoverageSpecification& instance,
                             const CoverageSynthesisLimits& limits) {
  if (!instance.source) {
    return {};
  }
  const AffineCoverageSource& source = *instance.source;
  const auto& states = instance.states;
  if (states.empty()) {
    return fail(Error::invalid_input("coverage affine source has no states"));
  }
  // The rebuild below takes one base set, that of the first state, so the states must agree on it
  // beforehand.
  for (const CoverageState& state : states) {
    if (state.base != states.front().base) {
      return fail(Error::invalid_input("coverage affine source changes its base sensor set"));
    }
  }
  auto filtration = kinetic::KineticFiltration::create(
      instance.vertex_count, source.edges, limits.kinetic, source.start, source.end);
  if (!filtration) {
    return fail(std::move(filtration.error()));
  }
  auto rebuilt = CoverageSpecification::from_kinetic(
      *filtration, source.scenario, instance.modulus, instance.fence,
      instance.failable, instance.broadcast_radius, instance.sensing_radius,
      instance.failure_budget, states.front().base, limits.coverage);
  if (!rebuilt) {
    return fail(std::move(rebuilt.error()));
  }
  if (rebuilt->states != states) {
    return fail(
        Error::invalid_input("coverage affine states differ from the complete threshold schedule"));
  }
  return {};
}

namespace detail {

// For each state the active sensors are its base plus the selected actions that apply there; the
// failable ones among them are the candidates to fail. The vectors are declared outside the loop
// so that their storage is reused from state to state.
Result<CoveragePlanEvaluation> evaluate_states_with(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::span<const std::uint64_t> selection, std::span<const std::uint64_t> states,
    const CoverageLimits& limits, const Check& check) {
  if (!strictly_below(selection, actions.size()) ||
      !strictly_below(states, instance.states.size())) {
    return fail(
        Error::invalid_input("coverage selected action or state indices are not canonical"));
  }
  return core::stop::guard([&]() -> Result<CoveragePlanEvaluation> {
    CoveragePlanEvaluation evaluation;
    std::vector<std::uint64_t> active;
    std::vector<std::uint64_t> candidates;
    std::vector<std::uint64_t> alive;
    std::vector<std::uint64_t> failed;
    std::vector<std::uint64_t> positions;
    std::vector<distances::Triplet> triplets;
    for (std::uint64_t index : states) {
      const CoverageState& state = instance.states[index];
      active = state.base;
      for (std::uint64_t chosen : selection) {
        const CoverageAction& action = actions[chosen];
        if (!std::binary_search(action.states.begin(), action.states.end(), index)) {
          continue;
        }
        // Inserting at the lower bound keeps active ascending and free of duplicates, which the
        // set difference below depends on.
        auto at = std::lower_bound(active.begin(), active.end(), action.vertex);
        if (at == active.end() || *at != action.vertex) {
          core::memory::make_room(active, 1, "coverage active sensors");
          // The position is searched again because make_room may have moved the storage and left
          // the earlier iterator dangling.
          active.insert(std::lower_bound(active.begin(), active.end(), action.vertex),
                        action.vertex);
        }
      }
      candidates.clear();
      for (std::uint64_t v : active) {
        if (std::binary_search(instance.failable.begin(), instance.failable.end(), v)) {
          core::memory::make_room(candidates, 1, "coverage failure candidates");
          candidates.push_back(v);
        }
      }
      // With 2 candidates and a budget of 3, k is 2 and the single set fails both. With no
      // candidates k is 0, and the state is still checked once with its sensors intact.
      const std::uint64_t k = std::min<std::uint64_t>(candidates.size(),
                                                      instance.failure_budget);
      triplets.clear();
      core::memory::make_room(triplets, state.edges.size(), "coverage state graph");
      for (const CoverageEdge& edge : state.edges) {
        triplets.push_back(distances::Triplet{edge.u, edge.v, 0.0});
      }
      // The graph depends on the state alone, so it is built once here and shared by the failure
      // sets; what varies between checks is the list of survivors.
      auto graph = SparseDistanceMatrix::from_triplets(instance.vertex_count, triplets);
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      std::optional<Error> error;
      auto visited = visit_combinations(
          candidates.size(), k, positions,
          [&](std::span<const std::uint64_t> set) -> Result<bool> {
            core::cancel::poll();
            if (evaluation.checks == std::numeric_limits<std::uint64_t>::max()) {
              return fail(Error::invalid_input("coverage failure check count overflows"));
            }
            // The count runs on across states and is compared before it rises: with a limit of 2,
            // two checks are made and the third attempt is an error, not an uncovered result.
            if (evaluation.checks++ >= limits.max_failure_sets) {
              return fail(Error::invalid_input("coverage failure sets exceed their limit"));
            }
            failed.clear();
            for (std::uint64_t position : set) {
              // Positions ascend and so do the candidates, so failed comes out ascending, as
              // set_difference requires of both inputs.
              failed.push_back(candidates[position]);
            }
            alive.clear();
            core::memory::make_room(alive, active.size(), "coverage surviving sensors");
            std::set_difference(active.begin(), active.end(), failed.begin(), failed.end(),
                                std::back_inserter(alive));
            auto result = check(*graph, alive);
            if (!result) {
              return fail(std::move(result.error()));
            }
            if (!result->covered) {
              // Returning false ends the enumeration. As states and sets are visited in a fixed
              // order, the reported failure is the first in that order and repeatable.
              evaluation.failure = CoverageFailure{failed, index};
              return false;
            }
            const std::uint64_t length = result->witness.size();
            // An unset minimum takes the first length; after that the smaller value stays.
            evaluation.smallest_witness =
                std::min(evaluation.smallest_witness.value_or(length), length);
            return true;
          });
      if (!visited) {
        return fail(std::move(visited.error()));
      }
      if (!*visited) {
        evaluation.covered = false;
        // The minimum so far covers just the checks before the failure, so it is dropped rather
        // than reported for a plan that does not hold.
        evaluation.smallest_witness.reset();
        return evaluation;
      }
    }
    // An empty state list also ends here, covered with no checks made.
    evaluation.covered = true;
    return evaluation;
  });
}

}  // namespace detail

Result<CoveragePlanEvaluation> evaluate_coverage_plan_states_prevalidated(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::span<const std::uint64_t> selection, std::span<const std::uint64_t> states,
    const CoverageLimits& limits) {
  return detail::evaluate_states_with(
      instance, actions, selection, states, limits,
      [&](const SparseDistanceMatrix& graph, std::span<const std::uint64_t> alive) {
        return algebra::evaluate_planar_coverage(
            graph, alive, instance.fence, instance.modulus,
            instance.broadcast_radius, instance.sensing_radius, limits);
      });
}

namespace {

// Counting up from 0 gives the strictly ascending list that the evaluation insists on.
std::vector<std::uint64_t> every_state(const CoverageSpecification& instance) {
  std::vector<std::uint64_t> states(instance.states.size());
  for (std::uint64_t k = 0; k < states.size(); ++k) {
    states[k] = k;
  }
  return states;
}

}  // namespace

Result<CoveragePlanEvaluation> evaluate_coverage_plan(
    const CoverageSpecification& instance, std::span<const CoverageAction> actions,
    std::span<const std::uint64_t> selection, const CoverageLimits& limits) {
  if (auto valid = instance.validate(limits); !valid) {
    return fail(std::move(valid.error()));
  }
  // This must follow the instance's own validation, because it reads the states, base sets and
  // fence. The selection is checked later, inside the evaluation.
  if (auto valid = validate_actions(instance, actions, limits.max_actions); !valid) {
    return fail(std::move(valid.error()));
  }
  return evaluate_coverage_plan_states_prevalidated(instance, actions, selection,
                                                    every_state(instance), limits);
}

// An error stays an error and is not read as a surviving hole. Each call counts its failure sets
// from zero, so the limit applies per call.
Result<bool> survives(const CoverageSpecification& instance,
                      std::span<const CoverageAction> actions,
                      std::span<const std::uint64_t> selection, const CoverageLimits& limits) {
  auto evaluation = evaluate_coverage_plan_states_prevalidated(
      instance, actions, selection, every_state(instance), limits);
  if (!evaluation) {
    return fail(std::move(evaluation.error()));
  }
  return !evaluation->covered;
}

// With parents {1, 2, 2} and index 0, the first pass climbs to root 2; the second sets parents[0]
// to 2 and stops at 1, whose parent is already the root.
std::uint64_t find_set(std::vector<std::uint64_t>& parents, std::uint64_t index) {
  // Two passes instead of recursion: a chain may be far longer than a thread
  // stack is deep. The first finds the root, the second points every parent
  // on the way at it, as full path compression does.
  std::uint64_t root = index;
  while (parents[root] != root) {
    root = parents[root];
  }
  while (parents[index] != root) {
    const std::uint64_t next = parents[index];
    parents[index] = root;
    index = next;
  }
  return root;
}

}  // namespace kyven::coverage::evaluate
