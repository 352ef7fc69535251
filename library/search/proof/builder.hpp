#pragma once

#include "core/memory.hpp"
#include "search/proof/helpers.hpp"

namespace kyven::search::proof {

// Builds the tree of a claim by walking the candidates again, every oracle
// question a counted check. A claim is that no selection cheaper than the
// incumbent (with none, no selection within the selection limit) is
// feasible; finding one fails the build. Blockers keep increasing index
// order, unlike the search, which tries them cheapest first.
class Builder : public ProofWork {
 public:
  using ProofWork::ProofWork;

  // The tree for S over R at a depth; users ask for the root: S empty, R
  // every candidate, depth 0. An interrupt ends it with "operation
  // interrupted".
  Result<ProofNode> prove(const Selection& selection, const Selection& remaining,
                          std::uint64_t depth);

 private:
  Result<ProofNode> prove_node(const Selection& selection, const Selection& remaining,
                               std::uint64_t depth);
  Result<ProofNode> prove_branch(const Selection& selection, const Selection& remaining,
                                 Selection blocker, std::uint64_t depth);
  Result<ProofNode> blocker_leaf(std::uint8_t kind, std::vector<Selection> blockers);
  Result<std::uint64_t> blocked_cost(std::uint64_t cost, std::span<const Selection> blockers) const;
  Result<std::vector<Selection>> pack(const Selection& selection, const Selection& remaining);

  // The tree grows with the work, node by node: its memory is watched at
  // every node. (The verifier grows nothing and so watches nothing.)
  core::memory::Headroom headroom_;
};

}  // namespace kyven::search::proof
