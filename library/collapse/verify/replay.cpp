/*
 * Checks where removal steps stand in their schedule, apart from their witnesses. Single-step
 * checks cover the vertex pair, the order against the step before and the value held by the replay
 * graph. The round check takes all steps of one round and searches for two that interfere. None of
 * these functions changes the graph, so the caller must remove edges itself, and for a round only
 * after its checks have passed.
 */
#include "collapse/verify/replay.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/float_text.hpp"
#include "core/order.hpp"

namespace kyven::collapse::verify::replay {

namespace {

using model::step_failure;

using core::float_text::Shown;

// Whether a comes after b in edge order.
bool after(const RemovalStep& a, const RemovalStep& b) {
  // A negative result means a has the smaller value and so comes later. Ties go to v before u: at
  // equal values (0, 5) comes after (3, 4). Equal steps give false, which makes the order strict.
  const int values = core::order::total_compare(a.value, b.value);
  if (values != 0) {
    return values < 0;
  }
  return a.v != b.v ? a.v > b.v : a.u > b.u;
}

// One step of a round by its endpoints, for the independence rule.
struct Member {
  std::uint64_t u;
  std::uint64_t v;
  // Index within the round's span, kept because sorting loses it. It is last in the key, so steps
  // on the same pair lie in ascending position.
  std::uint64_t position;

  auto key() const { return std::tie(u, v, position); }
};

}  // namespace

VerifyResult check_pair(std::uint64_t vertex_count, std::uint64_t step_index,
                        const RemovalStep& step) {
  // The chain bounds u as well: for n = 5, (3, 4) passes while (4, 4), (4, 3) and (3, 5) fail.
  if (!(step.u < step.v && step.v < vertex_count)) {
    return step_failure(step_index, fmt::format("edge ({}, {}) is not a valid vertex pair for n = {}",
                                                step.u, step.v, vertex_count));
  }
  return {};
}

VerifyResult check_order(std::uint64_t step_index, const RemovalStep& step,
                         const RemovalStep& previous, std::string_view group,
                         std::uint64_t number) {
  if (!after(step, previous)) {
    return step_failure(step_index,
                        fmt::format("edge ({}, {}) with value {} breaks the schedule order within "
                                    "{} {}",
                                    step.u, step.v, Shown{step.value}, group, number));
  }
  return {};
}

std::expected<TestedEdge, VerifyError> check_ordered_step(const ReplayGraph& graph,
                                                          std::uint64_t vertex_count,
                                                          std::uint64_t step_index,
                                                          const RemovalStep& step,
                                                          std::uint64_t pass,
                                                          const RemovalStep* previous) {
  if (auto pair = check_pair(vertex_count, step_index, step); !pair) {
    return std::unexpected(std::move(pair.error()));
  }
  if (previous) {
    if (auto order = check_order(step_index, step, *previous, "pass", pass); !order) {
      return std::unexpected(std::move(order.error()));
    }
  }
  // Asked after the pair rule, so the graph is only queried with vertices in range.
  if (auto live = witness::check_live_value(graph, step_index, step.u, step.v, step.value); !live) {
    return std::unexpected(std::move(live.error()));
  }
  return TestedEdge{step.u, step.v, step.value};
}

VerifyResult check_round_independence(const ReplayGraph& graph, std::uint64_t round,
                                      std::span<const RemovalStep> steps, std::uint64_t first) {
  // The round's steps by (u, v), so that both the steps whose smaller
  // endpoint is x and the steps on one pair are a range. Per member x of a
  // closed neighbourhood the cheaper of the two is taken: walking x's steps,
  // or looking up x's pairs with the later members. A step at a hub then
  // costs its neighbourhood, not the round.
  std::vector<Member> members;
  members.reserve(steps.size());
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    members.push_back({steps[k].u, steps[k].v, k});
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.key() < b.key(); });
  auto by_u = [](const Member& m, std::uint64_t x) { return m.u < x; };
  auto u_by = [](std::uint64_t x, const Member& m) { return x < m.u; };

  std::vector<std::uint64_t> closed;
  for (std::uint64_t e = 0; e < steps.size(); ++e) {
    const RemovalStep& step = steps[e];
    closed.clear();
    witness::for_each_common(graph, step.u, step.v,
                             [&](std::uint64_t w, double, double) { closed.push_back(w); });
    closed.push_back(step.u);
    closed.push_back(step.v);
    // The merge needs both runs sorted: the common neighbours must arrive in ascending order, and
    // u < v holds for a valid pair. The searches below rely on the sorted result.
    std::inplace_merge(closed.begin(), closed.end() - 2, closed.end());

    std::optional<std::uint64_t> conflict;
    // Keeps the lowest conflicting position and skips the step itself, whose endpoints always lie
    // in its own closed set.
    auto consider = [&](std::uint64_t position) {
      if (position != e && (!conflict || position < *conflict)) {
        conflict = position;
      }
    };
    for (std::size_t i = 0; i < closed.size(); ++i) {
      const std::uint64_t x = closed[i];
      auto lo = std::lower_bound(members.begin(), members.end(), x, by_u);
      auto hi = std::upper_bound(lo, members.end(), x, u_by);
      const std::size_t later = closed.size() - i - 1;
      // With closed = {2, 5, 7, 9} and x = 5, two members follow. If x starts two steps or fewer,
      // each step's v is searched among 7 and 9; if it starts forty, the pairs (5, 7) and (5, 9)
      // are looked up in x's range instead.
      if (static_cast<std::size_t>(hi - lo) <= later) {
        for (auto m = lo; m != hi; ++m) {
          if (std::binary_search(closed.begin() + static_cast<std::ptrdiff_t>(i) + 1, closed.end(),
                                 m->v)) {
            consider(m->position);
          }
        }
      } else {
        for (std::size_t j = i + 1; j < closed.size(); ++j) {
          const std::uint64_t y = closed[j];
          // Position 0 makes the search land on the first step of the pair (x, y); the loop then
          // passes over step e if it is there and takes the next one.
          auto pair = std::lower_bound(lo, hi, Member{x, y, 0},
                                       [](const Member& a, const Member& b) { return a.key() < b.key(); });
          for (; pair != hi && pair->v == y; ++pair) {
            if (pair->position != e) {
              consider(pair->position);
              break;
            }
          }
        }
      }
    }
    // Returning here reports the first step, in round order, whose neighbourhood holds another;
    // adding first turns the round index into a certificate index.
    if (conflict) {
      const RemovalStep& other = steps[*conflict];
      return step_failure(first + *conflict,
                          fmt::format("round {} groups conflicting removals: both endpoints of "
                                      "({}, {}) lie in the closed common neighborhood of ({}, {})",
                                      round, other.u, other.v, step.u, step.v));
    }
  }
  return {};
}

}  // namespace kyven::collapse::verify::replay
