/*
 * Finds a cheapest sufficient selection by depth-first branch and bound over an oracle whose
 * answers go into a memo. detail::minimize checks the input and hands it to Search::run, which
 * settles the empty and the full selection, packs the root's blockers, lets greedy propose an
 * incumbent and then has explore walk the tree, with visit testing each node. All oracle questions
 * pass through evaluate, so the phases share one memo and one call budget. They share the
 * incumbent too: greedy goes first because a good early cost closes more nodes. A Search serves
 * one run, since its counts are not reset and its incumbent is moved into the result.
 */
#include "search/minimize.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "search/helpers.hpp"
#include "search/memo.hpp"
#include "search/packing.hpp"

namespace kyven::search {

using core::model::fail;

std::string_view status_text(SearchStatus status) {
  switch (status) {
    case SearchStatus::Optimal:
      return "optimal";
    case SearchStatus::Infeasible:
      return "infeasible";
    case SearchStatus::Incomplete:
      // Leaves the switch for the shared return below, so a value outside the enumerators reads as
      // incomplete too.
      break;
  }
  return "search incomplete";
}

namespace {

using packing::BlockerPacking;
using packing::Outcome;

// The best sufficient selection offered so far; its cost is kept beside it so that pruning need
// not sum it again.
struct Incumbent {
  std::uint64_t cost = 0;
  Selection selection;
};

// What a node's own tests decide; a node that branches goes on the stack.
enum class Visit : std::uint8_t { Closed, Incomplete, Branch };

class Search {
 public:
  Search(std::span<const std::uint64_t> costs, std::uint64_t max_selected,
         std::uint64_t oracle_limit, std::uint64_t node_limit, OracleRef oracle)
      : costs_(costs),
        oracle_(oracle),
        max_selected_(max_selected),
        oracle_limit_(oracle_limit),
        node_limit_(node_limit) {}

  Result<SearchResult> run();

 private:

  // A node that branches: its blocker in the order its children are tried,
  // and the position of the next child.
  struct Frame {
    Selection blocker;
    // Once above 0, blocker[next - 1] is the candidate of the child visited last, which is still
    // in the selection when the walk returns to this frame.
    std::size_t next = 0;
  };

  Result<Outcome> evaluate(std::span<const Candidate> selection);
  Result<BlockerPacking> pack_blockers(const Selection& selection, const Selection& remaining);
  Result<bool> explore(Selection selection, Selection remaining);
  Result<Visit> visit(const Selection& selection, const Selection& remaining,
                      Selection& blocker);
  Result<void> update_best(const Selection& candidate);
  Result<void> greedy(const Selection& all);
  SearchResult result(SearchStatus status, Selection incumbent,
                      std::optional<std::uint64_t> lower, std::optional<std::uint64_t> upper,
                      std::vector<Selection> root_blockers) const;

  // A view of the caller's costs, indexed by candidate; like the oracle below, it must outlive the
  // search.
  std::span<const std::uint64_t> costs_;
  OracleRef oracle_;
  // No more than the number of candidates, as minimize clamps it.
  std::uint64_t max_selected_;
  std::uint64_t oracle_limit_;
  std::uint64_t node_limit_;
  Memo memo_;
  std::optional<Incumbent> incumbent_;
  // Answers received from the oracle: memo hits and calls that failed are not in it.
  std::uint64_t oracle_calls_ = 0;
  std::uint64_t cache_hits_ = 0;
  std::uint64_t nodes_ = 0;
  core::memory::Headroom headroom_;
};

// Asks the memo before looking at the budget, so a selection answered earlier still gets its
// answer once the oracle limit is spent.
Result<Outcome> Search::evaluate(std::span<const Candidate> selection) {
  const Memo::Asked asked(selection);
  if (const bool* known = memo_.find(asked)) {
    cache_hits_ = core::checked::saturating_add(cache_hits_, 1);
    return *known ? Outcome::Survives : Outcome::Sufficient;
  }
  // Equality is enough, as the count grows by one and each call passes this test first: with a
  // limit of 3, the fourth new selection gives Limit.
  if (oracle_calls_ == oracle_limit_) {
    return Outcome::Limit;
  }
  auto survives = oracle_(selection);
  if (!survives) {
    return fail(std::move(survives.error()));
  }
  ++oracle_calls_;
  // The failed lookup above shows that the selection is not stored yet, which remember requires;
  // the hash worked out there is used again.
  memo_.remember(asked, *survives);
  return *survives ? Outcome::Survives : Outcome::Sufficient;
}

// Judges by evaluate, so a spent oracle budget comes back as an incomplete packing that keeps its
// blockers, while an oracle error comes back as an error.
Result<BlockerPacking> Search::pack_blockers(const Selection& selection,
                                             const Selection& remaining) {
  return packing::pack_blockers(
      selection, remaining, [&](std::span<const Candidate> judged) { return evaluate(judged); },
      "monotone search blockers");
}

Result<void> Search::update_best(const Selection& candidate) {
  auto cost = selected_cost(candidate, costs_);
  if (!cost) {
    return fail(std::move(cost.error()));
  }
  // Equal costs go to the lexicographically smaller selection, so {0, 3} replaces {1, 2} at the
  // same cost and the order of the offers does not matter.
  if (!incumbent_ || *cost < incumbent_->cost ||
      (*cost == incumbent_->cost && candidate < incumbent_->selection)) {
    incumbent_ = Incumbent{*cost, candidate};
  }
  return {};
}

// A node's own tests, up to the blocker it branches on.
Result<Visit> Search::visit(const Selection& selection, const Selection& remaining,
                            Selection& blocker) {
  // Tested before the count is raised, so nodes_ never passes the limit.
  if (nodes_ == node_limit_) {
    return Visit::Incomplete;
  }
  ++nodes_;
  core::cancel::poll();
  headroom_.check("monotone search node", nodes_);
  // The selection itself is judged before its cost is compared, so a sufficient one that only
  // equals the incumbent's cost still reaches the tie-break in update_best.
  auto own = evaluate(selection);
  if (!own) {
    return fail(std::move(own.error()));
  }
  if (*own == Outcome::Limit) {
    return Visit::Incomplete;
  }
  if (*own == Outcome::Sufficient) {
    if (auto offered = update_best(selection); !offered) {
      return fail(std::move(offered.error()));
    }
    return Visit::Closed;
  }
  // The selection still survives and has no room for another candidate.
  if (selection.size() == max_selected_) {
    return Visit::Closed;
  }
  auto cost = selected_cost(selection, costs_);
  if (!cost) {
    return fail(std::move(cost.error()));
  }
  // Costs are positive, so whatever lies below this node costs more than the node does; matching
  // the incumbent is already too much.
  if (incumbent_ && *cost >= incumbent_->cost) {
    return Visit::Closed;
  }
  // If the property survives even with every remaining candidate added, no subset of them can end
  // it, because adding candidates never brings it back.
  auto maximal = evaluate(merge(selection, remaining));
  if (!maximal) {
    return fail(std::move(maximal.error()));
  }
  if (*maximal == Outcome::Limit) {
    return Visit::Incomplete;
  }
  if (*maximal == Outcome::Survives) {
    return Visit::Closed;
  }
  auto packing = pack_blockers(selection, remaining);
  if (!packing) {
    return fail(std::move(packing.error()));
  }
  // A sufficient selection below this node needs at least one candidate from each blocker, and the
  // blockers are disjoint, so their cheapest costs add up to a lower bound. A selection costing 5
  // with blockers whose cheapest candidates cost 2 and 4 has the bound 11.
  auto blocked = blocker_bound(packing->blockers, costs_);
  if (!blocked) {
    return fail(std::move(blocked.error()));
  }
  const auto bound = core::checked::add(*cost, *blocked);
  if (!bound) {
    return fail(Error::invalid_input("monotone search bound overflows"));
  }
  // The blockers of an incomplete packing are still valid, so they may close the node before
  // completeness is asked. With 2 candidates selected, 3 blockers and room for 4 in all, the node
  // closes whatever the costs are.
  if (selection.size() + packing->blockers.size() > max_selected_ ||
      (incumbent_ && *bound >= incumbent_->cost)) {
    return Visit::Closed;
  }
  if (!packing->complete) {
    return Visit::Incomplete;
  }
  auto chosen = select_branch(std::move(packing->blockers), costs_);
  if (!chosen) {
    return Visit::Closed;
  }
  // The caller's blocker is written on this path alone, so it may be read only after Branch.
  blocker = std::move(*chosen);
  return Visit::Branch;
}

// Depth first over the branches, with the path on a stack of its own rather
// than the thread's: a path holds up to one node per selectable candidate.
// The selection and the remaining candidates of the node being visited are
// kept once and changed in place as the walk moves: a child of blocker B
// adds B's candidate to the selection and takes it, with every earlier
// candidate of B, out of the remaining ones; finishing B puts them back.
// Closed (true) or incomplete (false); an incomplete child ends the walk.
Result<bool> Search::explore(Selection selection, Selection remaining) {
  std::vector<Frame> path;
  Selection blocker;
  auto root = visit(selection, remaining, blocker);
  if (!root) {
    return fail(std::move(root.error()));
  }
  if (*root != Visit::Branch) {
    return *root == Visit::Closed;
  }
  path.push_back(Frame{std::move(blocker), 0});
  while (!path.empty()) {
    Frame& frame = path.back();
    // Back at a frame whose last child is finished with its whole subtree. Its candidate leaves
    // the selection but stays out of remaining, since the selections that hold it have been dealt
    // with: for blocker {2, 5}, the second child takes 5 and never 2.
    if (frame.next > 0) {
      const Candidate previous = frame.blocker[frame.next - 1];
      selection.erase(std::lower_bound(selection.begin(), selection.end(), previous));
    }
    if (frame.next == frame.blocker.size()) {
      // The blocker is in the order its children are tried, while remaining must stay increasing
      // for the binary searches here, so a sorted copy is merged in.
      Selection restored = frame.blocker;
      std::sort(restored.begin(), restored.end());
      remaining = merge(remaining, restored);
      path.pop_back();
      continue;
    }
    const Candidate e = frame.blocker[frame.next++];
    // The candidate is sure to be found: the blocker was packed from remaining, and deeper frames
    // put their own candidates back before they are popped.
    remaining.erase(std::lower_bound(remaining.begin(), remaining.end(), e));
    selection.insert(std::upper_bound(selection.begin(), selection.end(), e), e);
    auto child = visit(selection, remaining, blocker);
    if (!child) {
      return fail(std::move(child.error()));
    }
    // The incumbent found so far is kept, and run reports it with the root's bound.
    if (*child == Visit::Incomplete) {
      return false;
    }
    if (*child == Visit::Branch) {
      // Growing the path may move its frames, so frame must not be used after this; the next round
      // takes the back afresh.
      core::memory::make_room(path, 1, "monotone search path");
      path.push_back(Frame{std::move(blocker), 0});
    }
  }
  return true;
}

// Starts from the empty selection and keeps adding the cheapest candidate of the first blocker
// until the property is gone, then thins the result. It only proposes an incumbent: running out of
// budget or room returns success with nothing offered.
Result<void> Search::greedy(const Selection& all) {
  Selection chosen;
  for (;;) {
    core::cancel::poll();
    auto outcome = evaluate(chosen);
    if (!outcome) {
      return fail(std::move(outcome.error()));
    }
    if (*outcome != Outcome::Survives) {
      break;
    }
    if (chosen.size() == max_selected_) {
      return {};
    }
    auto packing = pack_blockers(chosen, difference(all, chosen));
    if (!packing) {
      return fail(std::move(packing.error()));
    }
    // Without a blocker there is no candidate to choose from.
    if (packing->blockers.empty()) {
      return {};
    }
    const Selection& first = packing->blockers.front();
    Candidate cheapest = first.front();
    for (const Candidate candidate : first) {
      // Strictly cheaper only, so a tie keeps the smaller index: among costs 4, 2 and 2 the second
      // candidate is taken.
      if (costs_[candidate] < costs_[cheapest]) {
        cheapest = candidate;
      }
    }
    chosen.insert(std::upper_bound(chosen.begin(), chosen.end(), cheapest), cheapest);
    if (!packing->complete) {
      return {};
    }
  }
  // Minimalisation: drop every candidate the selection can do without, the
  // largest index first.
  auto again = evaluate(chosen);
  if (!again) {
    return fail(std::move(again.error()));
  }
  // The loop above ends on Limit as well as on Sufficient, so the two are told apart here; after
  // Sufficient the memo answers at no cost.
  if (*again == Outcome::Limit) {
    return {};
  }
  Selection current = chosen;
  // One pass is enough: a candidate that a larger selection cannot do without is needed by each
  // smaller one as well. The loop runs over chosen because current changes on the way.
  for (auto x = chosen.rbegin(); x != chosen.rend(); ++x) {
    core::cancel::poll();
    Selection smaller = without(current, *x);
    auto outcome = evaluate(smaller);
    if (!outcome) {
      return fail(std::move(outcome.error()));
    }
    if (*outcome == Outcome::Limit) {
      return {};
    }
    if (*outcome == Outcome::Sufficient) {
      current = std::move(smaller);
    }
  }
  return update_best(current);
}

SearchResult Search::result(SearchStatus status, Selection incumbent,
                            std::optional<std::uint64_t> lower,
                            std::optional<std::uint64_t> upper,
                            std::vector<Selection> root_blockers) const {
  SearchResult out;
  out.status = status;
  out.incumbent = std::move(incumbent);
  out.lower_bound = lower;
  out.upper_bound = upper;
  // Worked out before the blockers are moved away on the next line.
  out.root_blocker_bound = cheapest_sum(root_blockers, costs_).value_or(0);
  out.root_blockers = std::move(root_blockers);
  out.oracle_calls = oracle_calls_;
  out.nodes = nodes_;
  out.cache_hits = cache_hits_;
  return out;
}

Result<SearchResult> Search::run() {
  Selection all(costs_.size());
  for (Candidate k = 0; k < all.size(); ++k) {
    all[k] = k;
  }
  auto empty = evaluate({});
  if (!empty) {
    return fail(std::move(empty.error()));
  }
  if (*empty == Outcome::Sufficient) {
    return result(SearchStatus::Optimal, {}, 0, 0, {});
  }
  if (*empty == Outcome::Limit) {
    return result(SearchStatus::Incomplete, {}, 0, std::nullopt, {});
  }
  auto everything = evaluate(all);
  if (!everything) {
    return fail(std::move(everything.error()));
  }
  // Adding candidates never brings the property back, so when it survives all of them no selection
  // is enough, whatever the selection limit.
  if (*everything == Outcome::Survives) {
    return result(SearchStatus::Infeasible, {}, std::nullopt, std::nullopt, {});
  }
  if (*everything == Outcome::Limit) {
    return result(SearchStatus::Incomplete, {}, 0, std::nullopt, {});
  }
  auto root = pack_blockers({}, all);
  if (!root) {
    return fail(std::move(root.error()));
  }
  auto root_bound = blocker_bound(root->blockers, costs_);
  if (!root_bound) {
    return fail(std::move(root_bound.error()));
  }
  bool closed = false;
  // An incomplete root packing means that the oracle budget is spent, so the walk is skipped and
  // the partial family's bound is reported.
  if (root->complete) {
    if (auto greedy_phase = greedy(all); !greedy_phase) {
      return fail(std::move(greedy_phase.error()));
    }
    auto explored = explore({}, all);
    if (!explored) {
      return fail(std::move(explored.error()));
    }
    closed = *explored;
  }
  if (incumbent_) {
    const std::uint64_t cost = incumbent_->cost;
    // A walk cut short still proves the incumbent optimal when its cost equals the root bound:
    // nothing can cost less than 7 if the root's blockers alone demand 7.
    const bool optimal = closed || *root_bound == cost;
    return result(optimal ? SearchStatus::Optimal : SearchStatus::Incomplete,
                  std::move(incumbent_->selection), optimal ? cost : *root_bound, cost,
                  std::move(root->blockers));
  }
  // The full selection was sufficient, so a closed tree without an incumbent means that the
  // selection limit rules out every sufficient selection.
  if (closed) {
    return result(SearchStatus::Infeasible, {}, std::nullopt, std::nullopt,
                  std::move(root->blockers));
  }
  return result(SearchStatus::Incomplete, {}, *root_bound, std::nullopt,
                std::move(root->blockers));
}

}  // namespace

namespace detail {

Result<SearchResult> minimize(std::span<const std::uint64_t> costs,
                              std::uint64_t selection_limit, std::uint64_t oracle_limit,
                              std::uint64_t node_limit, OracleRef oracle) {
  // The pruning in visit relies on a selection costing more with each candidate added, which a
  // zero cost would break.
  if (std::find(costs.begin(), costs.end(), 0) != costs.end()) {
    return fail(Error::invalid_input("monotone search candidate costs must be positive"));
  }
  std::uint64_t total = 0;
  // Only the overflow test matters here. A selection holds no candidate twice, so once the sum of
  // all costs fits, the cost of each selection fits too.
  for (const std::uint64_t cost : costs) {
    const auto sum = core::checked::add(total, cost);
    if (!sum) {
      return fail(Error::invalid_input("monotone search cost sum overflows"));
    }
    total = *sum;
  }
  if (oracle_limit == 0 || node_limit == 0) {
    return fail(Error::invalid_input("monotone search limits must be positive"));
  }
  return core::stop::guard([&]() -> Result<SearchResult> {
    // A selection cannot hold more than all candidates, so a larger limit is cut to their count:
    // 10 candidates and a limit of 50 give 10.
    Search search(costs, std::min<std::uint64_t>(costs.size(), selection_limit), oracle_limit,
                  node_limit, oracle);
    return search.run();
  });
}

}  // namespace detail

}  // namespace kyven::search
