/*
 * Builds small synthesis problems, graphs into which edges may be inserted at a cost, and checks
 * the artifact that comes back. Many tests start with problem_of and build; the result is then
 * compared directly, changed in one field and verified again, or encoded and parsed by read_back,
 * which walks the byte layout on its own. Others go past the artifact to the proof verifier and
 * the oracle. Each test builds its own problem, so the tests share no state and can run in any
 * order. The expected error texts tie them to the wording of the library's messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/reader.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"
#include "synthesis/artifact/model.hpp"
#include "synthesis/oracle.hpp"
#include "synthesis/problems.hpp"

// The artifact's answers on small problems whose answers are known, its
// verifier against one-field tampers, its bytes read back, the oracle's cache
// and the budgets that end a build.
namespace synthesis_artifact_cases {
namespace {

using kyven::search::proof::BlockerLeaf;
using kyven::search::proof::CostLeaf;
using kyven::search::proof::MaximalSurvivalLeaf;
using kyven::search::proof::SelectionLimitLeaf;
using kyven::synthesis::SynthesisAction;
using kyven::synthesis::SynthesisLimits;
using kyven::synthesis::TopologicalSpecification;
using kyven::synthesis::TopologyOracle;
using kyven::synthesis::artifact::SynthesisArtifact;
using kyven::synthesis::artifact::SynthesisStatus;
using kyven::synthesis_test::EdgeSet;
using kyven::synthesis_test::Problem;
using kyven::core::model::Result;
using kyven::testing_support::error_message;

// States of the given graphs on n vertices (H1 over Z/2, whole spaces as
// targets, the given bounds) and actions in every state.
Problem problem_of(std::uint64_t n, const std::vector<EdgeSet>& graphs,
                   const std::vector<std::uint64_t>& bounds,
                   const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>& actions) {
  // bounds needs one entry for each graph, since bounds[s] is read with the graph's index.
  Problem problem;
  auto& instance = problem.instance;
  instance.vertex_count = n;
  instance.dimension = 1;
  instance.scale = kyven::synthesis_test::scale;
  for (std::size_t s = 0; s < graphs.size(); ++s) {
    auto state = kyven::synthesis_test::state_of(n, graphs[s], 1, 2, s, bounds[s]);
    // This is an EXPECT and not an ASSERT because the function returns a value. A state that fails
    // is left out, and the test goes on as failed.
    EXPECT_TRUE(state.has_value());
    if (state) instance.states.push_back(std::move(*state));
  }
  for (const auto& [u, v, cost] : actions) {
    // The actions are made after the states because each one is built from the finished state
    // list.
    problem.actions.push_back(SynthesisAction::throughout(u, v, cost, instance.states));
  }
  return problem;
}

// The default limits apply where a test has no interest in budgets.
Result<SynthesisArtifact> build(const Problem& problem, std::uint64_t max_edits,
                                const SynthesisLimits& limits = {}) {
  return SynthesisArtifact::build(problem.instance, problem.actions, max_edits, limits);
}

// The proof's root kind by its position in the node's variant.
enum class Root { None, Cost, MaximalSurvival, SelectionLimit, Blocker, Branch };

Root root_of(const SynthesisArtifact& artifact) {
  // An artifact without a proof gives None, which holds the value 0 and so shifts the variant's
  // positions by one.
  if (!artifact.proof) return Root::None;
  // Position 0 of the variant becomes 1, Cost. The enumerators must follow the order of the
  // variant's alternatives, so a change there has to be repeated in Root.
  return static_cast<Root>(artifact.proof->kind.index() + 1);
}

// One row of the answer table: a problem, its edit bound and what the artifact must say about it.
struct AnswerCase {
  std::string name;
  // A function instead of a finished problem, so that the states are computed when the test runs
  // and not while the suite is being registered.
  std::function<Problem()> problem;
  std::uint64_t max_edits;
  SynthesisStatus status;
  // Empty when no selection is expected, as in the infeasible rows.
  std::optional<std::uint64_t> cost;
  Root root;
  std::uint64_t proof_nodes;  // 0: not pinned
  std::uint64_t proof_checks;
};

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

// One body serves all rows of the table below. A finished answer must give the expected cost as
// its upper and its lower bound, so an infeasible one must leave both empty.
TEST_P(AnswerTest, StatusBoundsAndProof) {
  const auto& c = GetParam();
  const Problem problem = c.problem();
  auto artifact = build(problem, c.max_edits);
  ASSERT_TRUE(artifact.has_value()) << artifact.error().display();
  EXPECT_EQ(artifact->status, c.status);
  EXPECT_EQ(artifact->upper_bound, c.cost);
  // An incomplete answer may leave a gap between its bounds, so only finished answers are held to
  // one value.
  if (c.status != SynthesisStatus::Incomplete) {
    EXPECT_EQ(artifact->lower_bound, c.cost);
  }
  EXPECT_EQ(root_of(*artifact), c.root);
  // The check count is compared only together with the node count. This is how a row can pin 0
  // checks, as the one without states does, while 0 nodes switches both comparisons off.
  if (c.proof_nodes != 0) {
    EXPECT_EQ(artifact->proof_nodes, c.proof_nodes);
    EXPECT_EQ(artifact->proof_checks, c.proof_checks);
  }
  if (c.status == SynthesisStatus::Infeasible) {
    EXPECT_TRUE(artifact->selection.empty());
  }
  // edited_ranks runs parallel to the states. Only an optimal answer has to bring each rank down
  // to its bound; an infeasible one says that this cannot be done.
  for (std::size_t s = 0; s < artifact->edited_ranks.size(); ++s) {
    if (c.status == SynthesisStatus::Optimal) {
      EXPECT_LE(artifact->edited_ranks[s], problem.instance.states[s].rank_bound);
    }
  }
}

// A square and a hexagon, both to be filled: the hexagon needs three
// chords, and the cheapest three, (0, 3), (0, 4) and (1, 3), cost 4 and fill
// the square too.
Problem square_and_hexagon() {
  // The chord (0, 3) cuts the hexagon into the quadrilaterals 0-1-2-3 and 0-3-4-5, and (0, 4)
  // fills the second. For the first, (1, 3) costs 2 and (0, 2) costs 3, so the total is 1 + 1 + 2
  // = 4 and not 5.
  return problem_of(6, {kyven::synthesis_test::square(), kyven::synthesis_test::hexagon()}, {0, 0},
                    {{0, 2, 3}, {0, 3, 1}, {0, 4, 1}, {1, 3, 2}, {2, 4, 5}});
}

// A hexagon with its nine chords at cost 1: three fill it, and the proof
// branches.
Problem chorded_hexagon() {
  // Starting v at u + 2 skips the sides between neighbours, and the test below skips the side (0,
  // 5) that closes the cycle. That leaves 3 + 3 + 2 + 1 = 9 chords.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> chords;
  for (std::uint64_t u = 0; u < 6; ++u) {
    for (std::uint64_t v = u + 2; v < 6; ++v) {
      if (!(u == 0 && v == 5)) chords.emplace_back(u, v, 1);
    }
  }
  return problem_of(6, {kyven::synthesis_test::hexagon()}, {0}, chords);
}

// The first three rows end in a single leaf and pin its node and check counts; the later rows
// leave them open. In EditBoundZero one diagonal would fill the square but none may be chosen,
// hence the selection-limit leaf. In CheaperDiagonal either diagonal is enough, so the cost is the
// smaller of 3 and 2. BoundAboveZero allows two edits but needs one, the cheaper at 5.
// ChordedHexagon is the row that reaches a branch at the root.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTest,
    testing::Values(
        AnswerCase{"NoStatesNoActions", [] { return problem_of(3, {}, {}, {}); }, 0,
                   SynthesisStatus::Optimal, 0, Root::Cost, 1, 0},
        AnswerCase{"EditBoundZero", [] { return problem_of(4, {kyven::synthesis_test::square()}, {0}, {{0, 2, 1}}); },
                   0, SynthesisStatus::Infeasible, std::nullopt, Root::SelectionLimit, 1, 1},
        // The only action inserts an edge the square has: nothing changes.
        AnswerCase{"EveryActionTogetherFalls", [] { return problem_of(4, {kyven::synthesis_test::square()}, {0}, {{0, 1, 1}}); },
                   1, SynthesisStatus::Infeasible, std::nullopt, Root::MaximalSurvival, 1, 1},
        AnswerCase{"CheaperDiagonal", [] { return problem_of(4, {kyven::synthesis_test::square()}, {0}, {{0, 2, 3}, {1, 3, 2}}); },
                   1, SynthesisStatus::Optimal, 2, Root::Blocker, 0, 0},
        // Rank 2 with bound 1: one diagonal of either square suffices.
        AnswerCase{"BoundAboveZero", [] { return problem_of(8, {kyven::synthesis_test::two_squares()}, {1}, {{0, 2, 5}, {4, 6, 7}}); },
                   2, SynthesisStatus::Optimal, 5, Root::Blocker, 0, 0},
        // Both squares need a diagonal, and only one may be chosen.
        AnswerCase{"EditBoundTooSmall", [] { return problem_of(8, {kyven::synthesis_test::two_squares()}, {0}, {{0, 2, 5}, {4, 6, 7}}); },
                   1, SynthesisStatus::Infeasible, std::nullopt, Root::Blocker, 0, 0},
        AnswerCase{"TwoStates", square_and_hexagon, 5, SynthesisStatus::Optimal, 4, Root::Blocker, 0, 0},
        AnswerCase{"ChordedHexagon", chorded_hexagon, 6, SynthesisStatus::Optimal, 3, Root::Branch, 0, 0}),
    kyven::testing_support::CaseName());

// No node of a tree holds a selection-limit leaf or a kind-1 blocker leaf.
bool any_limit_leaf(const kyven::synthesis::ProofNode& node) {
  // Gives true as soon as one such leaf is found, so callers expect false.
  if (std::holds_alternative<SelectionLimitLeaf>(node.kind)) return true;
  // A blocker leaf has no children, so its kind settles the answer for this part of the tree.
  if (const auto* leaf = std::get_if<BlockerLeaf>(&node.kind)) return leaf->kind == 1;
  if (const auto* branch = std::get_if<kyven::search::proof::Branch>(&node.kind)) {
    // Only a branch has children to follow; the other kinds of leaf fall through to false.
    for (const auto& child : branch->children) {
      if (any_limit_leaf(child)) return true;
    }
  }
  return false;
}

TEST(EditBound, AboveTheActionCountLeavesNoLimitLeaf) {
  // The problem has five actions, so no selection can hold more than five. The values take the
  // bound at that count, just above it and far above it.
  for (const std::uint64_t max_edits : {std::uint64_t{5}, std::uint64_t{6}, std::uint64_t{1000}}) {
    auto artifact = build(square_and_hexagon(), max_edits);
    ASSERT_TRUE(artifact.has_value()) << artifact.error().display();
    // The bound is kept as it was asked for, 1000 included, and not cut down to the number of
    // actions.
    EXPECT_EQ(artifact->max_edits, max_edits);
    EXPECT_FALSE(any_limit_leaf(*artifact->proof)) << max_edits;
  }
}

TEST(WorkLimits, ANodeLimitLeavesAnIncompleteAnswerWithoutProof) {
  // The first number limits the oracle calls and the second the search nodes. Two nodes are too
  // few to finish the chorded hexagon, while the oracle limit is left wide.
  const SynthesisLimits limits = SynthesisLimits::with_work_limits(2000000, 2);
  auto artifact = build(chorded_hexagon(), 6, limits);
  ASSERT_TRUE(artifact.has_value()) << artifact.error().display();
  // Running out of nodes is an answer and not an error: the build succeeds and the status tells
  // that the search did not finish.
  EXPECT_EQ(artifact->status, SynthesisStatus::Incomplete);
  EXPECT_FALSE(artifact->proof.has_value());
  EXPECT_EQ(artifact->proof_nodes, 0u);
  EXPECT_EQ(artifact->proof_checks, 0u);
  ASSERT_TRUE(artifact->upper_bound.has_value());
  // Each chord costs 1, so the cost of the selection found so far equals its size.
  EXPECT_EQ(*artifact->upper_bound, artifact->selection.size());
  ASSERT_TRUE(artifact->lower_bound.has_value());
  EXPECT_LE(*artifact->lower_bound, *artifact->upper_bound);
  auto bytes = artifact->encode(limits);
  ASSERT_TRUE(bytes.has_value());
  // The proof tag, then the two zero counts, then the digest.
  EXPECT_EQ((*bytes)[bytes->size() - 32 - 17], 0);
}

// The proof's checks share the search's oracle limit, and the builder asks
// again what the search's memo answered: a limit the search stays within can
// still be too small for the proof.
TEST(WorkLimits, AFinishedSearchCanFailItsProofBudget) {
  // The first build, under the default limits, measures how many oracle calls the problem takes.
  const Problem problem = chorded_hexagon();
  auto unlimited = build(problem, 6);
  ASSERT_TRUE(unlimited.has_value());
  ASSERT_EQ(unlimited->status, SynthesisStatus::Optimal);
  EXPECT_EQ(unlimited->upper_bound, 3u);
  // The limit is exactly the count just measured. The second build is expected to fail with the
  // proof's message, so this budget runs out in the proof and not in the search.
  const auto limits = SynthesisLimits::with_work_limits(unlimited->oracle_calls, 2000000);
  EXPECT_EQ(error_message(build(problem, 6, limits)),
            "synthesis proof topology checks exceed their limit");
}

TEST(Verify, TooFewChecksForTheTreeAreRefused) {
  // Drives the proof verifier directly, with the oracle and costs made by hand, so that its check
  // limit can be set to the last unit.
  const Problem problem = chorded_hexagon();
  auto artifact = build(problem, 6);
  ASSERT_TRUE(artifact.has_value());
  auto oracle = TopologyOracle::build(problem.instance, problem.actions, {});
  ASSERT_TRUE(oracle.has_value());
  const auto costs = kyven::synthesis::action_costs(problem.actions);
  kyven::search::Selection all;
  // Checking starts at the root of the tree, so the call below gets the index of every action,
  // here 0 to 8.
  for (std::size_t k = 0; k < costs.size(); ++k) all.push_back(k);
  // The exact count must pass and one less must fail, which shows that the limit itself is still
  // allowed.
  for (const std::uint64_t checks : {artifact->proof_checks, artifact->proof_checks - 1}) {
    // Only the number of checks differs between the two runs, so it alone decides the outcome; the
    // second limit stays at 1 in both.
    auto limits = kyven::synthesis::proof_limits(SynthesisLimits::with_work_limits(checks, 1));
    // A new verifier for each run, so that its count of checks starts again and can be compared
    // with the limit.
    kyven::synthesis::ProofVerifier verifier(artifact->upper_bound, costs,
                                             kyven::search::OracleRef(*oracle), 6, limits,
                                             kyven::synthesis::proof_texts);
    const auto verified = verifier.verify_node(*artifact->proof, {}, all, 0);
    if (checks == artifact->proof_checks) {
      EXPECT_TRUE(verified.has_value());
      EXPECT_EQ(verifier.checks(), checks);
    } else {
      EXPECT_EQ(error_message(verified), "synthesis proof topology checks exceed their limit");
    }
  }
}

// --- tampers ---

struct TamperCase {
  // One change to a valid artifact and the exact message it must cause. The message tells which
  // check refused the change, so a row fails if another check gets there first.
  std::string name;
  std::function<void(SynthesisArtifact&)> tamper;
  std::string message;
};

class TamperTest : public testing::TestWithParam<TamperCase> {};

// The artifact comes from the square and the hexagon with an edit bound of 5, so the rows can rely
// on two states, five actions and a cost of 4.
TEST_P(TamperTest, VerifyRefusesOneChangedField) {
  const SynthesisLimits limits;
  auto artifact = build(square_and_hexagon(), 5, limits);
  ASSERT_TRUE(artifact.has_value());
  // The artifact must verify before the change, or a refusal afterwards would prove nothing about
  // the changed field.
  ASSERT_TRUE(SynthesisArtifact::verify(*artifact, limits).has_value());
  GetParam().tamper(*artifact);
  EXPECT_EQ(error_message(SynthesisArtifact::verify(*artifact, limits)), GetParam().message);
  // Encoding must refuse with the same message, so a changed artifact cannot be turned into bytes.
  EXPECT_EQ(error_message(artifact->encode(limits)), GetParam().message);
}

// The numbers fit the shared problem. The lower bound goes from 4 to 3 and the upper bound from 4
// to 5, each leaving the other in place. A third base rank is one too many for two states. Root
// blocker {4} names the chord (2, 4), which the cheapest selection does without, so it is not
// necessary. Selection {9} is out of range because the five actions have indices 0 to 4. An oracle
// limit of 2000001 is one above what the verifier's default limits accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamperTest,
    testing::Values(
        TamperCase{"EditedRank", [](SynthesisArtifact& a) { a.edited_ranks[1] += 1; },
                   "synthesis rank claims differ from exact restriction images"},
        TamperCase{"BaseRankOneTooMany", [](SynthesisArtifact& a) { a.base_ranks.push_back(1); },
                   "synthesis rank claims differ from exact restriction images"},
        TamperCase{"OracleLimitAboveTheVerifiers",
                   [](SynthesisArtifact& a) { a.oracle_limit = 2000001; },
                   "synthesis actions, edit bound, or work limits are invalid"},
        TamperCase{"RankBound",
                   [](SynthesisArtifact& a) { a.instance.states[0].rank_bound = 1; },
                   "synthesis state target is not a canonical constrained subspace"},
        TamperCase{"LowerBoundBelowTheRootBlockers", [](SynthesisArtifact& a) { *a.lower_bound -= 1; },
                   "synthesis lower bound is below its root blocker certificate"},
        TamperCase{"UpperBound", [](SynthesisArtifact& a) { *a.upper_bound += 1; },
                   "optimal synthesis result has an invalid incumbent or bound"},
        TamperCase{"OracleCallsAboveTheLimit",
                   [](SynthesisArtifact& a) { a.oracle_calls = a.oracle_limit + 1; },
                   "synthesis result shape or producer work is invalid"},
        TamperCase{"NodesAboveTheLimit", [](SynthesisArtifact& a) { a.nodes = a.node_limit + 1; },
                   "synthesis result shape or producer work is invalid"},
        TamperCase{"ProofNodes", [](SynthesisArtifact& a) { a.proof_nodes += 1; },
                   "synthesis proof work differs from the checked tree"},
        TamperCase{"ProofChecks", [](SynthesisArtifact& a) { a.proof_checks -= 1; },
                   "synthesis proof work differs from the checked tree"},
        TamperCase{"NoProof", [](SynthesisArtifact& a) { a.proof.reset(); },
                   "optimal synthesis result has no proof tree"},
        TamperCase{"ProofOfAnotherClaim",
                   [](SynthesisArtifact& a) { a.proof = kyven::synthesis::ProofNode{CostLeaf{}}; },
                   "synthesis cost leaf does not reach the incumbent"},
        TamperCase{"CalledInfeasible",
                   [](SynthesisArtifact& a) { a.status = SynthesisStatus::Infeasible; },
                   "infeasible synthesis result has an incumbent or finite bound"},
        TamperCase{"CalledIncompleteWithAProof",
                   [](SynthesisArtifact& a) { a.status = SynthesisStatus::Incomplete; },
                   "incomplete synthesis result has an invalid gap"},
        TamperCase{"UnneededRootBlocker",
                   [](SynthesisArtifact& a) { a.root_blockers = {{4}}; },
                   "synthesis root blocker does not certify a necessary action set"},
        TamperCase{"SelectionOutOfRange", [](SynthesisArtifact& a) { a.selection = {9}; },
                   "synthesis result shape or producer work is invalid"}),
    kyven::testing_support::CaseName());

// --- bytes ---

// Reads the rows before the status byte and gives it; the digest is checked
// against SHA-256 of the tag and everything before it.
struct ReadBack {
  // The raw byte, kept as a number so that the test pins the wire value and not the enumerator.
  std::uint8_t status = 0;
  bool digest_matches = false;
  std::uint64_t states = 0;
};

// Gives nothing when the bytes do not parse as far as the status byte. What stands between that
// byte and the digest is not parsed, only hashed.
std::optional<ReadBack> read_back(std::span<const std::uint8_t> bytes) {
  kyven::bytes::ByteReader in(bytes);
  ReadBack out;
  // ok goes false at the first failed read and never returns to true. The loops below test it, so
  // a broken count cannot keep them running.
  bool ok = static_cast<bool>(in.envelope(SynthesisArtifact::envelope));
  // A failed read gives 0, which also makes a count that could not be read a count of nothing.
  auto u64 = [&] {
    auto value = in.u64();
    ok = ok && value.has_value();
    return value.value_or(0);
  };
  u64();  // vertex count
  u64();  // dimension
  u64();  // scale
  ok = ok && in.u32().has_value();
  const auto tag = in.u8();
  // The tag must be present and 0 or 1 before it is used; any other value would leave the position
  // of the later rows unknown.
  if (!ok || !tag || *tag > 1) return std::nullopt;
  // Tag 1 announces an optional section: four numbers, a count, and four numbers for each item
  // counted. With tag 0 the states follow at once.
  if (*tag == 1) {
    for (int k = 0; k < 4; ++k) u64();
    const std::uint64_t trajectories = u64();
    for (std::uint64_t k = 0; ok && k < 4 * trajectories; ++k) u64();
  }
  out.states = u64();
  // A state is two numbers, its edges, a digest, its target vectors and one closing number. The
  // fields are read only to reach the next row, so their values are dropped.
  for (std::uint64_t s = 0; ok && s < out.states; ++s) {
    u64();
    u64();
    const std::uint64_t edges = u64();
    // An edge is two numbers, so three edges take six reads.
    for (std::uint64_t k = 0; ok && k < 2 * edges; ++k) u64();
    ok = ok && in.digest().has_value();
    const std::uint64_t vectors = u64();
    for (std::uint64_t v = 0; ok && v < vectors; ++v) {
      // The vectors have varying lengths, so each one has to be parsed to find where the next
      // begins.
      ok = ok && in.sparse_column("terms", 1000).has_value();
    }
    u64();
  }
  const std::uint64_t actions = u64();
  // An action is three numbers, then a count and that many states.
  for (std::uint64_t a = 0; ok && a < actions; ++a) {
    u64();
    u64();
    u64();
    const std::uint64_t states = u64();
    for (std::uint64_t k = 0; ok && k < states; ++k) u64();
  }
  // Three more numbers stand between the actions and the status byte.
  for (int k = 0; k < 3; ++k) u64();
  const auto status = in.u8();
  // The size is tested before the subtraction below, which would wrap around on an input shorter
  // than a digest.
  if (!ok || !status || bytes.size() < 32) return std::nullopt;
  out.status = *status;
  kyven::bytes::DigestBuilder digest("kyven-synthesis-artifact-v1");
  // The tag goes into the hash first, then all bytes except the last 32, which hold the digest
  // itself.
  digest.raw(bytes.first(bytes.size() - 32));
  const auto expected = std::move(digest).finish();
  out.digest_matches =
      std::equal(expected.bytes.begin(), expected.bytes.end(), bytes.end() - 32);
  return out;
}

// Compares the encoding with an independent reading of it and with the artifact's own payload and
// digest.
TEST(Encode, StatusByteAndDigestReadBack) {
  struct Case {
    Problem problem;
    std::uint64_t max_edits;
    std::uint8_t status_byte;
  };
  // One optimal and one infeasible problem, whose status bytes must be 1 and 2.
  const std::vector<Case> cases{
      {square_and_hexagon(), 5, 1},
      {problem_of(4, {kyven::synthesis_test::square()}, {0}, {{0, 2, 1}}), 0, 2},
  };
  const SynthesisLimits limits;
  for (const Case& c : cases) {
    auto artifact = build(c.problem, c.max_edits, limits);
    ASSERT_TRUE(artifact.has_value());
    auto bytes = artifact->encode(limits);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    const auto read = read_back(*bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, c.status_byte);
    EXPECT_EQ(read->states, c.problem.instance.states.size());
    EXPECT_TRUE(read->digest_matches);
    // The payload is the encoding without its digest: it must be the same bytes from the start,
    // and exactly 32 fewer.
    const auto payload = SynthesisArtifact::encode_payload(*artifact);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes->begin()));
    EXPECT_EQ(bytes->size(), payload.size() + 32);
    // The digest kept in the artifact since it was built must be the one that closes the bytes.
    EXPECT_TRUE(std::equal(artifact->digest.bytes.begin(), artifact->digest.bytes.end(),
                           bytes->end() - 32));
  }
}

TEST(Encode, AByteLimitBelowTheEncodingIsRefusedAfterVerification) {
  SynthesisLimits limits;
  auto artifact = build(square_and_hexagon(), 5, limits);
  ASSERT_TRUE(artifact.has_value());
  const auto size = artifact->encode(limits)->size();
  // A limit equal to the size still passes, and one byte less is refused.
  limits.max_bytes = size;
  EXPECT_TRUE(artifact->encode(limits).has_value());
  limits.max_bytes = size - 1;
  EXPECT_EQ(error_message(artifact->encode(limits)), "synthesis artifact exceeds its byte limit");
  // A tampered artifact is refused by its verification first.
  artifact->proof_nodes += 1;
  // The byte limit is still one too small here, so both checks would refuse; the message shows
  // that verification runs before the size is tested.
  EXPECT_EQ(error_message(artifact->encode(limits)),
            "synthesis proof work differs from the checked tree");
}

// --- the oracle ---

TEST(OracleCache, ActionsOfOtherStatesShareAnEntry) {
  // Action 0 applies in state 0 only, action 1 in state 1 only.
  Problem problem = problem_of(6, {kyven::synthesis_test::square(), kyven::synthesis_test::hexagon()},
                               {0, 0}, {});
  // An action is written as its edge, its cost and the states it applies in.
  problem.actions = {SynthesisAction{{0, 2}, 1, {0}}, SynthesisAction{{2, 5}, 1, {1}}};
  // A chord alone leaves the hexagon's class: its graph has no triangle.
  auto oracle = TopologyOracle::build(problem.instance, problem.actions, {});
  ASSERT_TRUE(oracle.has_value());
  // The order matters, since each query finds what the earlier ones left in the cache.
  const std::vector<std::vector<std::size_t>> asked{{0}, {0, 1}, {1}, {}};
  // Entries after each query: (0,[0]) (1,[]); then (1,[1]); then (0,[]).
  const std::vector<std::size_t> entries{2, 3, 4, 4};
  // One rank per state. Action 0 fills the square, so its rank falls from 1 to 0 wherever 0 is
  // chosen; the hexagon stays at 1 in all four queries.
  const std::vector<std::vector<std::uint64_t>> ranks{{0, 1}, {0, 1}, {1, 1}, {1, 1}};
  // An entry belongs to a state and to those chosen actions that apply in it. The query {1} adds
  // only (0,[]), as (1,[1]) is known from {0, 1}, and the empty query adds nothing. Entries for
  // whole selections would come to 8 instead of 4.
  for (std::size_t k = 0; k < asked.size(); ++k) {
    auto got = oracle->intersection_ranks(asked[k]);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, ranks[k]) << k;
    EXPECT_EQ(oracle->cache_entries(), entries[k]) << k;
  }
}

TEST(OracleBuild, RefusesATargetOfAnotherComplexOrNotConstrained) {
  Problem problem = square_and_hexagon();
  auto moved = problem;
  // The state gains an edge while its target stays as computed for the old edges, so the two no
  // longer belong together.
  moved.instance.states[0].active_edges.push_back({2, 5});
  // The list is sorted again so that the refusal comes from the changed complex and not from edges
  // out of order.
  std::sort(moved.instance.states[0].active_edges.begin(),
            moved.instance.states[0].active_edges.end());
  EXPECT_EQ(error_message(TopologyOracle::build(moved.instance, moved.actions, {})),
            "synthesis state target is bound to a different active complex");
  auto dependent = problem;
  auto& vectors = dependent.instance.states[1].target_coordinates;
  // Repeating the first vector makes the list linearly dependent, so it is no longer a basis in
  // canonical form.
  vectors.push_back(vectors.front());
  dependent.instance.states[1].rank_bound = 0;
  EXPECT_EQ(error_message(TopologyOracle::build(dependent.instance, dependent.actions, {})),
            "synthesis state target is not a canonical constrained subspace");
}

TEST(Interrupt, BuildStopsAtEveryPoll) {
  const Problem problem = square_and_hexagon();
  // The problem is built outside the call, so only the polls of the build are counted. The helper
  // runs it once to count them, then stops it at the first, the middle and the last.
  kyven::testing_support::expect_stops_at_every_poll([&] { return build(problem, 5); });
}

}  // namespace
}  // namespace synthesis_artifact_cases
