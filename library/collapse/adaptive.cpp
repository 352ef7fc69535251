/*
 * Collapses greedily in passes: a scan tests the live edges and scores the removable ones,
 * plan_pass puts these in order, and a second loop tests each again on the graph as it has become
 * before taking it out. score reads the common neighbours that test has just left in scratch_, so
 * no other test may come between the two. The run ends when a scan finds no candidate or when the
 * work budget is used up.
 */
#include "collapse/adaptive.hpp"

#include <algorithm>
#include <utility>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/stop.hpp"

namespace kyven::collapse::adaptive {

// prepared_ is declared before kept_ and statistics_, so it is built first and they read the
// member, not the moved-from argument.
AdaptiveExecution::AdaptiveExecution(preparation::PreparedCollapse prepared,
                                     std::optional<std::uint64_t> work_limit,
                                     CollapseObjective objective)
    : prepared_(std::move(prepared)),
      work_limit_(work_limit),
      objective_(objective),
      kept_(prepared_.vertex_count, prepared_.edges.size()),
      statistics_(preparation::starting_statistics(prepared_)),
      work_(work_limit ? core::budget::WorkBudget(*work_limit) : core::budget::WorkBudget()) {}

void AdaptiveExecution::plan_pass(std::vector<Candidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) {
      return a.score > b.score;
    }
    if (a.secondary != b.secondary) {
      return a.secondary > b.secondary;
    }
    // An edge is scanned once per pass, so the index settles the last ties and the unstable sort
    // still gives one order: (score, secondary, edge) of (5, 2, 7), (5, 3, 9), (5, 3, 4) comes out
    // as edges 4, 9, 7.
    return a.edge < b.edge;
  });
}

domination::Witness AdaptiveExecution::test(std::uint64_t edge) {
  work_.charge(1);
  ++statistics_.edge_tests;
  const preparation::EdgeRec& rec = prepared_.edges[edge];
  const auto witness = domination::test_edge(prepared_.adjacency, rec.u, rec.v, scratch_,
                                             rec.value, prepared_.terminal_level);
  kept_.record(edge, witness.has_value(), scratch_.common.size(), scratch_.refused_at,
               witness ? *witness : std::span<const model::WitnessSegment>());
  return witness;
}

bool AdaptiveExecution::scan_test(std::uint64_t edge, std::uint64_t& common) {
  // A removable outcome is scored afresh.
  if (auto kept = kept_.find(edge); kept && !kept->removable) {
    // Charged like a real test, so the point where a limit stops the run does not depend on what
    // was kept.
    work_.charge(1);
    ++statistics_.edge_tests;
    common = kept->common;
    return false;
  }
  const bool removable = test(edge).has_value();
  common = scratch_.common.size();
  return removable;
}

Candidate AdaptiveExecution::score(std::uint64_t edge) {
  Candidate candidate;
  candidate.common = scratch_.common.size();
  candidate.edge = edge;
  if (objective_ == CollapseObjective::H1) {
    candidate.score = candidate.common;
    return candidate;
  }
  // The endpoints stay out of this list: with common neighbours 2, 5, 9 and live edges 2-5 and 5-9
  // the score is 2 and the secondary key 3.
  scratch_.closed.clear();
  for (const domination::CommonNeighbour& neighbour : scratch_.common) {
    scratch_.closed.push_back(neighbour.vertex);
  }
  domination::for_each_live_pair(prepared_.adjacency, scratch_.closed, [&](std::uint64_t) {
    candidate.live_pairs = core::checked::saturating_add(candidate.live_pairs, 1);
  });
  candidate.score = candidate.live_pairs;
  candidate.secondary = candidate.common;
  return candidate;
}

Result<model::CollapsedRips> AdaptiveExecution::run() && {
  return core::stop::guard([&] { return std::move(*this).passes(); });
}

Result<model::CollapsedRips> AdaptiveExecution::passes() && {
  std::vector<preparation::EdgeRec>& edges = prepared_.edges;
  const std::uint64_t count = edges.size();
  auto raise_largest = [&](std::uint64_t common) {
    statistics_.largest_common_neighbourhood =
        std::max(statistics_.largest_common_neighbourhood, common);
  };
  std::vector<Candidate> candidates;
  bool budget_limited = false;
  // A pass counts once begun: one that removes edges and a scan that then finds none give 2, and a
  // graph without edges gives 1.
  passes_ = 1;
  while (count > 0 && !budget_limited) {
    // The scan; its witnesses are not kept.
    candidates.clear();
    for (std::uint64_t e = 0; e < count && !budget_limited; ++e) {
      if (e % preparation::poll_edges == 0) {
        core::cancel::poll();
      }
      if (!edges[e].live) {
        continue;
      }
      // Asked only when a live edge is waiting: with a limit of 3 and three live edges, none
      // removable, the scan finishes and the run counts as complete.
      if (work_.exhausted()) {
        budget_limited = true;
        break;
      }
      std::uint64_t common = 0;
      const bool removable = scan_test(e, common);
      raise_largest(common);
      if (removable) {
        ++statistics_.score_evaluations;
        candidates.push_back(score(e));
      }
    }
    // A scan cut short removes nothing, not even the candidates found so far.
    if (budget_limited || candidates.empty()) {
      break;
    }
    plan_pass(candidates);
    // The first candidate meets the graph its scan saw and so passes again; a pass that gets here
    // with budget left removes at least one edge, which is why the loop ends.
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (k % preparation::poll_edges == 0) {
        core::cancel::poll();
      }
      const Candidate& candidate = candidates[k];
      preparation::EdgeRec& edge = edges[candidate.edge];
      if (!edge.live) {
        continue;
      }
      if (work_.exhausted()) {
        budget_limited = true;
        break;
      }
      const auto witness = test(candidate.edge);
      if (!witness) {
        continue;
      }
      raise_largest(scratch_.common.size());
      ++statistics_.score_evaluations;
      edge.live = false;
      kept_.forget_around(prepared_, candidate.edge);
      prepared_.adjacency.remove(edge.u, edge.v);
      preparation::record_removal(steps_, statistics_, edge,
                                  {model::PositionKind::Sequence, steps_.size() + 1}, *witness);
    }
    if (!budget_limited) {
      ++passes_;
    }
  }
  statistics_.passes = passes_;
  const auto completeness = budget_limited ? model::Completeness::BudgetLimited
                                           : model::Completeness::CompleteFixedPoint;
  return preparation::finish(
      std::move(prepared_),
      preparation::Outcome::adaptive(objective_, work_limit_, work_.spent(), completeness),
      std::move(steps_), statistics_);
}

}  // namespace kyven::collapse::adaptive
