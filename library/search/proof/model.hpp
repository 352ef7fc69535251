#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "search/model.hpp"

// The proof trees of the monotone search (search/proof/proof.hpp lists the
// headers): each node stands for a partial selection S with its remaining
// candidates R, neither stored. The root has S empty and R every candidate;
// the k-th child of a branch on blocker B has S plus B[k] and R without
// B[0] .. B[k].
namespace kyven::search::proof {

// The cost of S already reaches the claimed cost.
struct CostLeaf {
  friend bool operator==(const CostLeaf&, const CostLeaf&) = default;
};
// S together with all of R still survives.
struct MaximalSurvivalLeaf {
  friend bool operator==(const MaximalSurvivalLeaf&, const MaximalSurvivalLeaf&) = default;
};
// S holds as many candidates as may be selected, and survives.
struct SelectionLimitLeaf {
  friend bool operator==(const SelectionLimitLeaf&, const SelectionLimitLeaf&) = default;
};

// What closes a blocker leaf; the value is its code.
inline constexpr std::uint8_t cost_bound_kind = 0;
inline constexpr std::uint8_t selection_limit_kind = 1;

// Disjoint blockers of S over R that close the branch: their cheapest costs
// reach the claim (kind 0), or they need more candidates than may still be
// selected (kind 1).
struct BlockerLeaf {
  std::uint8_t kind = cost_bound_kind;
  std::vector<Selection> blockers;

  friend bool operator==(const BlockerLeaf&, const BlockerLeaf&) = default;
};

struct ProofNode;

// A blocker of S over R, and one child per candidate of it in the same
// order.
struct Branch {
  Selection blocker;
  std::vector<ProofNode> children;

  friend bool operator==(const Branch&, const Branch&);
};

// The five kinds in their order; a kind's wire tag is its position + 1.
struct ProofNode {
  std::variant<CostLeaf, MaximalSurvivalLeaf, SelectionLimitLeaf, BlockerLeaf, Branch> kind;

  friend bool operator==(const ProofNode&, const ProofNode&) = default;
};

inline bool operator==(const Branch& a, const Branch& b) {
  return a.blocker == b.blocker && a.children == b.children;
}

// What one build or verification may do: tree nodes, depth (the root has
// depth 0), blocker terms and oracle checks.
struct ProofLimits {
  std::uint64_t node_limit = 0;
  std::uint64_t depth_limit = 0;
  std::uint64_t term_limit = 0;
  std::uint64_t check_limit = 0;
};

// The words of a user's proof trees: the engine is one, each user says its
// refusals its own way.
struct ProofTexts {
  std::string_view node_count_overflows;
  std::string_view node_or_depth_limit;
  std::string_view check_count_overflows;
  std::string_view checks_exceed_limit;
  std::string_view term_count_overflows;
  std::string_view terms_exceed_limit;
  std::string_view selected_cost_overflows;
  std::string_view blocker_bound_overflows;
  std::string_view cost_bound_overflows;
  // The builder met a feasible selection the claim says cannot be.
  std::string_view cheaper_feasible;
  std::string_view unreported_feasible;
  // The verifier's findings.
  std::string_view cost_leaf;
  std::string_view maximal_survival_leaf;
  std::string_view selection_limit_leaf;
  std::string_view blocker_leaf;
  std::string_view blocker_family;
  std::string_view blocker_complement;
  std::string_view branch_child_count;
};

// The monotone search's own trees.
inline constexpr ProofTexts monotone_texts{
    "monotone proof node count overflows",
    "monotone proof exceeds its node or depth limit",
    "monotone proof check count overflows",
    "monotone proof checks exceed their limit",
    "monotone proof term count overflows",
    "monotone proof terms exceed their limit",
    "monotone selected cost overflows",
    "monotone blocker bound overflows",
    "monotone proof cost bound overflows",
    "monotone proof found a cheaper feasible selection",
    "monotone proof found an unreported feasible selection",
    "monotone cost leaf does not reach the incumbent",
    "monotone maximal-survival leaf is feasible",
    "monotone selection-limit leaf is invalid",
    "monotone blocker leaf does not close its branch",
    "monotone blocker family is not canonical and disjoint",
    "monotone blocker complement does not survive",
    "monotone branch child count differs from its blocker",
};

}  // namespace kyven::search::proof
