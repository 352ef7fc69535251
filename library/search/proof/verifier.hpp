#pragma once

#include "search/proof/helpers.hpp"

namespace kyven::search::proof {

// Checks a tree of a claim again with the oracle: every leaf's reason and
// every blocker. After a successful verification its counters equal the
// tree's work: the builder's nodes and terms, and proof_topology_checks.
class Verifier : public ProofWork {
 public:
  using ProofWork::ProofWork;

  // Checks node for S over R at a depth; users check the root: S empty, R
  // every candidate, depth 0. An interrupt ends it with "operation
  // interrupted".
  Result<void> verify_node(const ProofNode& node, const Selection& selection,
                           const Selection& remaining, std::uint64_t depth);

  // Each blocker nonempty, strictly increasing, inside R and disjoint from
  // the earlier ones, and S with the rest of R surviving without it.
  Result<void> verify_blockers(const Selection& selection, const Selection& remaining,
                               std::span<const Selection> blockers);

 private:
  Result<void> verify(const ProofNode& node, const Selection& selection,
                      const Selection& remaining, std::uint64_t depth);
  Result<void> verify_leaf(const BlockerLeaf& leaf, std::uint64_t cost,
                           const Selection& selection, const Selection& remaining);
  Result<void> verify_branch(const Branch& branch, const Selection& selection,
                             const Selection& remaining, std::uint64_t depth);
  Result<void> expect_survival(std::span<const Candidate> selection, std::string_view text);

  // Reused by every check, so that a check costs the oracle and little
  // besides: the selection asked, and a mark per candidate taken by an
  // earlier blocker of the family at hand.
  Selection asked_;
  std::vector<char> taken_;
};

}  // namespace kyven::search::proof
