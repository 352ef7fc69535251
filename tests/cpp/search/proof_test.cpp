/*
 * Tests the proof builder and verifier against the search, against brute force and against fixed
 * bytes. In the random tests a problem goes through minimize_antitone, the upper bound found
 * becomes the claim, build turns that claim into a tree, and the tree is then walked by a verifier
 * with an oracle over the same problem. Altered trees and false claims test refusal, while
 * hand-written trees pin the encoding, the error texts and the limits. The oracle answers true
 * when a selection survives, that is, when it is not sufficient. A claim is an optional cost, and
 * an empty one claims that nothing within the selection limit is sufficient.
 */
#include "search/proof/proof.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cancel.hpp"
#include "search/helpers.hpp"
#include "search/minimize.hpp"
#include "search/problems.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

// Named, so that its cases meet no other file's in one unity batch.
namespace proof_cases {
namespace {

namespace cancel = kyven::core::cancel;
namespace proof = kyven::search::proof;
using kyven::core::model::Result;
using kyven::search::Candidate;
using kyven::search::SearchStatus;
using kyven::search::Selection;
using kyven::search_test::brute_optimum;
using kyven::search_test::Problem;
using kyven::search_test::Reading;
using kyven::testing_support::error_message;
using proof::BlockerLeaf;
using proof::Branch;
using proof::CostLeaf;
using proof::MaximalSurvivalLeaf;
using proof::ProofNode;
using proof::SelectionLimitLeaf;

// The fields limit nodes, depth, terms and checks, in that order; the narrow limits further down
// each set a different one to a tiny value. These are set high so that a refusal in the random
// tests comes from the tree and not from a limit.
constexpr proof::ProofLimits ample{1000000, 1024, 100000000, 1000000};

// Counting up keeps the selection in ascending order, the form the set helpers and the expected
// selections use. The result is the open set R of a root node, whose S is empty.
Selection all_of(const Problem& problem) {
  Selection all;
  for (Candidate k = 0; k < problem.costs.size(); ++k) all.push_back(k);
  return all;
}

// Equality covers the three counts together, so a builder and a verifier that differ in one of
// them fail a single comparison.
struct Work {
  std::uint64_t nodes = 0;
  std::uint64_t checks = 0;
  std::uint64_t terms = 0;
  friend bool operator==(const Work&, const Work&) = default;
};

struct Built {
  Result<ProofNode> tree;
  Work work;
};

// Proves from the root: nothing selected, every candidate open, depth 0. The checks are worked out
// from the finished tree while nodes and terms are the builder's own counters, so the work is
// filled in on success and stays zero after an error.
Built build(const Problem& problem, std::optional<std::uint64_t> incumbent,
            std::uint64_t max_selected, proof::ProofLimits limits = ample) {
  auto oracle = [&](std::span<const Candidate> s) -> Result<bool> { return problem.survives(s); };
  proof::Builder builder(incumbent, problem.costs, oracle, max_selected, limits,
                         proof::monotone_texts);
  Built built{builder.prove({}, all_of(problem), 0), {}};
  if (built.tree) {
    built.work = {builder.nodes(), proof::proof_topology_checks(*built.tree), builder.terms()};
  }
  return built;
}

struct Verified {
  Result<void> outcome;
  Work counted;
};

// Takes the claim and the selection limit from the caller, not from the tree, which lets one tree
// be tried against several claims. The counters are read after a failure too, because the fault
// cases compare how many checks came before the refusal.
Verified verify(const Problem& problem, const ProofNode& tree,
                std::optional<std::uint64_t> incumbent, std::uint64_t max_selected,
                proof::ProofLimits limits = ample) {
  auto oracle = [&](std::span<const Candidate> s) -> Result<bool> { return problem.survives(s); };
  proof::Verifier verifier(incumbent, problem.costs, oracle, max_selected, limits,
                           proof::monotone_texts);
  Verified v{verifier.verify_node(tree, {}, all_of(problem), 0), {}};
  v.counted = {verifier.nodes(), verifier.checks(), verifier.terms()};
  return v;
}

std::vector<std::uint8_t> wire(const ProofNode& node) {
  kyven::bytes::ByteWriter out;
  proof::encode_proof(node, out);
  return std::move(out).take();
}

// Whether a claim holds: no sufficient selection within the limit costs less
// than the incumbent (with none, none is sufficient at all).
bool claim_holds(const Problem& problem, std::optional<std::uint64_t> incumbent,
                 std::uint64_t max_selected) {
  const auto optimum = brute_optimum(problem, max_selected);
  // With an optimum of 5, the claims 5 and 4 hold, while 6 and the empty claim fail. Without an
  // optimum every claim holds, also one that names a cost.
  return !optimum || (incumbent && *optimum >= *incumbent);
}

// Every tree one mutation away: each node replaced by every other leaf, a
// blocker leaf of the other kind, a branch with a child dropped, added or
// its blocker reversed, blockers reordered or two of them merged.
std::vector<ProofNode> mutants(const ProofNode& tree) {
  std::vector<ProofNode> out;
  // Here place rebuilds the whole tree around a replacement for the current node: at the root it
  // returns the node itself, and each level below wraps it in a copy of the parent. Every call of
  // place therefore yields one complete tree with one change in it.
  std::function<void(const ProofNode&, std::function<ProofNode(ProofNode)>)> walk =
      [&](const ProofNode& node, std::function<ProofNode(ProofNode)> place) {
        for (ProofNode other : {ProofNode{CostLeaf{}}, ProofNode{MaximalSurvivalLeaf{}},
                                ProofNode{SelectionLimitLeaf{}}}) {
          // A leaf put in place of an equal leaf would give back the original tree, which is no
          // mutation.
          if (!(other == node)) out.push_back(place(other));
        }
        if (const auto* leaf = std::get_if<BlockerLeaf>(&node.kind)) {
          BlockerLeaf flipped = *leaf;
          // Kind 0 closes a node by cost and kind 1 by the selection limit, so the same blockers
          // now have to support the other argument.
          flipped.kind = leaf->kind == 0 ? 1 : 0;
          out.push_back(place(ProofNode{flipped}));
          // Reordering and merging need two blockers. Merging turns {{0}, {1}} into {{0, 1}},
          // which names the same candidates but counts as one blocker instead of two.
          if (leaf->blockers.size() >= 2) {
            BlockerLeaf reordered = *leaf;
            std::swap(reordered.blockers.front(), reordered.blockers.back());
            out.push_back(place(ProofNode{reordered}));
            BlockerLeaf merged = *leaf;
            merged.blockers[0] = kyven::search::merge(merged.blockers[0], merged.blockers[1]);
            merged.blockers.erase(merged.blockers.begin() + 1);
            out.push_back(place(ProofNode{merged}));
          }
          BlockerLeaf dropped = *leaf;
          // Needs a leaf with at least one blocker, as the branch case below needs at least one
          // child: pop_back on an empty vector is undefined. A leaf with a single blocker becomes
          // one with an empty list.
          dropped.blockers.pop_back();
          out.push_back(place(ProofNode{dropped}));
        }
        if (const auto* branch = std::get_if<Branch>(&node.kind)) {
          // Replaces the whole subtree by the bare statement that the branch's own blocker closes
          // the node by cost.
          out.push_back(place(ProofNode{BlockerLeaf{0, {branch->blocker}}}));
          Branch fewer = *branch;
          fewer.children.pop_back();
          out.push_back(place(ProofNode{fewer}));
          Branch more = *branch;
          more.children.push_back(ProofNode{CostLeaf{}});
          out.push_back(place(ProofNode{more}));
          if (branch->blocker.size() >= 2) {
            Branch reversed = *branch;
            // The children are reversed along with the blocker, so each still stands for its own
            // candidate. Their open sets change all the same, because a child loses the candidates
            // of the siblings before it.
            std::reverse(reversed.blocker.begin(), reversed.blocker.end());
            std::reverse(reversed.children.begin(), reversed.children.end());
            out.push_back(place(ProofNode{reversed}));
          }
          for (std::size_t k = 0; k < branch->children.size(); ++k) {
            // The index is captured by value and the rest by reference. That works because the
            // nested walk runs to its end before this call returns, so place and branch outlive
            // the closure; storing the closure for later would break it.
            walk(branch->children[k], [&, k](ProofNode child) {
              Branch changed = *branch;
              changed.children[k] = std::move(child);
              return place(ProofNode{std::move(changed)});
            });
          }
        }
      };
  walk(tree, [](ProofNode node) { return node; });
  return out;
}

struct ProofFamily {
  std::string name;
  Reading reading;
};

class ProofsOfSearchAnswers : public testing::TestWithParam<ProofFamily> {};

// Every optimal or infeasible answer of the search proves and verifies with
// the same work; a claim one cheaper fails to build; and no tree one
// mutation away verifies a claim that brute force refutes.
TEST_P(ProofsOfSearchAnswers, ProveVerifyAndResistMutation) {
  // The reading is added to the seed, so each family draws its own sequence and a failing round
  // can be repeated.
  std::mt19937_64 random(23 + static_cast<int>(GetParam().reading));
  // A refused mutant must carry one of these texts. Running into a node, depth, term or check
  // limit is not among them, so such a refusal fails the test instead of passing as a detected
  // mutation.
  const std::set<std::string> verifier_texts{
      std::string(proof::monotone_texts.cost_leaf),
      std::string(proof::monotone_texts.maximal_survival_leaf),
      std::string(proof::monotone_texts.selection_limit_leaf),
      std::string(proof::monotone_texts.blocker_leaf),
      std::string(proof::monotone_texts.blocker_family),
      std::string(proof::monotone_texts.blocker_complement),
      std::string(proof::monotone_texts.branch_child_count)};
  int proved = 0;
  for (int round = 0; round < 80; ++round) {
    const std::size_t n = 1 + random() % 8;
    const Problem problem = kyven::search_test::random_problem(random, n, GetParam().reading);
    // The limit runs from 0 to n + 1, which covers selecting nothing and a limit above the number
    // of candidates. The search receives it as drawn, while the proof gets it cut down to n.
    const std::uint64_t limit = random() % (n + 2);
    const std::uint64_t max_selected = std::min<std::uint64_t>(n, limit);
    const auto searched = kyven::search::minimize_antitone(
        problem.costs, limit, 100000, 100000,
        [&](std::span<const Candidate> s) -> Result<bool> { return problem.survives(s); });
    ASSERT_TRUE(searched.has_value());
    // A search that stopped early has settled neither an optimum nor infeasibility, so there is no
    // answer to prove.
    if (searched->status == SearchStatus::Incomplete) continue;
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Empty when the search found the problem infeasible, which is just the form in which the
    // proof takes that claim.
    const std::optional<std::uint64_t> claim = searched->upper_bound;
    const Built built = build(problem, claim, max_selected);
    ASSERT_TRUE(built.tree.has_value()) << built.tree.error().display();
    const Verified verified = verify(problem, *built.tree, claim, max_selected);
    ASSERT_TRUE(verified.outcome.has_value()) << verified.outcome.error().display();
    EXPECT_EQ(verified.counted, built.work);
    ++proved;

    // A claim that a feasible selection refutes: one above the optimum, or
    // infeasibility when there is an optimum.
    for (const auto false_claim : {claim ? std::optional(*claim + 1) : claim,
                                   claim ? std::optional<std::uint64_t>{} : claim}) {
      // For an infeasible problem both entries of the list are the empty claim, which is true, so
      // there is nothing to refute. With an optimum of 5 the loop tries 6 and then the empty
      // claim.
      if (!claim) break;
      const Built refuted = build(problem, false_claim, max_selected);
      EXPECT_TRUE(error_message(refuted.tree) == proof::monotone_texts.cheaper_feasible ||
                  error_message(refuted.tree) == proof::monotone_texts.unreported_feasible)
          << error_message(refuted.tree);
    }
    for (const ProofNode& mutant : mutants(*built.tree)) {
      for (const auto mutant_claim : {claim, std::optional<std::uint64_t>{},
                                      claim ? std::optional(*claim + 1) : claim}) {
        const Verified v = verify(problem, mutant, mutant_claim, max_selected);
        // A mutant may still be a valid proof, so acceptance alone is no failure. It must then
        // agree with brute force for the claim it was checked against, and that claim can differ
        // from the one the tree was built for.
        if (v.outcome) {
          EXPECT_TRUE(claim_holds(problem, mutant_claim, max_selected));
        } else {
          EXPECT_TRUE(verifier_texts.contains(v.outcome.error().message()))
              << v.outcome.error().message();
        }
      }
    }
  }
  // Guards against a run in which nearly every round is skipped as incomplete and the test passes
  // without testing much.
  EXPECT_GT(proved, 40);
}

// The selections verifying a valid tree asks, in order, as the tree reads:
// each node's S and R follow from its place below the root.
void tree_asks(const ProofNode& node, const Selection& s, const Selection& r,
               std::vector<Selection>& out) {
  using kyven::search::difference;
  using kyven::search::merge;
  // The order of the pushes is part of the expectation, since the caller compares whole sequences.
  // A cost leaf matches no case here because it is settled by costs and asks nothing.
  if (std::holds_alternative<MaximalSurvivalLeaf>(node.kind)) {
    out.push_back(merge(s, r));
  } else if (std::holds_alternative<SelectionLimitLeaf>(node.kind)) {
    out.push_back(s);
  } else if (const auto* leaf = std::get_if<BlockerLeaf>(&node.kind)) {
    for (const Selection& blocker : leaf->blockers) {
      // The question is whether S survives with everything open except this blocker. If it does, a
      // sufficient selection within S and R has to take at least one candidate from the blocker.
      out.push_back(merge(s, difference(r, blocker)));
    }
  } else if (const auto* branch = std::get_if<Branch>(&node.kind)) {
    out.push_back(merge(s, difference(r, branch->blocker)));
    // Each child selects one candidate of the blocker and also loses the earlier ones. With R =
    // {0, 1, 2} and the blocker [0, 2], the first child has S + {0} and R = {1, 2}, the second S +
    // {2} and R = {1}. The branch's own question comes before those of its children, and there
    // must be a child for each candidate.
    Selection open = r;
    for (std::size_t k = 0; k < branch->blocker.size(); ++k) {
      const Candidate e = branch->blocker[k];
      open = kyven::search::without(open, e);
      tree_asks(branch->children[k], merge(s, Selection{e}), open, out);
    }
  }
}

std::size_t count_branches(const ProofNode& node) {
  const auto* branch = std::get_if<Branch>(&node.kind);
  if (!branch) return 0;
  std::size_t count = 1;
  for (const ProofNode& child : branch->children) count += count_branches(child);
  return count;
}

// The verifier keeps one node at hand and changes it in place as it walks
// the tree: every check still asks the selection its node stands for.
TEST_P(ProofsOfSearchAnswers, VerifierAsksWhatEachNodeStandsFor) {
  std::mt19937_64 random(41 + static_cast<int>(GetParam().reading));
  std::size_t branches = 0;
  for (int round = 0; round < 100; ++round) {
    const std::size_t n = 1 + random() % 10;
    Problem problem = kyven::search_test::random_problem(random, n, GetParam().reading);
    // Small sets besides, for trees that branch below their branches.
    for (std::size_t extra = 3 + random() % 8; extra > 0; --extra) {
      // Merging two single candidates gives a set of two, or of one when the same candidate is
      // drawn twice. Between 3 and 10 such sets are added to those the problem already has.
      problem.sets.push_back(
          kyven::search::merge(Selection{random() % n}, Selection{random() % n}));
    }
    const std::uint64_t max_selected = std::min<std::uint64_t>(n, random() % (n + 2));
    const auto searched = kyven::search::minimize_antitone(
        problem.costs, max_selected, 100000, 100000,
        [&](std::span<const Candidate> s) -> Result<bool> { return problem.survives(s); });
    ASSERT_TRUE(searched.has_value());
    if (searched->status == SearchStatus::Incomplete) continue;
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Built built = build(problem, searched->upper_bound, max_selected);
    ASSERT_TRUE(built.tree.has_value()) << built.tree.error().display();
    std::vector<Selection> asked;
    auto recording = [&](std::span<const Candidate> s) -> Result<bool> {
      // The selection is copied during the call, because the span may view storage that the
      // verifier changes as it moves on. Keeping the span would compare later contents.
      asked.emplace_back(s.begin(), s.end());
      return problem.survives(s);
    };
    proof::Verifier verifier(searched->upper_bound, problem.costs, recording, max_selected,
                             ample, proof::monotone_texts);
    // Success is required before tree_asks runs, since that function relies on a valid tree and
    // indexes the children by the blocker's length.
    ASSERT_TRUE(verifier.verify_node(*built.tree, {}, all_of(problem), 0).has_value());
    std::vector<Selection> expected;
    tree_asks(*built.tree, {}, all_of(problem), expected);
    EXPECT_EQ(asked, expected);
    branches += count_branches(*built.tree);
  }
  // Most of the in-place changes happen on the way into and out of children, so trees made of a
  // single leaf would leave them untested.
  EXPECT_GT(branches, 20u);
}

INSTANTIATE_TEST_SUITE_P(Families, ProofsOfSearchAnswers,
                         testing::Values(ProofFamily{"up_closures", Reading::UpClosure},
                                         ProofFamily{"hitting_sets", Reading::HittingSet}),
                         kyven::testing_support::CaseName());

const Problem example = kyven::search_test::worked_example();
// Written by hand and shared by the build, encoding and limit tests. In the second child candidate
// 0 is already excluded and 2 is selected, which leaves the blocker {1} for its leaf.
const ProofNode example_tree{Branch{{0, 2}, {ProofNode{CostLeaf{}}, ProofNode{BlockerLeaf{0, {{1}}}}}}};

// The worked example's tree: a branch on [0, 2] whose child {0} reaches the
// claim and whose child {2} is closed by the bound 4 + 3.
TEST(ExampleProof, IsTheWorkedTree) {
  const Built built = build(example, 5, 3);
  ASSERT_TRUE(built.tree.has_value()) << built.tree.error().display();
  EXPECT_EQ(*built.tree, example_tree);
  // Three nodes but two checks: the branch asks once, the blocker leaf asks once for its single
  // blocker, and the cost leaf asks nothing. Verifying the hand-written tree must give the same
  // counts as building it.
  EXPECT_EQ(built.work, (Work{3, 2, 3}));
  EXPECT_EQ(verify(example, example_tree, 5, 3).counted, (Work{3, 2, 3}));
}

struct WireCase {
  std::string name;
  ProofNode tree;
  std::vector<std::uint8_t> bytes;
};

class ProofWire : public testing::TestWithParam<WireCase> {};

// Writes the most significant byte first: the shift falls from 56 to 0, so 9 becomes seven zero
// bytes followed by 9.
std::vector<std::uint8_t> u64(std::uint64_t value) {
  std::vector<std::uint8_t> out(8);
  for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
  return out;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_P(ProofWire, WritesTheGoldenBytes) {
  EXPECT_EQ(wire(GetParam().tree), GetParam().bytes);
}

// A node starts with a tag byte, 1 to 5. A blocker leaf follows tag 4 with its kind plus one, the
// number of blockers, and each blocker as a length and its members. A branch follows tag 5 with
// its blocker, the number of children and then the children themselves. The empty blocker in the
// two-blocker case is written as a bare zero length: encoding does not judge whether a tree would
// verify.
INSTANTIATE_TEST_SUITE_P(
    Golden, ProofWire,
    testing::Values(
        WireCase{"cost_leaf", ProofNode{CostLeaf{}}, {1}},
        WireCase{"maximal_survival_leaf", ProofNode{MaximalSurvivalLeaf{}}, {2}},
        WireCase{"selection_limit_leaf", ProofNode{SelectionLimitLeaf{}}, {3}},
        WireCase{"blocker_leaf_selection_limit", ProofNode{BlockerLeaf{1, {{4}}}},
                 join({{4, 2}, u64(1), u64(1), u64(4)})},
        WireCase{"blocker_leaf_two_blockers", ProofNode{BlockerLeaf{0, {{1, 9}, {}}}},
                 join({{4, 1}, u64(2), u64(2), u64(1), u64(9), u64(0)})},
        WireCase{"worked_example", example_tree,
                 join({{5}, u64(2), u64(0), u64(2), u64(2), {1}, {4, 1}, u64(1), u64(1),
                       u64(1)})}),
    kyven::testing_support::CaseName());

// The list has no tag byte, and an empty list still writes its count, so a reader always finds
// eight bytes at the start.
TEST(RootBlockers, WriteCountThenEachBlocker) {
  kyven::bytes::ByteWriter out;
  proof::encode_root_blockers(std::vector<Selection>{{0, 2}, {7}}, out);
  EXPECT_EQ(out.bytes(), join({u64(2), u64(2), u64(0), u64(2), u64(1), u64(7)}));
  kyven::bytes::ByteWriter none;
  proof::encode_root_blockers(std::vector<Selection>{}, none);
  EXPECT_EQ(none.bytes(), u64(0));
}

struct FaultCase {
  std::string name;
  Problem problem;
  ProofNode tree;
  std::optional<std::uint64_t> claim;
  std::uint64_t max_selected;
  proof::ProofLimits limits;
  std::string message;
  // The checks made before the fault was found.
  std::uint64_t checks;
};

class VerifierFaults : public testing::TestWithParam<FaultCase> {};

// Trees that do not prove their claim, each refused with its own words at
// the step that finds it.
TEST_P(VerifierFaults, NameTheFault) {
  // Both the text and the count are compared. The count shows at which step the refusal came,
  // which matters where several cases share one text.
  const FaultCase& c = GetParam();
  const Verified v = verify(c.problem, c.tree, c.claim, c.max_selected, c.limits);
  EXPECT_EQ(error_message(v.outcome), c.message);
  EXPECT_EQ(v.counted.checks, c.checks);
}

// Admits the root and refuses its first child. The root's own check has been made by then, so that
// case expects one check.
constexpr proof::ProofLimits one_node{1, 1024, 1000, 1000};
// The root is at depth 0 and still passes; its children at depth 1 do not.
constexpr proof::ProofLimits root_only{1000, 0, 1000, 1000};
// The check that goes over the limit is itself counted, so its case expects 2 with a limit of 1.
constexpr proof::ProofLimits one_check{1000, 1024, 1000, 1};
// Three blockers of one candidate each are refused at the third, whose check has already been
// counted, hence 3 checks in that case.
constexpr proof::ProofLimits two_terms{1000, 1024, 2, 1000};
// Sufficient when it holds 0, 1 and 2 together.
const Problem triple{{1, 1, 1, 1}, Reading::UpClosure, {{0, 1, 2}}};

// A count of 0 means the refusal came before the oracle was asked. The root selects nothing, so a
// cost leaf there reaches 0, short of 5, and a selection-limit leaf has size 0, not 3. The
// blockers {0, 1} and {1, 2} cost one check because the first is asked before the second is found
// to share 1. The blocker {3} leaves {0, 1, 2}, which is sufficient, so its complement does not
// survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifierFaults,
    testing::Values(
        FaultCase{"cost_leaf_without_claim", example, ProofNode{CostLeaf{}}, std::nullopt, 3,
                  ample, "monotone cost leaf does not reach the incumbent", 0},
        FaultCase{"cost_leaf_below_claim", example, ProofNode{CostLeaf{}}, 5, 3, ample,
                  "monotone cost leaf does not reach the incumbent", 0},
        FaultCase{"cost_bound_leaf_without_claim", example, ProofNode{BlockerLeaf{0, {{0, 2}}}},
                  std::nullopt, 3, ample, "monotone blocker leaf does not close its branch", 1},
        FaultCase{"maximal_survival_leaf_feasible", example, ProofNode{MaximalSurvivalLeaf{}},
                  std::nullopt, 3, ample, "monotone maximal-survival leaf is feasible", 1},
        FaultCase{"selection_limit_leaf_wrong_size", example, ProofNode{SelectionLimitLeaf{}},
                  std::nullopt, 3, ample, "monotone selection-limit leaf is invalid", 0},
        FaultCase{"branch_short_of_a_child", triple,
                  ProofNode{Branch{{0, 1, 2}, {ProofNode{CostLeaf{}}, ProofNode{CostLeaf{}}}}},
                  1, 4, ample, "monotone branch child count differs from its blocker", 1},
        FaultCase{"blocker_out_of_order", triple, ProofNode{BlockerLeaf{1, {{3, 1}}}},
                  std::nullopt, 0, ample,
                  "monotone blocker family is not canonical and disjoint", 0},
        FaultCase{"blockers_sharing_a_candidate", triple,
                  ProofNode{BlockerLeaf{1, {{0, 1}, {1, 2}}}}, std::nullopt, 0, ample,
                  "monotone blocker family is not canonical and disjoint", 1},
        FaultCase{"empty_blocker", triple, ProofNode{BlockerLeaf{1, {{}}}}, std::nullopt, 0,
                  ample, "monotone blocker family is not canonical and disjoint", 0},
        FaultCase{"blocker_complement_feasible", triple, ProofNode{BlockerLeaf{1, {{3}}}},
                  std::nullopt, 0, ample, "monotone blocker complement does not survive", 1},
        FaultCase{"second_node_past_node_limit", example, example_tree, 5, 3, one_node,
                  "monotone proof exceeds its node or depth limit", 1},
        FaultCase{"child_past_depth_limit", example, example_tree, 5, 3, root_only,
                  "monotone proof exceeds its node or depth limit", 1},
        FaultCase{"second_check_past_check_limit", triple, ProofNode{BlockerLeaf{0, {{0}, {1}}}},
                  1, 4, one_check, "monotone proof checks exceed their limit", 2},
        FaultCase{"terms_past_term_limit", triple, ProofNode{BlockerLeaf{0, {{0}, {1}, {2}}}}, 1,
                  4, two_terms, "monotone proof terms exceed their limit", 3}),
    kyven::testing_support::CaseName());

// With no candidates and a surviving empty selection, the root is a
// selection-limit leaf: one node, one check.
TEST(SmallestProofs, NoCandidatesGiveASelectionLimitLeaf) {
  const Problem none{{}, Reading::UpClosure, {}};
  const Built built = build(none, std::nullopt, 0);
  ASSERT_TRUE(built.tree.has_value());
  EXPECT_EQ(*built.tree, ProofNode{SelectionLimitLeaf{}});
  EXPECT_EQ(built.work, (Work{1, 1, 0}));
  // This count is read off the tree alone, with no problem or oracle: one check for the branch and
  // none for its cost leaves.
  EXPECT_EQ(proof::proof_topology_checks(
                ProofNode{Branch{{0, 1}, {ProofNode{CostLeaf{}}, ProofNode{CostLeaf{}}}}}),
            1u);
}

struct InterruptCase {
  std::string name;
  bool verifying;
  std::uint64_t stop_at;
};

class ProofInterrupt : public testing::TestWithParam<InterruptCase> {};

// A token that stops at its k-th probe ends a build or a verification with
// the interruption.
TEST_P(ProofInterrupt, StopsAtThePollThatSeesTheRequest) {
  const InterruptCase& c = GetParam();
  const Problem problem{{3, 1, 4, 1, 5, 9, 2, 6},
                        Reading::HittingSet,
                        {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {1, 3, 5}, {0, 7}}};
  // The search and the first build run before the token is installed, so their polls do not add to
  // the count and they cannot be interrupted by it.
  const auto searched = kyven::search::minimize_antitone(
      problem.costs, 8, 100000, 100000,
      [&](std::span<const Candidate> s) -> Result<bool> { return problem.survives(s); });
  ASSERT_TRUE(searched.has_value());
  const Built built = build(problem, searched->upper_bound, 8);
  ASSERT_TRUE(built.tree.has_value());
  std::uint64_t calls = 0;
  cancel::Token token([&] { return ++calls == c.stop_at; }, std::chrono::nanoseconds(0));
  // From here to the end of the test, polls reach the token. Its callback counts the probes and
  // asks to stop at the chosen one.
  cancel::Scope scope(&token);
  if (c.verifying) {
    EXPECT_EQ(kyven::testing_support::error_display(
                  verify(problem, *built.tree, searched->upper_bound, 8).outcome),
              cancel::interrupted().display());
  } else {
    EXPECT_EQ(kyven::testing_support::error_display(
                  build(problem, searched->upper_bound, 8).tree),
              cancel::interrupted().display());
  }
  // Equality also shows that nothing probes again after the stop was seen; work carried on past it
  // would raise the count.
  EXPECT_EQ(calls, c.stop_at);
}

// The later cases need runs long enough to reach that probe, 6 for the build and 3 for the
// verification. A change that polls less often could let them finish without the interruption and
// fail here.
INSTANTIATE_TEST_SUITE_P(Polls, ProofInterrupt,
                         testing::Values(InterruptCase{"build_first", false, 1},
                                         InterruptCase{"build_later", false, 6},
                                         InterruptCase{"verify_first", true, 1},
                                         InterruptCase{"verify_later", true, 3}),
                         kyven::testing_support::CaseName());

}  // namespace
}  // namespace proof_cases
