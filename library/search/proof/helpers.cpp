/*
 * Counts the work of a proof against its limits and turns an overrun or overflow into an error
 * worded by the texts in use. Nodes and checks are counted before the limit is compared, and an
 * attempt that is refused stays counted. The free functions at the end measure a tree or a blocker
 * family without asking the oracle, and saturate instead of failing.
 */
#include "search/proof/helpers.hpp"

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/overloaded.hpp"
#include "search/helpers.hpp"

namespace kyven::search::proof {

using core::model::fail;

Error ProofWork::refusal(std::string_view text) const {
  return Error::invalid_input(std::string(text));
}

Result<void> ProofWork::start_node(std::uint64_t depth) {
  // Raising a full count would wrap it to 0 and open the budget again.
  if (nodes_ == UINT64_MAX) {
    return fail(refusal(texts_->node_count_overflows));
  }
  const std::uint64_t before = nodes_++;
  // A limit of 3 admits the nodes that find 0, 1 or 2 before them and refuses the fourth. The
  // depth limit itself is still allowed.
  if (before >= limits_.node_limit || depth > limits_.depth_limit) {
    return fail(refusal(texts_->node_or_depth_limit));
  }
  core::cancel::poll();
  return {};
}

Result<bool> ProofWork::check_survival(std::span<const Candidate> selection) {
  if (checks_ == UINT64_MAX) {
    return fail(refusal(texts_->check_count_overflows));
  }
  // Counted before the oracle is asked, so a call that fails has used up its check, and a
  // selection asked twice counts twice.
  const std::uint64_t before = checks_++;
  if (before >= limits_.check_limit) {
    return fail(refusal(texts_->checks_exceed_limit));
  }
  return oracle_(selection);
}

Result<void> ProofWork::add_terms(std::uint64_t count) {
  const auto total = core::checked::add(terms_, count);
  if (!total) {
    return fail(refusal(texts_->term_count_overflows));
  }
  terms_ = *total;
  // Terms come in batches, so the new total is compared: landing exactly on the limit passes.
  if (terms_ > limits_.term_limit) {
    return fail(refusal(texts_->terms_exceed_limit));
  }
  return {};
}

Result<std::uint64_t> ProofWork::selected_cost(std::span<const Candidate> selection) const {
  if (const auto sum = cost_sum(selection, costs_)) {
    return *sum;
  }
  return fail(refusal(texts_->selected_cost_overflows));
}

Result<std::uint64_t> ProofWork::blocker_bound(std::span<const Selection> blockers) const {
  if (const auto sum = cheapest_sum(blockers, costs_)) {
    return *sum;
  }
  return fail(refusal(texts_->blocker_bound_overflows));
}

Result<void> ProofWork::check_branch_count(const Branch& branch) const {
  // Each child answers for one candidate of the blocker, so the two lists must match in length.
  if (branch.children.size() != branch.blocker.size()) {
    return fail(refusal(texts_->branch_child_count));
  }
  return {};
}

// The checks that a tree's shape calls for: one per blocker in a leaf, and one for a branch
// besides its children's. A branch over a cost leaf and a leaf of 3 blockers gives 1 + 0 + 3 = 4.
std::uint64_t proof_topology_checks(const ProofNode& node) {
  return std::visit(core::Overloaded{
                        [](const CostLeaf&) -> std::uint64_t { return 0; },
                        [](const MaximalSurvivalLeaf&) -> std::uint64_t { return 1; },
                        [](const SelectionLimitLeaf&) -> std::uint64_t { return 1; },
                        [](const BlockerLeaf& leaf) -> std::uint64_t {
                          return leaf.blockers.size();
                        },
                        [](const Branch& branch) -> std::uint64_t {
                          std::uint64_t checks = 1;
                          for (const ProofNode& child : branch.children) {
                            checks = core::checked::saturating_add(
                                checks, proof_topology_checks(child));
                          }
                          return checks;
                        },
                    },
                    node.kind);
}

std::uint64_t family_terms(std::span<const Selection> blockers) {
  std::uint64_t terms = 0;
  for (const Selection& blocker : blockers) {
    // Blockers {1, 4} and {2, 3, 6} make 5 terms. Wrapping would turn a huge family into a small
    // count that passes the term limit.
    terms = core::checked::saturating_add(terms, blocker.size());
  }
  return terms;
}

}  // namespace kyven::search::proof
