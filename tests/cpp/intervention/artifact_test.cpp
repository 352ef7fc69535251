/*
 * Tests a search result that is stored as a claim: which candidate edges, added at a cost, remove
 * the cohomology class in every scenario, with bounds and search counters beside it. Fixture holds
 * a small problem and builds an artifact from it; a test changes the fixture before building or a
 * copy of the artifact afterwards. The copy goes to validate_claim, which looks only at whether
 * the fields agree with each other, or to verify and encode, which also reject what only a
 * repeated search can expose. Tables of cases pair each change with its expected outcome or
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/wire_reader.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"

// "KYVENCI": what build claims for small problems, the bytes it encodes,
// the claim checks, and a verifier that runs the search again and refuses
// any changed field.
namespace artifact_cases {
namespace {

using kyven::intervention::cohomology::CohomologyInterventionCandidate;
using kyven::intervention::cohomology::CohomologyInterventionLimits;
using kyven::intervention::cohomology::CohomologyInterventionScenario;
using kyven::intervention::cohomology::Edge;
using kyven::intervention::cohomology::artifact::CohomologyInterventionArtifact;
using kyven::intervention::cohomology::artifact::CohomologyInterventionStatus;
using kyven::intervention::cohomology::artifact::status_text;
using kyven::testing_support::error_message;
using Artifact = CohomologyInterventionArtifact;

// A square 0-1-2-3 and a hexagon 0..5 on six vertices: each diagonal of the
// square fills it, and the hexagon needs three chords to be filled by
// triangles.
const std::vector<Edge> square{{0, 1}, {0, 3}, {1, 2}, {2, 3}};
const std::vector<Edge> hexagon{{0, 1}, {0, 5}, {1, 2}, {2, 3}, {3, 4}, {4, 5}};

// A test overrides single fields and then calls build, which takes the values as they are at that
// moment. The defaults leave ample room for the search.
struct Fixture {
  std::uint64_t n = 6;
  std::uint64_t dimension = 1;
  std::uint32_t modulus = 2;
  std::vector<CohomologyInterventionScenario> scenarios{{square, 0}};
  // A candidate is an edge followed by its cost, and blockers and encoded edits refer to it by
  // position in this list. Edge (4, 5) is the cheapest but touches no vertex of the square, so it
  // can never kill the class.
  std::vector<CohomologyInterventionCandidate> candidates{{0, 2, 3}, {1, 3, 2}, {4, 5, 1}};
  double scale = 1.0;
  std::uint64_t max_edits = 2;
  std::uint64_t oracle_limit = 1000;
  std::uint64_t node_limit = 1000;
  CohomologyInterventionLimits limits;

  // The two search limits are stored in the artifact and passed beside limits, so a test can set
  // the stored ones above those of a verifier.
  kyven::core::model::Result<Artifact> build() const {
    return Artifact::from_parts(n, dimension, modulus, scenarios, candidates, scale, max_edits,
                                oracle_limit, node_limit, limits);
  }
};

TEST(Build, OptimalEditIsTheCheapestDiagonal) {
  auto built = Fixture{}.build();
  ASSERT_TRUE(built.has_value()) << built.error().display();
  // Without edits the square has rank 1. One diagonal suffices, at cost 3 for (0, 2) or 2 for (1,
  // 3), so the search closes both bounds at 2.
  EXPECT_EQ(built->status, CohomologyInterventionStatus::Optimal);
  EXPECT_EQ(status_text(built->status), "optimal");
  EXPECT_EQ(built->edits, (std::vector<CohomologyInterventionCandidate>{{1, 3, 2}}));
  EXPECT_EQ(built->lower_bound, 2u);
  EXPECT_EQ(built->upper_bound, 2u);
  EXPECT_EQ(built->base_ranks, std::vector<std::uint64_t>{1});
  EXPECT_EQ(built->edited_ranks, std::vector<std::uint64_t>{0});
  // The far edge blocks nothing: the one root blocker is the two diagonals.
  EXPECT_EQ(built->root_blockers, (std::vector<kyven::search::Selection>{{0, 1}}));
  // A blocker adds the cost of its cheapest member to the bound: min(3, 2) = 2, which already
  // equals the optimum.
  EXPECT_EQ(built->root_blocker_bound, 2u);
  EXPECT_LE(built->oracle_calls, built->oracle_limit);
}

struct OutcomeCase {
  std::string name;
  std::function<void(Fixture&)> change;
  CohomologyInterventionStatus status;
  std::optional<std::uint64_t> lower;
  std::optional<std::uint64_t> upper;
  std::vector<CohomologyInterventionCandidate> edits;
  std::vector<std::uint64_t> base_ranks;
  std::vector<std::uint64_t> edited_ranks;
};

class OutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, StatusBoundsEditsAndRanks) {
  const auto& c = GetParam();
  Fixture fixture;
  c.change(fixture);
  auto built = fixture.build();
  ASSERT_TRUE(built.has_value()) << built.error().display();
  EXPECT_EQ(built->status, c.status);
  EXPECT_EQ(built->lower_bound, c.lower);
  EXPECT_EQ(built->upper_bound, c.upper);
  EXPECT_EQ(built->edits, c.edits);
  EXPECT_EQ(built->base_ranks, c.base_ranks);
  EXPECT_EQ(built->edited_ranks, c.edited_ranks);
  // Every built artifact verifies and encodes under the limits it was built
  // with.
  EXPECT_TRUE(Artifact::verify(*built, fixture.limits).has_value());
}

// With a limit of one oracle call the search ends after the empty selection, keeps lower bound 0
// and claims no upper bound. With max_edits 0 the empty selection is the whole search space, so
// its failure proves the problem Infeasible. In both rows the edited ranks equal the base ranks
// because nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    testing::Values(
        OutcomeCase{"HexagonWithOneChordIsInfeasible",
                    [](Fixture& f) {
                      // Chord (0, 2) cuts off one triangle and leaves the five-cycle 0-2-3-4-5
                      // open, so rank 1 remains and no selection can succeed.
                      f.scenarios = {{hexagon, 0}};
                      f.candidates = {{0, 2, 1}};
                      f.max_edits = 1;
                    },
                    CohomologyInterventionStatus::Infeasible, std::nullopt, std::nullopt, {}, {1},
                    {1}},
        OutcomeCase{"OracleLimitOneStopsAfterTheEmptySelection",
                    [](Fixture& f) { f.oracle_limit = 1; }, CohomologyInterventionStatus::Incomplete,
                    0, std::nullopt, {}, {1}, {1}},
        OutcomeCase{"NoEditAllowedIsNeverOptimal", [](Fixture& f) { f.max_edits = 0; },
                    CohomologyInterventionStatus::Infeasible, std::nullopt, std::nullopt, {}, {1},
                    {1}},
        OutcomeCase{"HexagonFilledByThreeChords",
                    [](Fixture& f) {
                      f.scenarios = {{hexagon, 0}};
                      // Chords (0, 2), (0, 4) and (2, 4) split the hexagon into four triangles for
                      // 1 + 1 + 2 = 4. The fan from vertex 0 would use (0, 3) and cost 1 + 4 + 1 =
                      // 6.
                      f.candidates = {{0, 2, 1}, {0, 3, 4}, {0, 4, 1}, {2, 4, 2}};
                      f.max_edits = 4;
                    },
                    CohomologyInterventionStatus::Optimal, 4, 4,
                    {{0, 2, 1}, {0, 4, 1}, {2, 4, 2}}, {1}, {0}},
        OutcomeCase{"EveryScenarioMustLoseItsClass",
                    [](Fixture& f) {
                      f.scenarios = {{square, 0}, {hexagon, 0}};
                      // Diagonal (1, 3) is the cheaper way to fill the square, but it crosses (0,
                      // 2) and (2, 4), which the hexagon needs together with (0, 4). Since (0, 2)
                      // fills the square as well, the total is 3 + 1 + 1 = 5 without (1, 3).
                      f.candidates = {{0, 2, 3}, {0, 4, 1}, {1, 3, 2}, {2, 4, 1}};
                      f.max_edits = 4;
                    },
                    CohomologyInterventionStatus::Optimal, 5, 5, {{0, 2, 3}, {0, 4, 1}, {2, 4, 1}},
                    {1, 1}, {0, 0}}),
    kyven::testing_support::CaseName());

TEST(Encode, BytesReadBackToTheArtifactAndEndInTheirDigest) {
  Fixture fixture;
  fixture.scenarios = {{square, 0}, {hexagon, 0}};
  fixture.candidates = {{0, 2, 3}, {0, 4, 1}, {1, 3, 2}, {2, 4, 1}};
  fixture.max_edits = 4;
  auto built = fixture.build();
  ASSERT_TRUE(built.has_value()) << built.error().display();
  auto bytes = built->encode(fixture.limits);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  const std::vector<std::uint8_t> opening{'K', 'Y', 'V', 'E', 'N', 'C', 'I', 0, 0, 2, 1};
  EXPECT_TRUE(std::equal(opening.begin(), opening.end(), bytes->begin()));
  auto read = kyven::intervention_test::read_back(*bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->digest_matches);
  // Edits are written as positions in the candidate list. (0, 2), (0, 4) and (2, 4) stand at 0, 1
  // and 3; position 2 is the unused (1, 3).
  EXPECT_EQ(read->edit_indices, (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_TRUE(std::equal(built->digest.bytes.begin(), built->digest.bytes.end(),
                         bytes->end() - 32));
  const Artifact& back = read->artifact;
  EXPECT_EQ(back.n, built->n);
  EXPECT_EQ(back.dimension, built->dimension);
  EXPECT_EQ(back.scale, built->scale);
  EXPECT_EQ(back.modulus, built->modulus);
  EXPECT_EQ(back.scenarios, built->scenarios);
  EXPECT_EQ(back.candidates, built->candidates);
  EXPECT_EQ(back.max_edits, built->max_edits);
  EXPECT_EQ(back.oracle_limit, built->oracle_limit);
  EXPECT_EQ(back.node_limit, built->node_limit);
  EXPECT_EQ(back.status, built->status);
  EXPECT_EQ(back.edits, built->edits);
  EXPECT_EQ(back.lower_bound, built->lower_bound);
  EXPECT_EQ(back.upper_bound, built->upper_bound);
  EXPECT_EQ(back.oracle_calls, built->oracle_calls);
  EXPECT_EQ(back.nodes, built->nodes);
  EXPECT_EQ(back.cache_hits, built->cache_hits);
  EXPECT_EQ(back.root_blockers, built->root_blockers);
  EXPECT_EQ(back.root_blocker_bound, built->root_blocker_bound);
  EXPECT_EQ(back.base_ranks, built->base_ranks);
  EXPECT_EQ(back.edited_ranks, built->edited_ranks);
  EXPECT_EQ(back.digest, built->digest);
}

TEST(Encode, IncompleteAndInfeasibleTagsAndAbsentBounds) {
  Fixture fixture;
  fixture.oracle_limit = 1;
  auto incomplete = fixture.build();
  ASSERT_TRUE(incomplete.has_value());
  auto bytes = incomplete->encode(fixture.limits);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  auto read = kyven::intervention_test::read_back(*bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->artifact.status, CohomologyInterventionStatus::Incomplete);
  // The lower bound is present with value 0 while the upper bound is absent, and the encoding has
  // to keep these two states apart.
  EXPECT_EQ(read->artifact.lower_bound, 0u);
  EXPECT_EQ(read->artifact.upper_bound, std::nullopt);
  EXPECT_TRUE(read->digest_matches);
}

TEST(Encode, StoredSearchLimitsAboveTheVerifiersAreRefusedBeforeAnySearch) {
  auto built = Fixture{}.build();
  ASSERT_TRUE(built.has_value());
  CohomologyInterventionLimits verifier;
  // One below the 1000 calls stored in the artifact. The stored limit is what gets compared, not
  // the number of calls the search used.
  verifier.max_oracle_calls = 999;
  // A token already requested: any search would end interrupted.
  kyven::core::cancel::Token stopped;
  stopped.request();
  kyven::core::cancel::Scope scope(&stopped);
  EXPECT_EQ(error_message(built->encode(verifier)),
            "cohomology intervention search limits exceed verifier limits");
  verifier = {};
  verifier.max_nodes = 999;
  EXPECT_EQ(error_message(Artifact::verify(*built, verifier)),
            "cohomology intervention search limits exceed verifier limits");
}

TEST(Encode, ByteLimitAfterVerification) {
  Fixture fixture;
  auto built = fixture.build();
  ASSERT_TRUE(built.has_value());
  auto bytes = built->encode(fixture.limits);
  ASSERT_TRUE(bytes.has_value());
  CohomologyInterventionLimits tight;
  // The limit is inclusive: an encoding of exactly max_bytes passes, and lowering the limit by one
  // refuses it.
  tight.max_bytes = bytes->size();
  EXPECT_TRUE(built->encode(tight).has_value());
  tight.max_bytes = bytes->size() - 1;
  EXPECT_EQ(error_message(built->encode(tight)),
            "cohomology intervention artifact exceeds its byte limit");
  Artifact changed = *built;
  // tight still refuses the unaltered encoding, yet the altered copy gets the verification
  // message, so size is judged after verification.
  ++changed.nodes;
  EXPECT_EQ(error_message(changed.encode(tight)),
            "cohomology intervention differs from weighted verification");
}

struct TamperCase {
  std::string name;
  std::function<void(Artifact&)> change;
};

class TamperTest : public testing::TestWithParam<TamperCase> {};

TEST_P(TamperTest, OneChangedFieldFailsVerification) {
  Fixture fixture;
  fixture.scenarios = {{square, 0}, {hexagon, 0}};
  fixture.candidates = {{0, 2, 3}, {0, 4, 1}, {1, 3, 2}, {2, 4, 1}};
  fixture.max_edits = 4;
  auto built = fixture.build();
  ASSERT_TRUE(built.has_value());
  // The unaltered artifact has to verify first, otherwise a refusal after the change would prove
  // nothing.
  ASSERT_TRUE(Artifact::verify(*built, fixture.limits).has_value());
  Artifact changed = *built;
  GetParam().change(changed);
  EXPECT_EQ(error_message(Artifact::verify(changed, fixture.limits)),
            "cohomology intervention differs from weighted verification");
  EXPECT_EQ(error_message(changed.encode(fixture.limits)),
            "cohomology intervention differs from weighted verification");
}

// Verification compares with a repeated search, so it catches values that validate_claim accepts,
// such as a changed number of cache hits, and counters still inside their limits. Rows that
// validate_claim would refuse with their own message, such as EditCost or a lower bound of 4 under
// an optimum of 5, get the general message here, so the comparison answers before those checks.
INSTANTIATE_TEST_SUITE_P(
    Fields, TamperTest,
    testing::Values(TamperCase{"BaseRank", [](Artifact& a) { ++a.base_ranks[1]; }},
                    TamperCase{"EditedRank", [](Artifact& a) { a.edited_ranks[0] = 1; }},
                    TamperCase{"OracleCalls", [](Artifact& a) { --a.oracle_calls; }},
                    TamperCase{"Nodes", [](Artifact& a) { ++a.nodes; }},
                    TamperCase{"CacheHits", [](Artifact& a) { ++a.cache_hits; }},
                    TamperCase{"LowerBound", [](Artifact& a) { a.lower_bound = 4; }},
                    TamperCase{"UpperBound", [](Artifact& a) { a.upper_bound.reset(); }},
                    TamperCase{"Status",
                               [](Artifact& a) { a.status = CohomologyInterventionStatus::Incomplete; }},
                    TamperCase{"EditCost", [](Artifact& a) { a.edits[0].cost = 4; }},
                    TamperCase{"EditDropped", [](Artifact& a) { a.edits.pop_back(); }},
                    TamperCase{"BlockerTerm", [](Artifact& a) { a.root_blockers[0].pop_back(); }},
                    TamperCase{"BlockerBound", [](Artifact& a) { ++a.root_blocker_bound; }},
                    TamperCase{"Scale", [](Artifact& a) { a.scale = 2.0; }},
                    TamperCase{"DigestByte", [](Artifact& a) { a.digest.bytes[17] ^= 1; }}),
    kyven::testing_support::CaseName());

struct ClaimCase {
  std::string name;
  std::function<void(Artifact&)> change;
  std::string error;
};

class ClaimTest : public testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimTest, ClaimChecksInOrder) {
  Fixture fixture;
  fixture.scenarios = {{square, 0}, {hexagon, 0}};
  fixture.candidates = {{0, 2, 3}, {0, 4, 1}, {1, 3, 2}, {2, 4, 1}};
  fixture.max_edits = 4;
  auto built = fixture.build();
  ASSERT_TRUE(built.has_value());
  Artifact changed = *built;
  // The copy starts as a built optimum with edits at candidate positions 0, 1 and 3 and both
  // bounds 5. The rows below rely on these values.
  GetParam().change(changed);
  EXPECT_EQ(error_message(Artifact::validate_claim(changed, fixture.limits)), GetParam().error);
}

const std::string shape = "cohomology intervention claim shape is invalid";
const std::string not_candidate = "cohomology intervention edit is not a candidate";
const std::string edit_list = "cohomology intervention edit list is not canonical";
const std::string blockers = "cohomology intervention root blockers are not canonical and disjoint";
const std::string blocker_claim = "cohomology intervention blocker claim is invalid";
const std::string optimal = "optimal intervention bounds are invalid";
const std::string infeasible = "infeasible intervention carries a finite bound";
const std::string incomplete = "incomplete intervention bounds are invalid";

// Drops what an infeasible claim may not carry. Ranks and blockers stay those of the optimal build
// and the claim is still accepted, so a row that adds one thing back afterwards isolates that one
// thing.
void make_infeasible(Artifact& a) {
  a.status = CohomologyInterventionStatus::Infeasible;
  a.edits.clear();
  a.lower_bound.reset();
  a.upper_bound.reset();
}

// Each blocker must be non-empty, rising and disjoint from the others. With four candidates,
// position 4 is one past the end, and {0, 1} beside {1, 3} share position 1. The built claim has
// three edits, so max_edits 2 is exceeded, and an optimum of 5 cannot come with no edits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimTest,
    testing::Values(
        ClaimCase{"Built", [](Artifact&) {}, std::string(kyven::testing_support::succeeded)},
        ClaimCase{"ProblemFirst",
                  [](Artifact& a) {
                    // Two things are broken at once. The scale message comes back, so the problem
                    // itself is checked before the lengths of the rank lists.
                    a.scale = -1.0;
                    a.base_ranks.clear();
                  },
                  "cohomology intervention scale must be finite and non-negative"},
        ClaimCase{"RanksShorterThanTheScenarios", [](Artifact& a) { a.edited_ranks.pop_back(); },
                  shape},
        ClaimCase{"OracleCallsAboveTheLimit",
                  [](Artifact& a) { a.oracle_calls = a.oracle_limit + 1; }, shape},
        ClaimCase{"NodesAboveTheLimit", [](Artifact& a) { a.nodes = a.node_limit + 1; }, shape},
        ClaimCase{"CacheHitsUnchecked", [](Artifact& a) { a.cache_hits = 1u << 30; },
                  std::string(kyven::testing_support::succeeded)},
        ClaimCase{"EditWithAnotherCost", [](Artifact& a) { a.edits[0].cost = 9; }, not_candidate},
        ClaimCase{"EditsOutOfOrder",
                  [](Artifact& a) { std::swap(a.edits.front(), a.edits.back()); }, edit_list},
        ClaimCase{"EditRepeated", [](Artifact& a) { a.edits[1] = a.edits[0]; }, edit_list},
        ClaimCase{"MoreEditsThanAllowed", [](Artifact& a) { a.max_edits = 2; }, edit_list},
        ClaimCase{"EmptyBlocker", [](Artifact& a) { a.root_blockers.push_back({}); }, blockers},
        ClaimCase{"UnsortedBlocker", [](Artifact& a) { a.root_blockers = {{2, 0}}; }, blockers},
        ClaimCase{"BlockerOutOfRange", [](Artifact& a) { a.root_blockers = {{0, 4}}; }, blockers},
        ClaimCase{"OverlappingBlockers", [](Artifact& a) { a.root_blockers = {{0, 1}, {1, 3}}; },
                  blockers},
        ClaimCase{"BlockerBoundDiffers", [](Artifact& a) { ++a.root_blocker_bound; },
                  blocker_claim},
        ClaimCase{"NoBlockersNeedBoundZero",
                  [](Artifact& a) {
                    a.root_blockers.clear();
                    a.root_blocker_bound = 1;
                  },
                  blocker_claim},
        ClaimCase{"BlockersAreCheckedForShapeNotRecomputed",
                  [](Artifact& a) {
                    // Three disjoint single blockers cost 3 + 1 + 2 = 6, which matches the claimed
                    // bound. Only this sum is checked; whether a search would find these blockers
                    // is left to verify.
                    a.root_blockers = {{0}, {1}, {2}};
                    a.root_blocker_bound = 6;
                  },
                  std::string(kyven::testing_support::succeeded)},
        ClaimCase{"OptimalWithoutLowerBound", [](Artifact& a) { a.lower_bound.reset(); }, optimal},
        ClaimCase{"OptimalWithUnequalBounds", [](Artifact& a) { a.lower_bound = 1; }, optimal},
        ClaimCase{"OptimalPositiveWithoutEdits", [](Artifact& a) { a.edits.clear(); }, optimal},
        ClaimCase{"InfeasibleWithAnEdit",
                  [](Artifact& a) {
                    // The edit is copied before make_infeasible clears the list; a reference into
                    // the list would be left dangling.
                    const auto edit = a.edits.front();
                    make_infeasible(a);
                    a.edits.push_back(edit);
                  },
                  infeasible},
        ClaimCase{"InfeasibleWithABound",
                  [](Artifact& a) {
                    make_infeasible(a);
                    a.upper_bound = 3;
                  },
                  infeasible},
        ClaimCase{"Infeasible", make_infeasible, std::string(kyven::testing_support::succeeded)},
        ClaimCase{"IncompleteWithoutLowerBound",
                  [](Artifact& a) {
                    a.status = CohomologyInterventionStatus::Incomplete;
                    a.lower_bound.reset();
                  },
                  incomplete},
        ClaimCase{"IncompleteWithUpperBelowLower",
                  [](Artifact& a) {
                    a.status = CohomologyInterventionStatus::Incomplete;
                    // The upper bound is still 5, so a lower bound of 6 contradicts it.
                    a.lower_bound = 6;
                  },
                  incomplete},
        ClaimCase{"IncompleteWithoutUpperBound",
                  [](Artifact& a) {
                    a.status = CohomologyInterventionStatus::Incomplete;
                    // A search may stop before it has a solution, so the upper bound can be
                    // missing while the lower one, here 5, stays.
                    a.upper_bound.reset();
                  },
                  std::string(kyven::testing_support::succeeded)}),
    kyven::testing_support::CaseName());

TEST(Claim, BlockerTermsBeyondTheRecordAndBlockerBoundOverflow) {
  Fixture fixture;
  fixture.candidates = {{0, 2, std::uint64_t{1} << 63}, {1, 3, std::uint64_t{1} << 63},
                        {4, 5, 1}};
  auto built = fixture.build();
  // The costs sum beyond 64 bits: the search refuses them.
  EXPECT_EQ(error_message(built), "monotone search cost sum overflows");
  fixture.candidates = {{0, 2, 3}, {1, 3, 2}, {4, 5, 1}};
  built = fixture.build();
  ASSERT_TRUE(built.has_value());
  Artifact changed = *built;
  // The search would refuse these costs, so they are put into a copy of a claim built with small
  // ones. Blockers {0} and {2} then add 2^63 + 2^63 = 2^64, one past the largest 64-bit value, and
  // the bound's sum overflows.
  changed.candidates = {{0, 2, std::uint64_t{1} << 63}, {1, 3, 2}, {4, 5, std::uint64_t{1} << 63}};
  changed.edits = {};
  changed.status = CohomologyInterventionStatus::Incomplete;
  changed.root_blockers = {{0}, {2}};
  EXPECT_EQ(error_message(Artifact::validate_claim(changed, fixture.limits)),
            "cohomology intervention blocker bound overflows");
  CohomologyInterventionLimits few_terms = fixture.limits;
  // The built claim has one blocker with two members, and members are what this limit counts, so 1
  // is too few.
  few_terms.max_blocker_terms = 1;
  EXPECT_EQ(error_message(Artifact::validate_claim(*built, few_terms)), blocker_claim);
}

TEST(Build, StopsAtEveryPoll) {
  Fixture fixture;
  fixture.scenarios = {{square, 0}, {hexagon, 0}};
  fixture.candidates = {{0, 2, 3}, {0, 4, 1}, {1, 3, 2}, {2, 4, 1}};
  fixture.max_edits = 4;
  kyven::testing_support::expect_stops_at_every_poll([&] { return fixture.build(); });
}

TEST(Build, BuildTakesTheRecordsSearchLimits) {
  Fixture fixture;
  // build has no parameters for the search limits and takes them from limits. The fixture's own
  // oracle_limit of 1000 plays no part.
  fixture.limits.max_oracle_calls = 1;
  auto built = Artifact::build(fixture.n, fixture.dimension, fixture.modulus, fixture.scenarios,
                               fixture.scale, fixture.candidates, fixture.max_edits,
                               fixture.limits);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->oracle_limit, 1u);
  EXPECT_EQ(built->node_limit, fixture.limits.max_nodes);
  // The one oracle call goes to the empty selection, as in the OracleLimitOne row, so nothing is
  // proved either way.
  EXPECT_EQ(built->status, CohomologyInterventionStatus::Incomplete);
}

}  // namespace
}  // namespace artifact_cases
