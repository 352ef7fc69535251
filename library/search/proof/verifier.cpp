#include "search/proof/verifier.hpp"

#include <algorithm>

#include "core/checked.hpp"
#include "core/overloaded.hpp"
#include "core/stop.hpp"
#include "search/helpers.hpp"

namespace kyven::search::proof {

using core::model::fail;

Result<void> Verifier::verify_node(const ProofNode& node, const Selection& selection,
                                   const Selection& remaining, std::uint64_t depth) {
  return core::stop::guard([&] { return verify(node, selection, remaining, depth); });
}

Result<void> Verifier::expect_survival(std::span<const Candidate> selection,
                                       std::string_view text) {
  auto survives = check_survival(selection);
  if (!survives) {
    return fail(std::move(survives.error()));
  }
  if (!*survives) {
    return fail(refusal(text));
  }
  return {};
}

Result<void> Verifier::verify_blockers(const Selection& selection, const Selection& remaining,
                                       std::span<const Selection> blockers) {
  return core::stop::guard([&]() -> Result<void> {
    taken_.resize(costs_.size(), 0);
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
        canonical = (k == 0 || blocker[k - 1] < blocker[k]) && blocker[k] < taken_.size() &&
                    taken_[blocker[k]] == 0;
      }
      // S with the candidates of R outside the blocker, in order (S and R
      // are disjoint); the walk also finds every candidate of the increasing
      // blocker in R, or not.
      asked_.clear();
      std::size_t at = 0;
      std::size_t out = 0;
      for (const Candidate r : remaining) {
        if (out < blocker.size() && blocker[out] == r) {
          ++out;
          continue;
        }
        while (at < selection.size() && selection[at] < r) asked_.push_back(selection[at++]);
        asked_.push_back(r);
      }
      asked_.insert(asked_.end(), selection.begin() + static_cast<std::ptrdiff_t>(at),
                    selection.end());
      if (!canonical || out != blocker.size()) {
        clear_marks();
        return fail(refusal(texts_->blocker_family));
      }
      for (const Candidate c : blocker) taken_[c] = 1;
      ++marked;
      if (auto kept = expect_survival(asked_, texts_->blocker_complement); !kept) {
        clear_marks();
        return kept;
      }
    }
    clear_marks();
    return add_terms(family_terms(blockers));
  });
}

Result<void> Verifier::verify_leaf(const BlockerLeaf& leaf, std::uint64_t cost,
                                   const Selection& selection, const Selection& remaining) {
  if (auto family = verify_blockers(selection, remaining, leaf.blockers); !family) {
    return family;
  }
  bool closes = false;
  if (leaf.kind == selection_limit_kind) {
    closes = selection.size() + leaf.blockers.size() > max_selected_;
  } else if (incumbent_) {
    // The bound saturates, and a sum past 64 bits closes nothing.
    const std::uint64_t bound = cheapest_sum(leaf.blockers, costs_).value_or(UINT64_MAX);
    const auto total = core::checked::add(cost, bound);
    closes = total && *total >= *incumbent_;
  }
  if (!closes) {
    return fail(refusal(texts_->blocker_leaf));
  }
  return {};
}

Result<void> Verifier::verify_branch(const Branch& branch, const Selection& selection,
                                     const Selection& remaining, std::uint64_t depth) {
  if (auto own = verify_blockers(selection, remaining, std::span(&branch.blocker, 1)); !own) {
    return own;
  }
  if (auto count = check_branch_count(branch); !count) {
    return count;
  }
  Selection open = remaining;
  for (std::size_t k = 0; k < branch.blocker.size(); ++k) {
    const Candidate e = branch.blocker[k];
    open.erase(std::lower_bound(open.begin(), open.end(), e));
    Selection child_selection = selection;
    child_selection.insert(
        std::upper_bound(child_selection.begin(), child_selection.end(), e), e);
    if (auto child = verify(branch.children[k], child_selection, open, depth + 1); !child) {
      return child;
    }
  }
  return {};
}

Result<void> Verifier::verify(const ProofNode& node, const Selection& selection,
                              const Selection& remaining, std::uint64_t depth) {
  if (auto counted = start_node(depth); !counted) {
    return counted;
  }
  auto cost = selected_cost(selection);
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
            return expect_survival(merge(selection, remaining), texts_->maximal_survival_leaf);
          },
          [&](const SelectionLimitLeaf&) -> Result<void> {
            if (selection.size() != max_selected_) {
              return fail(refusal(texts_->selection_limit_leaf));
            }
            return expect_survival(selection, texts_->selection_limit_leaf);
          },
          [&](const BlockerLeaf& leaf) -> Result<void> {
            return verify_leaf(leaf, *cost, selection, remaining);
          },
          [&](const Branch& branch) -> Result<void> {
            return verify_branch(branch, selection, remaining, depth);
          },
      },
      node.kind);
}

}  // namespace kyven::search::proof
