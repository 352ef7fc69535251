/*
 * Builds a tree showing that no feasible selection beats the incumbent, putting its questions to
 * the oracle afresh. prove starts the recursion; prove_node tries the leaf tests, those needing
 * the fewest checks first, and hands a node that none closes to prove_branch, which calls
 * prove_node for each child. The node, check and term counts run through the whole tree, so a
 * refusal at one node ends the build. Unlike the search, it recurses on the thread's stack, as
 * deep as the depth limit allows.
 */
#include "search/proof/builder.hpp"

#include <algorithm>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "search/helpers.hpp"
#include "search/packing.hpp"

namespace kyven::search::proof {

using core::model::fail;

Result<ProofNode> Builder::prove(const Selection& selection, const Selection& remaining,
                                 std::uint64_t depth) {
  // The guard stands once around the whole recursion, as the children go through prove_node and
  // not through here.
  return core::stop::guard([&] { return prove_node(selection, remaining, depth); });
}

Result<std::uint64_t> Builder::blocked_cost(std::uint64_t cost,
                                            std::span<const Selection> blockers) const {
  auto bound = blocker_bound(blockers);
  if (!bound) {
    return fail(std::move(bound.error()));
  }
  // The blockers are disjoint and each needs a candidate, so a cost of 3 with cheapest candidates
  // of 2 and 6 gives at least 11.
  const auto sum = core::checked::add(cost, *bound);
  if (!sum) {
    return fail(refusal(texts_->cost_bound_overflows));
  }
  return *sum;
}

Result<ProofNode> Builder::blocker_leaf(std::uint8_t kind, std::vector<Selection> blockers) {
  // Counted before the leaf is made, so a family over the term limit never enters the tree.
  if (auto counted = add_terms(family_terms(blockers)); !counted) {
    return fail(std::move(counted.error()));
  }
  return ProofNode{BlockerLeaf{kind, std::move(blockers)}};
}

// The search's packing, with checks for evaluations: a spent check budget is
// an error, not a limit, and the packing ends only when S with the used
// candidates is sufficient or a blocker comes out empty.
Result<std::vector<Selection>> Builder::pack(const Selection& selection,
                                             const Selection& remaining) {
  auto packed = packing::pack_blockers(
      selection, remaining,
      [&](std::span<const Candidate> judged) -> Result<packing::Outcome> {
        auto survives = check_survival(judged);
        if (!survives) {
          return fail(std::move(survives.error()));
        }
        return *survives ? packing::Outcome::Survives : packing::Outcome::Sufficient;
      },
      "monotone proof blockers");
  if (!packed) {
    return fail(std::move(packed.error()));
  }
  // The complete flag needs no look, as the judge above never answers Limit.
  return std::move(packed->blockers);
}

Result<ProofNode> Builder::prove_node(const Selection& selection, const Selection& remaining,
                                      std::uint64_t depth) {
  if (auto counted = start_node(depth); !counted) {
    return fail(std::move(counted.error()));
  }
  headroom_.check("monotone proof node", nodes_);
  auto cost = selected_cost(selection);
  if (!cost) {
    return fail(std::move(cost.error()));
  }
  // Costs are unsigned, so adding candidates cannot bring the sum below the incumbent. No oracle
  // check is spent on this leaf.
  if (incumbent_ && *cost >= *incumbent_) {
    return ProofNode{CostLeaf{}};
  }
  if (selection.size() == max_selected_) {
    auto survives = check_survival(selection);
    if (!survives) {
      return fail(std::move(survives.error()));
    }
    // The cost is below the incumbent's, or there is none, so a sufficient selection here
    // disproves the claim.
    if (!*survives) {
      return fail(refusal(texts_->cheaper_feasible));
    }
    return ProofNode{SelectionLimitLeaf{}};
  }
  auto maximal = check_survival(merge(selection, remaining));
  if (!maximal) {
    return fail(std::move(maximal.error()));
  }
  if (*maximal) {
    return ProofNode{MaximalSurvivalLeaf{}};
  }
  auto blockers = pack(selection, remaining);
  if (!blockers) {
    return fail(std::move(blockers.error()));
  }
  // All remaining candidates together are sufficient here, so a surviving selection would have
  // left a blocker. An empty family means that the selection itself is sufficient.
  if (blockers->empty()) {
    return fail(refusal(texts_->unreported_feasible));
  }
  // Tested before the cost bound, so a sum that overflows is refused only where the count leaves
  // the node open.
  if (selection.size() + blockers->size() > max_selected_) {
    return blocker_leaf(selection_limit_kind, std::move(*blockers));
  }
  auto bound = blocked_cost(*cost, *blockers);
  if (!bound) {
    return fail(std::move(bound.error()));
  }
  if (incumbent_ && *bound >= *incumbent_) {
    return blocker_leaf(cost_bound_kind, std::move(*blockers));
  }
  // The family was shown above not to be empty, which the dereference relies on.
  const std::size_t chosen = *branch_choice(*blockers, costs_);
  Selection blocker = std::move((*blockers)[chosen]);
  // Only the blocker branched on is counted and kept; the others are dropped.
  if (auto counted = add_terms(blocker.size()); !counted) {
    return fail(std::move(counted.error()));
  }
  return prove_branch(selection, remaining, std::move(blocker), depth);
}

Result<ProofNode> Builder::prove_branch(const Selection& selection, const Selection& remaining,
                                        Selection blocker, std::uint64_t depth) {
  Branch branch;
  core::memory::make_room(branch.children, blocker.size(), "monotone proof tree");
  Selection open = remaining;
  for (const Candidate e : blocker) {
    // Each child loses its own candidate and the earlier ones from open: for blocker {2, 5}, the
    // first child covers selections with 2, the second those with 5 but not 2.
    open = without(open, e);
    Selection child_selection = selection;
    child_selection.insert(
        std::upper_bound(child_selection.begin(), child_selection.end(), e), e);
    auto child = prove_node(child_selection, open, depth + 1);
    if (!child) {
      return fail(std::move(child.error()));
    }
    branch.children.push_back(std::move(*child));
  }
  // Moved only now, because the loop above walks it; child i belongs to blocker[i].
  branch.blocker = std::move(blocker);
  return ProofNode{std::move(branch)};
}

}  // namespace kyven::search::proof
