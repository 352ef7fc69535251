#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "search/problems.hpp"
#include "search/proof/proof.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

// A user that brings its own words runs the same builder and verifier: the
// words of cohomology-rank synthesis, whose selection limit is its edit
// bound as stated (never reduced to the number of actions) and whose oracle
// answers repeated questions from a cache of its own, each still a counted
// check.

// Named, so that its cases meet no other file's in one unity batch.
namespace policy_cases {
namespace {

namespace proof = kyven::search::proof;
using kyven::core::model::Result;
using kyven::search::Candidate;
using kyven::search::Selection;
using kyven::search_test::Problem;
using kyven::search_test::Reading;
using kyven::testing_support::error_message;

constexpr proof::ProofTexts synthesis_texts{
    "synthesis proof node count overflows",
    "synthesis proof tree exceeds its node or depth limit",
    "synthesis proof topology count overflows",
    "synthesis proof topology checks exceed their limit",
    "synthesis proof term count overflows",
    "synthesis proof terms exceed their limit",
    "synthesis selected cost overflows",
    "synthesis blocker bound overflows",
    "synthesis proof cost bound overflows",
    "synthesis proof found a cheaper feasible action set",
    "synthesis proof found an unreported feasible action set",
    "synthesis cost leaf does not reach the incumbent",
    "synthesis maximal-survival leaf is feasible",
    "synthesis edit-limit leaf is invalid",
    "synthesis blocker leaf does not close its branch",
    "synthesis blocker family is not canonical and disjoint",
    "synthesis blocker complement does not survive",
    "synthesis branch child count differs from its blocker",
};

constexpr proof::ProofLimits limits{2000000, 1024, 10000000, 1000};

// An oracle with a cache, as the synthesis oracle has: it counts the
// questions that reach the problem.
struct CachedOracle {
  const Problem* problem;
  std::map<Selection, bool> cache;
  std::uint64_t computed = 0;

  Result<bool> operator()(std::span<const Candidate> s) {
    const Selection key(s.begin(), s.end());
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    ++computed;
    return cache[key] = problem->survives(key);
  }
};

Selection all_of(const Problem& problem) {
  Selection all;
  for (Candidate k = 0; k < problem.costs.size(); ++k) all.push_back(k);
  return all;
}

bool holds_limit_leaf(const proof::ProofNode& node) {
  if (std::holds_alternative<proof::SelectionLimitLeaf>(node.kind)) return true;
  if (const auto* leaf = std::get_if<proof::BlockerLeaf>(&node.kind)) {
    return leaf->kind == proof::selection_limit_kind;
  }
  if (const auto* branch = std::get_if<proof::Branch>(&node.kind)) {
    for (const auto& child : branch->children) {
      if (holds_limit_leaf(child)) return true;
    }
  }
  return false;
}

struct PolicyCase {
  std::string name;
  Problem problem;
  std::optional<std::uint64_t> claim;
  std::uint64_t max_edits;
  proof::ProofNode tree;
  // Nodes and checks of the build.
  std::uint64_t nodes;
  std::uint64_t checks;
};

class SynthesisPolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(SynthesisPolicy, BuildsAndVerifiesWithItsOwnLimit) {
  const PolicyCase& c = GetParam();
  CachedOracle oracle{&c.problem, {}, 0};
  proof::Builder builder(c.claim, c.problem.costs, oracle, c.max_edits, limits,
                         synthesis_texts);
  const auto tree = builder.prove({}, all_of(c.problem), 0);
  ASSERT_TRUE(tree.has_value()) << tree.error().display();
  EXPECT_EQ(*tree, c.tree);
  EXPECT_EQ(builder.nodes(), c.nodes);
  EXPECT_EQ(proof::proof_topology_checks(*tree), c.checks);
  proof::Verifier verifier(c.claim, c.problem.costs, oracle, c.max_edits, limits,
                           synthesis_texts);
  ASSERT_TRUE(verifier.verify_node(*tree, {}, all_of(c.problem), 0).has_value());
  EXPECT_EQ(verifier.nodes(), c.nodes);
  EXPECT_EQ(verifier.checks(), c.checks);
  if (c.max_edits > c.problem.costs.size()) {
    EXPECT_FALSE(holds_limit_leaf(*tree));
  }
  // Too few checks for the tree: refused in the user's words, with every
  // question the cache answered still counted.
  if (c.checks > 0) {
    proof::ProofLimits short_of_one = limits;
    short_of_one.check_limit = c.checks - 1;
    proof::Verifier starved(c.claim, c.problem.costs, oracle, c.max_edits, short_of_one,
                            synthesis_texts);
    EXPECT_EQ(error_message(starved.verify_node(*tree, {}, all_of(c.problem), 0)),
              "synthesis proof topology checks exceed their limit");
    EXPECT_EQ(starved.checks(), c.checks);
  }
}

using proof::BlockerLeaf;
using proof::Branch;
using proof::CostLeaf;
using proof::MaximalSurvivalLeaf;
using proof::ProofNode;
using proof::SelectionLimitLeaf;

// Sufficient with action 0, or with 1 and 2 together: the root branches on
// {0, 2}.
const Problem branching{{5, 3, 1}, Reading::UpClosure, {{0}, {1, 2}}};
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthesisPolicy,
    testing::Values(
        // Nothing to make disappear: one cost leaf, no check.
        PolicyCase{"no_states", Problem{{5, 1}, Reading::HittingSet, {}}, 0, 2,
                   ProofNode{CostLeaf{}}, 1, 0},
        // The blocker keeps index order although 2 is the cheaper action, so
        // the child for {0} comes first.
        PolicyCase{"branch_in_index_order", branching, 4, 3,
                   ProofNode{Branch{{0, 2}, {ProofNode{CostLeaf{}},
                                            ProofNode{BlockerLeaf{0, {{1}}}}}}},
                   3, 2},
        PolicyCase{"edit_bound_zero", branching, std::nullopt, 0,
                   ProofNode{SelectionLimitLeaf{}}, 1, 1},
        // No actions and an edit bound above them: the root holds every
        // action and is a maximal-survival leaf, where the search's users,
        // who reduce their limit, get an edit-limit leaf.
        PolicyCase{"edit_bound_above_the_actions", Problem{{}, Reading::UpClosure, {}},
                   std::nullopt, 5, ProofNode{MaximalSurvivalLeaf{}}, 1, 1}),
    kyven::testing_support::CaseName());

}  // namespace
}  // namespace policy_cases
