/*
 * Runs two commands in-process through `run_captured` and compares exit status, both output
 * streams and the file left on disk. The fixtures write small edge lists into the test's
 * directory, build an argument list around them and append each case's words. Most refusal cases
 * carry one fault, while the ordering cases carry two or more, so the message that comes back
 * shows which check ran first. The success cases rebuild the same problem by hand through
 * `CohomologyInterventionArtifact::build` and `encode`, then require byte equality with the
 * written file. Status 1 goes with a refused run and 2 with a command line the parser rejects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "cli/synthesis.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"

// `kyven intervene-cohomology` and `kyven plan-links`: the candidates as
// given on the command line, the refusals in the order a run meets them, a
// failed run that leaves OUTPUT as it was, and a written artifact that is
// the library's bytes for the same problem.
namespace intervention_command_cases {
namespace {

namespace fs = std::filesystem;
using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::run_captured;
using kyven::cli::synthesis::parse_weighted_candidates;
using kyven::intervention::cohomology::CohomologyInterventionCandidate;
using kyven::intervention::cohomology::CohomologyInterventionLimits;
using kyven::intervention::cohomology::CohomologyInterventionScenario;
using kyven::intervention::cohomology::artifact::CohomologyInterventionArtifact;
using kyven::testing_support::error_message;

// A square within the scale 1 whose diagonal 0-2 waits at 5.
constexpr std::string_view square = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n0 2 5\n";
// A hexagon on 0..5.
constexpr std::string_view hexagon = "0 1 1\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n0 5 1\n";

// One input for the candidate parser. When `repeats` is true the test looks only at the refusal
// and never reads `candidates`.
struct CandidateCase {
  std::string name;
  // The flat words of all `--candidate` options joined together, three per candidate: two
  // endpoints, then the cost.
  std::vector<std::uint64_t> values;
  std::vector<CohomologyInterventionCandidate> candidates;  // empty with the refusal
  bool repeats;
};

class ParseCandidatesTest : public testing::TestWithParam<CandidateCase> {};

// The refusal branch has to return early, because a repeated edge gives an error and the
// `has_value` assertion below it would then fail.
TEST_P(ParseCandidatesTest, SortedByEdgeAlone) {
  const auto& c = GetParam();
  auto parsed = parse_weighted_candidates(c.values);
  if (c.repeats) {
    EXPECT_EQ(error_message(parsed), "--candidate repeats an edge");
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  EXPECT_EQ(*parsed, c.candidates);
}

// In OrientedAndSorted, 7 3 2 turns into {3, 7, 2} and sorts after {1, 4, 5}. In
// CostsPlayNoPartInTheOrder the edges 0-3, 0-5, 2-9 cost 1, 9, 1, so sorting by cost first would
// put 2-9 ahead of 0-5. SameEdgeApart places 0-2 between the two copies of 1-4, so comparing
// neighbours in the given order would not find the repeat. The last case shows that the parser
// passes on a loop and a zero cost; ZeroCost below shows the zero being refused later.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCandidatesTest,
    testing::Values(
        CandidateCase{"None", {}, {}, false},
        CandidateCase{"OrientedAndSorted", {7, 3, 2, 1, 4, 5}, {{1, 4, 5}, {3, 7, 2}}, false},
        CandidateCase{"CostsPlayNoPartInTheOrder",
                      {2, 9, 1, 0, 5, 9, 0, 3, 1},
                      {{0, 3, 1}, {0, 5, 9}, {2, 9, 1}},
                      false},
        CandidateCase{"SameEdgeReversedWithAnotherCost", {1, 4, 5, 4, 1, 9}, {}, true},
        CandidateCase{"SameEdgeApart", {1, 4, 5, 0, 2, 1, 1, 4, 5}, {}, true},
        CandidateCase{"LoopsAndZeroCostsAreLeftToTheBuild", {3, 3, 0}, {{3, 3, 0}}, false}),
    kyven::testing_support::CaseName());

// Shared by the failure cases and the plain tests, so all of them run on the same square and the
// same OUTPUT path, `out.ci`.
class InterventionCommandTest : public kyven::testing_support::FileTest {
 protected:
  // The command on the square with the given words after OUTPUT.
  kyven::cli::fixtures::RunResult intervene(std::vector<std::string> words) {
    // The graph is written afresh on each call, and OUTPUT is only named here, not created. A test
    // that needs an earlier file there must write it before calling.
    Arguments arguments{"kyven", "intervene-cohomology", write("g.txt", std::string(square)),
                        path("out.ci"), "--format", "sparse"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run_captured(arguments);
  }
};

// `message` holds only the part that differs between cases; the test adds the `kyven: invalid
// input: ` prefix and the newline.
struct FailureCase {
  std::string name;
  std::vector<std::string> words;
  std::string message;
};

class InterveneFailureTest : public InterventionCommandTest,
                             public testing::WithParamInterface<FailureCase> {};

// The old content is put in place before the run, so a command that truncated or replaced OUTPUT
// before finding the fault would be caught by the last check.
TEST_P(InterveneFailureTest, OneLineAndOutputAsItWas) {
  write("out.ci", "earlier");
  auto result = intervene(GetParam().words);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kyven: invalid input: " + GetParam().message + "\n");
  EXPECT_EQ(read(path("out.ci")), "earlier");
}

// Valid words for the square at scale 1, except that `--max-edits` is left out. Each use has to
// add it, which lets the cases choose their own edit limit.
const std::vector<std::string> base{"--at", "1", "--homology-dim", "1", "--target", "0"};

// Works on a copy of `base`, so the words of one case don't leak into the next.
std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> words = base;
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The square has vertices 0 to 3 and a single loop at scale 1, and the limits follow from that:
// target 1 is one past the only basis index 0, candidate 3-4 names a fifth vertex, and 0-1 is
// already an edge at weight 1. OneEditWithoutCandidates asks for 1 edit out of 0 candidates.
// RepeatBeforeTheScale also has an infinite scale, yet the repeat is reported, so candidates are
// parsed before the scale is judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterveneFailureTest,
    testing::Values(
        FailureCase{"RepeatedEdge",
                    with({"--candidate", "1", "3", "5", "--candidate", "3", "1", "9",
                          "--max-edits", "1"}),
                    "--candidate repeats an edge"},
        FailureCase{"RepeatBeforeTheScale",
                    {"--at", "inf", "--homology-dim", "1", "--target", "0", "--candidate", "1",
                     "3", "5", "--candidate", "3", "1", "9", "--max-edits", "1"},
                    "--candidate repeats an edge"},
        FailureCase{"InfiniteScale",
                    {"--at", "inf", "--homology-dim", "1", "--target", "0", "--max-edits", "0"},
                    "cohomology intervention scale must be finite and non-negative"},
        FailureCase{"OneEditWithoutCandidates", with({"--max-edits", "1"}),
                    "cohomology intervention edit limit exceeds the candidate count"},
        FailureCase{"CandidateActiveWithinTheScale",
                    with({"--candidate", "0", "1", "1", "--max-edits", "1"}),
                    "cohomology intervention candidate is active in a scenario"},
        FailureCase{"CandidateBeyondTheGraph",
                    with({"--candidate", "3", "4", "1", "--max-edits", "1"}),
                    "cohomology intervention candidate list is not canonical"},
        FailureCase{"ZeroCost", with({"--candidate", "1", "3", "0", "--max-edits", "1"}),
                    "cohomology intervention candidate list is not canonical"},
        FailureCase{"OracleLimitAboveTenMillion",
                    with({"--max-edits", "0", "--oracle-limit", "10000001"}),
                    "cohomology intervention search limits are invalid"},
        FailureCase{"ZeroNodeLimit", with({"--max-edits", "0", "--node-limit", "0"}),
                    "cohomology intervention search limits are invalid"},
        FailureCase{"DimensionAboveEight",
                    {"--at", "1", "--homology-dim", "9", "--target", "0", "--max-edits", "0"},
                    "cohomology dimension exceeds the limit 8"},
        FailureCase{"ModulusNotPrime", with({"--max-edits", "0", "--modulus", "4"}),
                    "cohomology modulus must be a supported prime"},
        FailureCase{"TargetAtTheRank",
                    {"--at", "1", "--homology-dim", "1", "--target", "1", "--max-edits", "0"},
                    "cohomology intervention target basis is out of range"}),
    kyven::testing_support::CaseName());

// Either diagonal cuts the square into two filled triangles, so one edit is enough and the cheaper
// one wins: 1-3 at cost 2 against 0-2 at cost 3. That is why the summary says 1 edit although 2
// are allowed, with both bounds at 2.
TEST_F(InterventionCommandTest, WritesTheLibrarysBytesAndItsSummary) {
  auto result = intervene(with({"--candidate", "2", "0", "3", "--candidate", "3", "1", "2",
                                "--max-edits", "2"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The edges of the square that are active at scale 1, smaller endpoint first and sorted. The
  // diagonal 0-2 is absent because its weight 5 is above the scale, which is also what allows it
  // to be a candidate. The trailing 0 is the target.
  const std::vector<CohomologyInterventionScenario> scenarios{
      {{{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 0}};
  // The command line gives 2 0 3 and 3 1 2; these are the same candidates after orienting and
  // sorting. The bytes can only match if the command normalises them the same way.
  const std::vector<CohomologyInterventionCandidate> candidates{{0, 2, 3}, {1, 3, 2}};
  // No limit option is passed to the command, so its defaults have to agree with a
  // default-constructed value here.
  const CohomologyInterventionLimits limits;
  auto artifact =
      CohomologyInterventionArtifact::build(4, 1, 2, scenarios, 1.0, candidates, 2, limits);
  ASSERT_TRUE(artifact.has_value());
  auto bytes = artifact->encode(limits);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read(path("out.ci")), std::string(bytes->begin(), bytes->end()));
  // The oracle call count and the byte count come from the library's artifact instead of being
  // written out, so a change in the search doesn't break the text as long as both sides agree.
  EXPECT_EQ(result.out,
            fmt::format("certified H1 intervention: optimal, 1 edits, {} oracle calls, cost "
                        "bounds Some(2) to Some(2), wrote {} bytes\n",
                        artifact->oracle_calls, bytes->size()));
}

// With one oracle call the search cannot finish, but this is reported with status 0 and a written
// artifact, not as an error. The bounds say what is known by then: the cost is at least 0, and no
// plan was found to give an upper bound.
TEST_F(InterventionCommandTest, StoppedSearchIsAResult) {
  auto result = intervene(with({"--candidate", "1", "3", "2", "--max-edits", "1",
                                "--oracle-limit", "1"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("certified H1 intervention: search incomplete, 0 edits, 1 "
                                     "oracle calls, cost bounds Some(0) to None, wrote "))
      << result.out;
}

// A sparse file naming a vertex beyond the cap builds no rows for it: the
// command line is judged first, then the count is refused.
TEST_F(InterventionCommandTest, VertexCountAboveTheCapIsRefusedAfterTheCandidates) {
  // Index 3000000000 still fits in 32 bits, so the refusal expected below is about the vertex
  // count and not about reading the number.
  const std::string far = write("far.txt", "0 1 1\n1 3000000000 1\n");
  // Returns the error text alone, since each check below is about which refusal wins.
  auto run = [&](const std::string& input, const std::string& scale,
                 std::vector<std::string> more) {
    Arguments arguments{"kyven", "intervene-cohomology", input, path("o.ci"), "--format", "sparse",
                        "--at=" + scale, "--homology-dim", "1", "--target", "0", "--max-edits", "0"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return run_captured(arguments).err;
  };
  // One edge in both directions, which the parser treats as a repeat.
  const std::vector<std::string> repeated{"--candidate", "0", "2", "1", "--candidate", "2", "0", "1"};
  // Three runs on the same far graph fix the order. The repeat is reported ahead of the count, the
  // count is reported when nothing else is wrong, and an infinite scale is again reported ahead of
  // the count.
  EXPECT_EQ(run(far, "1", repeated), "kyven: invalid input: --candidate repeats an edge\n");
  EXPECT_EQ(run(far, "1", {}),
            "kyven: invalid input: cohomology intervention vertex count exceeds its limit\n");
  EXPECT_EQ(run(far, "inf", {}),
            "kyven: invalid input: cohomology intervention scale must be finite and "
            "non-negative\n");
  // A triplet the builder refuses comes before everything else.
  const std::string loop = write("loop.txt", "5 5 1\n1 3000000000 1\n");
  // This input has a loop 5-5, a far vertex and repeated candidates at once. The checks rule out
  // the later messages rather than fix the builder's own wording.
  const std::string refused = run(loop, "1", repeated);
  EXPECT_FALSE(refused.contains("--candidate")) << refused;
  EXPECT_FALSE(refused.contains("cohomology intervention")) << refused;
  // Holds for all the runs above, since they share this OUTPUT path.
  EXPECT_FALSE(fs::exists(path("o.ci")));
}

// Unlike the single-graph fixture this one writes no input, so each test creates its scenario
// files and passes them with `--scenario`.
class LinkPlanTest : public kyven::testing_support::FileTest {
 protected:
  kyven::cli::fixtures::RunResult plan(std::vector<std::string> words) {
    Arguments arguments{"kyven", "plan-links", path("plan.ci")};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run_captured(arguments);
  }
};

// Two scenarios are given with one target, and neither file exists. Opening either one first would
// give an io error in place of the count message.
TEST_F(LinkPlanTest, CountsMustMatchBeforeAnyFileIsOpened) {
  auto result = plan({"--scenario", path("absent-a"), "--scenario", path("absent-b"), "--target",
                      "0", "--vertices", "6", "--at", "1", "--homology-dim", "1", "--max-edits",
                      "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kyven: invalid input: --scenario and --target counts must match\n");
}

// `err` is a format pattern: a `{}` in it is replaced by the path of the scenario file, which is
// known only while the test runs.
struct VertexCase {
  std::string name;
  std::string vertices;
  std::string err;  // empty: the plan is written
};

class LinkPlanVerticesTest : public LinkPlanTest, public testing::WithParamInterface<VertexCase> {};

// The hexagon names vertex 5 and a pendant edge vertex 9.
TEST_P(LinkPlanVerticesTest, ScenarioVerticesAgainstTheSharedCount) {
  const std::string graph = write("h.txt", std::string(hexagon) + "5 9 1\n");
  // Also present in the case that succeeds, where the command has to replace it.
  write("plan.ci", "earlier");
  auto result = plan({"--scenario", graph, "--target", "0", "--vertices", GetParam().vertices,
                      "--at", "1", "--homology-dim", "1", "--candidate", "0", "2", "1",
                      "--max-edits", "1"});
  // The one candidate 0-2 fills the triangle 0-1-2 but leaves the five-edge loop 0-2-3-4-5, so no
  // allowed plan removes the class. An infeasible answer is still a result: status 0, no links and
  // no cost bounds.
  if (GetParam().err.empty()) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("certified H1 link plan across 1 scenarios: infeasible, 0 "
                                       "links, cost bounds None to None, "))
        << result.out;
    return;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The pattern is not a compile-time constant, so `fmt::runtime` is needed. Patterns without a
  // `{}` simply leave the path unused.
  EXPECT_EQ(result.err, fmt::format(fmt::runtime(GetParam().err), graph));
  EXPECT_EQ(read(path("plan.ci")), "earlier");
}

// A count of 9 allows indices 0 to 8, so vertex 9 is refused, while 10 just admits it. 4000000000
// fits in 32 bits and covers each index, so only the cap stops it. 4294967296 is one more than 32
// bits can hold and gets a different message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkPlanVerticesTest,
    testing::Values(
        VertexCase{"LargestIndexEqualsTheCount", "9",
                   "kyven: invalid input: scenario {} uses a vertex above --vertices 9\n"},
        VertexCase{"LargestIndexOneBelow", "10", ""},
        // No graph of the shared count is built, however large it is.
        VertexCase{"FourBillionVertices", "4000000000",
                   "kyven: invalid input: cohomology intervention vertex count exceeds its "
                   "limit\n"},
        VertexCase{"BeyondThirtyTwoBits", "4294967296",
                   "kyven: invalid input: sparse matrix holds at most 4294967295 points, got "
                   "4294967296\n"}),
    kyven::testing_support::CaseName());

// The second file is missing and the third is malformed. An io error naming `missing.txt` shows
// that reading went past the good first file and stopped before the third could be parsed.
TEST_F(LinkPlanTest, FilesAreReadInOrderAndTheFirstFailureEndsTheWalk) {
  const std::string first = write("a.txt", std::string(hexagon));
  const std::string third = write("c.txt", "not a graph\n");
  auto result = plan({"--scenario", first, "--scenario", path("missing.txt"), "--scenario", third,
                      "--target", "0", "--target", "0", "--target", "0", "--vertices", "6",
                      "--at", "1", "--homology-dim", "1", "--max-edits", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("kyven: io error: ")) << result.err;
  EXPECT_TRUE(result.err.contains("missing.txt")) << result.err;
}

// A scenario file beyond the cap builds nothing; the files after it are
// still read, and their refusals come first.
TEST_F(LinkPlanTest, ScenarioBeyondTheCapIsRefusedAfterTheOtherFiles) {
  // The shared count of 4000000 used below is larger than index 3000000, so the check against
  // `--vertices` passes and doesn't hide the order being tested.
  const std::string far = write("far.txt", "0 1 1\n1 3000000 1\n");
  auto result = plan({"--scenario", far, "--scenario", path("missing.txt"), "--target", "0",
                      "--target", "0", "--vertices", "4000000", "--at", "1", "--homology-dim",
                      "1", "--max-edits", "0"});
  EXPECT_TRUE(result.err.contains("missing.txt")) << result.err;
  // With the missing file gone, the far scenario is the only file and the candidates repeat an
  // edge. The repeat is reported, so the cap is judged after the candidates as well as after the
  // files.
  result = plan({"--scenario", far, "--target", "0", "--vertices", "4000000", "--at", "1",
                 "--homology-dim", "1", "--candidate", "0", "2", "1", "--candidate", "2", "0", "1",
                 "--max-edits", "0"});
  EXPECT_EQ(result.err, "kyven: invalid input: --candidate repeats an edge\n");
}

// One set of links has to work in both graphs. The hexagon needs 0-2, 2-4 and 0-4 to be fully cut
// into triangles, at a cost of 3 + 1 + 1 = 5. In the square 0-2 already does the job, so the
// cheaper 1-3 is not bought. That gives the 3 links and the bounds of 5.
TEST_F(LinkPlanTest, WritesTheLibrarysBytesAcrossScenarios) {
  const std::string square_file = write("s.txt", std::string(square));
  const std::string hexagon_file = write("h.txt", std::string(hexagon));
  auto result = plan({"--scenario", square_file, "--scenario", hexagon_file, "--target", "0",
                      "--target", "0", "--vertices", "7", "--at", "1", "--homology-dim", "1",
                      "--candidate", "2", "4", "1", "--candidate", "0", "2", "3", "--candidate",
                      "1", "3", "2", "--candidate", "0", "4", "1", "--max-edits", "4"});
  ASSERT_EQ(result.status, 0) << result.err;
  // In the order of the `--scenario` options, each with its own target. The shared count of 7
  // leaves vertex 6 without an edge in both graphs, and `build` below must be given 7 too.
  const std::vector<CohomologyInterventionScenario> scenarios{
      {{{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 0},
      {{{0, 1}, {0, 5}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, 0}};
  // Sorted by edge, whereas the command line gives 2-4, 0-2, 1-3, 0-4.
  const std::vector<CohomologyInterventionCandidate> candidates{
      {0, 2, 3}, {0, 4, 1}, {1, 3, 2}, {2, 4, 1}};
  const CohomologyInterventionLimits limits;
  auto artifact =
      CohomologyInterventionArtifact::build(7, 1, 2, scenarios, 1.0, candidates, 4, limits);
  ASSERT_TRUE(artifact.has_value());
  auto bytes = artifact->encode(limits);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read(path("plan.ci")), std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(result.out, fmt::format("certified H1 link plan across 2 scenarios: optimal, 3 links, "
                                    "cost bounds Some(5) to Some(5), {} oracle calls, wrote {} "
                                    "bytes\n",
                                    artifact->oracle_calls, bytes->size()));
}

// `starts` is only a prefix of the expected text, so the rest of a help page or error may change
// freely.
struct UsageCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string starts;
};

class UsageTest : public testing::TestWithParam<UsageCase> {};

// Help and version text is expected on the output stream with status 0, and parse errors on the
// error stream, so the status decides which one is compared.
TEST_P(UsageTest, ParseOutcomes) {
  auto result = run_captured(GetParam().arguments);
  EXPECT_EQ(result.status, GetParam().status);
  const std::string& text = GetParam().status == 0 ? result.out : result.err;
  EXPECT_TRUE(text.starts_with(GetParam().starts)) << text;
}

// Names such as `i`, `o` and `a` need no real files, because these runs end in the parser.
// PlanArtifactBytesUnknown supplies all the required options, leaving the unknown one as the only
// fault. TargetTwice is refused for `intervene-cohomology`, although `plan-links` accepts one
// target per scenario.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    testing::Values(
        UsageCase{"InterveneHelp", {"kyven", "intervene-cohomology", "--help"}, 0,
                  "Certify a minimum-cost fixed-scale cohomology intervention"},
        UsageCase{"PlanVersion", {"kyven", "plan-links", "--version"}, 0, "kyven plan-links 0.8.0"},
        UsageCase{"PlanWithoutDimension",
                  {"kyven", "plan-links", "o", "--scenario", "a", "--target", "0", "--vertices",
                   "1", "--at", "1", "--max-edits", "0"},
                  2, "error: the following required arguments were not provided"},
        UsageCase{"PlanArtifactBytesUnknown",
                  {"kyven", "plan-links", "o", "--scenario", "a", "--target", "0", "--vertices",
                   "1", "--at", "1", "--homology-dim", "1", "--max-edits", "0",
                   "--max-artifact-bytes", "5"},
                  2, "error: unexpected argument '--max-artifact-bytes'"},
        UsageCase{"CandidateWithTwoValues",
                  {"kyven", "intervene-cohomology", "i", "o", "--at", "1", "--homology-dim", "1",
                   "--target", "0", "--max-edits", "0", "--candidate", "1", "2"},
                  2, "error: "},
        UsageCase{"TargetTwice",
                  {"kyven", "intervene-cohomology", "i", "o", "--at", "1", "--homology-dim", "1",
                   "--target", "0", "--target", "1", "--max-edits", "0"},
                  2, "error: the argument '--target <N>' cannot be used multiple times"}),
    kyven::testing_support::CaseName());

}  // namespace
}  // namespace intervention_command_cases
