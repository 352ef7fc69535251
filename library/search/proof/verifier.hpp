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
  // Makes S and R the node at hand.
  void enter(const Selection& selection, const Selection& remaining);
  Result<void> verify(const ProofNode& node, std::uint64_t depth);
  Result<void> verify_family(std::span<const Selection> blockers);
  Result<void> verify_leaf(const BlockerLeaf& leaf, std::uint64_t cost);
  Result<void> verify_branch(const Branch& branch, std::uint64_t depth);
  Result<void> expect_survival(std::span<const Candidate> selection, std::string_view text);
  Result<void> expect_gathered_survival(std::string_view text);

  // Where a candidate stands at the node at hand; Checked while it belongs
  // to the blocker whose complement is being asked. The low bit says
  // whether a check asks it.
  enum class Place : std::uint8_t { Outside = 0, Selected = 1, Checked = 2, Remaining = 3 };

  // Gathers the candidates of S and R, less any Checked, at the front of
  // asked_; their number.
  std::size_t gather();

  // The node at hand, kept once and changed in place as the walk goes down
  // a branch and back, so that a check costs the oracle and little besides:
  // its selection S, and the place of every candidate (a child moves its
  // candidate from R to S, and the earlier candidates of its blocker out).
  // A check asks the candidates of S and R, in order, from the union of the
  // root's S and R.
  Selection selection_;
  std::vector<Place> place_;
  Selection everything_;
  // How many of them are below n (candidates beyond, which no blocker may
  // hold, are always asked).
  std::size_t below_ = 0;
  // Reused by every check: room for the selection asked, and a mark per candidate
  // taken by an earlier blocker of the family at hand.
  Selection asked_;
  std::vector<char> taken_;
};

}  // namespace kyven::search::proof
