/*
 * Walks a proof tree from a given node and puts the reason stated at each leaf and the blocker of
 * each branch to the oracle again. Both public calls first load S and R into a mark per candidate;
 * the walk then edits the marks and the sorted selection in place, going down into a child and
 * back. Questions about S with R are filtered out of one list fixed on entry. The first failure
 * stops the walk and leaves the marks half changed, which is fine because the next call loads them
 * afresh.
 */
#include "search/proof/verifier.hpp"

#include <algorithm>
#include <iterator>

#include "core/checked.hpp"
#include "core/overloaded.hpp"
#include "core/stop.hpp"
#include "search/helpers.hpp"

namespace kyven::search::proof {

using core::model::fail;

// Both lists must be sorted, as the union and the binary search rely on it. With three costs and
// the union {0, 2, 5}, below_ is 2: only 0 and 2 have a mark, and 5 is asked regardless. Selected
// is written after Remaining, so it wins for a candidate in both lists.
void Verifier::enter(const Selection& selection, const Selection& remaining) {
  selection_.assign(selection.begin(), selection.end());
  everything_.clear();
  everything_.reserve(selection.size() + remaining.size());
  std::set_union(selection.begin(), selection.end(), remaining.begin(), remaining.end(),
                 std::back_inserter(everything_));
  below_ = static_cast<std::size_t>(
      std::lower_bound(everything_.begin(), everything_.end(), costs_.size()) -
      everything_.begin());
  asked_.resize(everything_.size());
  place_.assign(costs_.size(), Place::Outside);
  for (const Candidate r : remaining) {
    if (r < place_.size()) place_[r] = Place::Remaining;
  }
  for (const Candidate s : selection) {
    if (s < place_.size()) place_[s] = Place::Selected;
  }
  taken_.assign(costs_.size(), 0);
}

// One pass without branches.
std::size_t Verifier::gather() {
  Candidate* out = asked_.data();
  std::size_t kept = 0;
  for (std::size_t k = 0; k < below_; ++k) {
    const Candidate c = everything_[k];
    // Written before it is known to stay: a dropped candidate is overwritten by the next one. With
    // 0 Selected, 1 Checked and 2 Remaining, the 1 gives way to 2 and kept ends at 2. As kept
    // never passes k, the write stays inside asked_.
    out[kept] = c;
    kept += static_cast<std::size_t>(place_[c]) & 1;
  }
  const auto beyond = everything_.begin() + static_cast<std::ptrdiff_t>(below_);
  std::copy(beyond, everything_.end(), out + kept);
  return kept + static_cast<std::size_t>(everything_.end() - beyond);
}

// The counters are not reset, so several calls on one verifier add up.
Result<void> Verifier::verify_node(const ProofNode& node, const Selection& selection,
                                   const Selection& remaining, std::uint64_t depth) {
  return core::stop::guard([&] {
    enter(selection, remaining);
    return verify(node, depth);
  });
}

Result<void> Verifier::verify_blockers(const Selection& selection, const Selection& remaining,
                                       std::span<const Selection> blockers) {
  return core::stop::guard([&] {
    enter(selection, remaining);
    return verify_family(blockers);
  });
}

Result<void> Verifier::expect_survival(std::span<const Candidate> selection,
                                       std::string_view text) {
  // An oracle error passes through as it is; only a clear "does not survive" gets the caller's
  // text.
  auto survives = check_survival(selection);
  if (!survives) {
    return fail(std::move(survives.error()));
  }
  if (!*survives) {
    return fail(refusal(text));
  }
  return {};
}

Result<void> Verifier::expect_gathered_survival(std::string_view text) {
  return expect_survival(std::span(asked_.data(), gather()), text);
}

Result<void> Verifier::verify_family(std::span<const Selection> blockers) {
  // Every mark set here is cleared again before the family's verdict.
  std::size_t marked = 0;
  const auto clear_marks = [&] {
    for (std::size_t k = 0; k < marked; ++k) {
      for (const Candidate c : blockers[k]) taken_[c] = 0;
    }
  };
  for (const Selection& blocker : blockers) {
    bool canonical = !blocker.empty();
    for (std::size_t k = 0; canonical && k < blocker.size(); ++k) {
      // The range test has to come before the two lookups by candidate. Strict increase rules out
      // a repeat within a blocker, and taken_ rules out one across blockers: after {1, 2}, the
      // blocker {2, 3} is refused at 2.
      canonical = (k == 0 || blocker[k - 1] < blocker[k]) && blocker[k] < place_.size() &&
                  place_[blocker[k]] == Place::Remaining && taken_[blocker[k]] == 0;
    }
    if (!canonical) {
      clear_marks();
      return fail(refusal(texts_->blocker_family));
    }
    for (const Candidate c : blocker) {
      taken_[c] = 1;
      place_[c] = Place::Checked;
    }
    // Counted before the oracle is asked, so that a failed check clears this blocker's marks too.
    ++marked;
    // S with the candidates of R outside the blocker.
    auto survives = expect_gathered_survival(texts_->blocker_complement);
    // Back in R before the next blocker, since each complement leaves out its own blocker alone.
    // For S empty, R {0, 1, 2} and blockers {0} and {1, 2}, the questions are {1, 2} and then {0}.
    for (const Candidate c : blocker) place_[c] = Place::Remaining;
    if (!survives) {
      clear_marks();
      return survives;
    }
  }
  clear_marks();
  return add_terms(family_terms(blockers));
}

Result<void> Verifier::verify_leaf(const BlockerLeaf& leaf, std::uint64_t cost) {
  if (auto family = verify_family(leaf.blockers); !family) {
    return family;
  }
  bool closes = false;
  if (leaf.kind == selection_limit_kind) {
    // Disjoint blockers need one further candidate each. With two selected, three blockers and a
    // limit of four, 2 + 3 > 4 closes the branch.
    closes = selection_.size() + leaf.blockers.size() > max_selected_;
  } else if (incumbent_) {
    // The bound saturates, and a sum past 64 bits closes nothing.
    const std::uint64_t bound = cheapest_sum(leaf.blockers, costs_).value_or(UINT64_MAX);
    const auto total = core::checked::add(cost, bound);
    // Reaching the claim is enough, as only a cheaper selection would refute it: cost 4 with a
    // bound of 5 closes a claim of 9. Without a claimed cost this route closes nothing.
    closes = total && *total >= *incumbent_;
  }
  if (!closes) {
    return fail(refusal(texts_->blocker_leaf));
  }
  return {};
}

// The k-th child takes the blocker's k-th candidate from R into S, and no
// longer has the earlier ones anywhere; the node at hand is put back as it
// was once every child is verified. A failure ends the whole verification,
// so nothing is put back then.
Result<void> Verifier::verify_branch(const Branch& branch, std::uint64_t depth) {
  if (auto own = verify_family(std::span(&branch.blocker, 1)); !own) {
    return own;
  }
  // Must precede the loop, which indexes the children by the blocker's positions.
  if (auto count = check_branch_count(branch); !count) {
    return count;
  }
  for (std::size_t k = 0; k < branch.blocker.size(); ++k) {
    const Candidate e = branch.blocker[k];
    place_[e] = Place::Selected;
    // Kept sorted, because the erase below finds the candidate by binary search.
    selection_.insert(std::upper_bound(selection_.begin(), selection_.end(), e), e);
    if (auto child = verify(branch.children[k], depth + 1); !child) {
      return child;
    }
    selection_.erase(std::lower_bound(selection_.begin(), selection_.end(), e));
    // Outside rather than Remaining, so that later children do not ask it. For the blocker {1, 3},
    // the first child sees 1 Selected and 3 Remaining, the second 1 Outside and 3 Selected.
    place_[e] = Place::Outside;
  }
  for (const Candidate e : branch.blocker) place_[e] = Place::Remaining;
  return {};
}

Result<void> Verifier::verify(const ProofNode& node, std::uint64_t depth) {
  if (auto counted = start_node(depth); !counted) {
    return counted;
  }
  // Summed for every kind of node, so an overflowing cost is refused even where the leaf does not
  // use it.
  auto cost = selected_cost(selection_);
  if (!cost) {
    return fail(std::move(cost.error()));
  }
  return std::visit(
      core::Overloaded{
          [&](const CostLeaf&) -> Result<void> {
            if (!incumbent_ || *cost < *incumbent_) {
              return fail(refusal(texts_->cost_leaf));
            }
            return {};
          },
          [&](const MaximalSurvivalLeaf&) -> Result<void> {
            return expect_gathered_survival(texts_->maximal_survival_leaf);
          },
          [&](const SelectionLimitLeaf&) -> Result<void> {
            if (selection_.size() != max_selected_) {
              return fail(refusal(texts_->selection_limit_leaf));
            }
            return expect_survival(selection_, texts_->selection_limit_leaf);
          },
          [&](const BlockerLeaf& leaf) -> Result<void> { return verify_leaf(leaf, *cost); },
          [&](const Branch& branch) -> Result<void> { return verify_branch(branch, depth); },
      },
      node.kind);
}

}  // namespace kyven::search::proof
