#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "search/proof/model.hpp"

namespace kyven::search::proof {

// What the builder and the verifier share: the claim, the problem, the
// limits with their counters, and the counted steps. Every oracle question
// is one counted check; there is no memo, so a selection asked twice costs
// two checks (an oracle may still answer from a cache of its own).
class ProofWork {
 public:
  // incumbent: the claimed optimal cost, none for an infeasible claim.
  // max_selected: the selection limit as the user states it (the search's
  // users reduce it to the number of candidates, others need not).
  ProofWork(std::optional<std::uint64_t> incumbent, std::span<const std::uint64_t> costs,
            OracleRef oracle, std::uint64_t max_selected, ProofLimits limits,
            const ProofTexts& texts)
      : incumbent_(incumbent),
        costs_(costs),
        oracle_(oracle),
        max_selected_(max_selected),
        limits_(limits),
        texts_(&texts) {}

  std::uint64_t nodes() const { return nodes_; }
  std::uint64_t checks() const { return checks_; }
  std::uint64_t terms() const { return terms_; }

 protected:
  // Counts a node at a depth against the node and depth limits, and polls
  // for an interrupt.
  Result<void> start_node(std::uint64_t depth);
  // One counted oracle check: whether the selection survives.
  Result<bool> check_survival(std::span<const Candidate> selection);
  // Adds count blocker terms under the term limit.
  Result<void> add_terms(std::uint64_t count);
  Result<std::uint64_t> selected_cost(std::span<const Candidate> selection) const;
  Result<std::uint64_t> blocker_bound(std::span<const Selection> blockers) const;
  Result<void> check_branch_count(const Branch& branch) const;
  Error refusal(std::string_view text) const;

  std::optional<std::uint64_t> incumbent_;
  std::span<const std::uint64_t> costs_;
  OracleRef oracle_;
  std::uint64_t max_selected_;
  ProofLimits limits_;
  const ProofTexts* texts_;
  std::uint64_t nodes_ = 0;
  std::uint64_t checks_ = 0;
  std::uint64_t terms_ = 0;
};

// The oracle checks verifying a valid tree makes: none for a cost leaf, one
// for a maximal-survival or selection-limit leaf, one per blocker of a
// blocker leaf, one for a branch and those of its children.
std::uint64_t proof_topology_checks(const ProofNode& node);

// The sum of the blockers' sizes.
std::uint64_t family_terms(std::span<const Selection> blockers);

}  // namespace kyven::search::proof
