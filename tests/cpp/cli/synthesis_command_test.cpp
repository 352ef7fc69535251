/*
 * Checks the two synthesis commands at three levels: the parser for candidate edges, whole runs
 * with their status and text, and the bytes of the written artifact. Run cases place an earlier
 * out.dv first, so that a failed run can be shown to leave it alone. The byte tests build the same
 * problem through the library, encode it and compare that with the file, taking the counts in the
 * expected summary from the built artifact. The small graphs declared first have known H1 ranks,
 * from which the expected costs and verdicts follow by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "cli/synthesis.hpp"
#include "cohomology/api.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"
#include "synthesis/artifact/model.hpp"

// `kyven synthesize` and `kyven synthesize-kinetic`: the candidates as given
// on the command line, the states kept and their steps, the refusals in the
// order a run meets them, OUTPUT as it was after a failure, and a written
// artifact that is the library's bytes for the same problem.
namespace synthesis_command_cases {
namespace {

namespace fs = std::filesystem;
using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::run_captured;
using kyven::cli::synthesis::parse_synthesis_actions;
using kyven::synthesis::SynthesisAction;
using kyven::synthesis::SynthesisLimits;
using kyven::synthesis::TopologicalSpecification;
using kyven::synthesis::artifact::SynthesisArtifact;
using kyven::testing_support::error_message;

// A square within the scale 1 whose diagonal 0-2 waits at 5: H1 of rank 1.
constexpr std::string_view square = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n0 2 5\n";
// A path: H1 of rank 0.
constexpr std::string_view path_graph = "0 1 1\n1 2 1\n";
// Three squares sharing vertex 0: H1 of rank 3.
constexpr std::string_view three_squares =
    "0 1 1\n1 2 1\n2 3 1\n0 3 1\n0 4 1\n4 5 1\n5 6 1\n0 6 1\n0 7 1\n7 8 1\n8 9 1\n0 9 1\n";

// One state, so that the candidates become actions.
TopologicalSpecification one_state() {
  TopologicalSpecification instance;
  instance.states.emplace_back();
  return instance;
}

struct CandidateCase {
  std::string name;
  // A flat list in groups of three: the two endpoints and the cost, as the --candidate options
  // deliver them.
  std::vector<std::uint64_t> values;
  // Each action is the edge with its smaller endpoint first, the cost, and the indices of the
  // states it applies to. With the single state of one_state() that list is {0}.
  std::vector<SynthesisAction> actions;  // empty with the refusal
  bool repeats;
};

class ParseActionsTest : public testing::TestWithParam<CandidateCase> {};

TEST_P(ParseActionsTest, SortedInActionOrder) {
  const auto& c = GetParam();
  auto parsed = parse_synthesis_actions(c.values, one_state(), {});
  if (c.repeats) {
    EXPECT_EQ(error_message(parsed), "--candidate repeats an edge");
    // The refusal carries no actions, so the checks below, which read the parsed value, must not
    // be reached.
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  EXPECT_EQ(*parsed, c.actions);
}

// Sorting goes by edge, not by cost: 5-6, 0-9 and 0-3 come out as 0-3, 0-9, 5-6 with costs 8, 4
// and 1. A repeat is judged by the edge alone after its endpoints are ordered, so 1 2 5 and 2 1 9
// clash although direction and cost differ. A loop or a zero cost passes here; the ZeroCost run
// below shows that cost being refused later.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseActionsTest,
    testing::Values(
        CandidateCase{"None", {}, {}, false},
        CandidateCase{"Oriented", {4, 2, 7}, {{{2, 4}, 7, {0}}}, false},
        CandidateCase{"Sorted",
                      {5, 6, 1, 0, 9, 4, 0, 3, 8},
                      {{{0, 3}, 8, {0}}, {{0, 9}, 4, {0}}, {{5, 6}, 1, {0}}},
                      false},
        CandidateCase{"SameEdgeReversed", {1, 2, 5, 2, 1, 9}, {}, true},
        CandidateCase{"SameCandidateTwice", {3, 8, 1, 3, 8, 1}, {}, true},
        CandidateCase{"LoopsAndZeroCostsAreLeftToTheBuild", {3, 3, 0}, {{{3, 3}, 0, {0}}}, false}),
    kyven::testing_support::CaseName());

TEST(ParseActions, WithoutAStateTheValuesAreNotRead) {
  // The same list is refused as SameEdgeReversed when there is a state. With none, no action could
  // apply anywhere, and the result is empty instead of an error.
  const std::vector<std::uint64_t> repeated{1, 2, 5, 2, 1, 9};
  auto parsed = parse_synthesis_actions(repeated, {}, {});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->empty());
}

class SynthesizeTest : public kyven::testing_support::FileTest {
 protected:
  kyven::cli::fixtures::RunResult synthesize(std::vector<std::string> words) {
    // OUTPUT is the first positional word and is the same file for each run, so the tests know
    // where to look for the artifact or the earlier content.
    Arguments arguments{"kyven", "synthesize", path("out.dv")};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run_captured(arguments);
  }
};

struct RunCase {
  std::string name;
  // The state files' contents, in order; words follow them.
  std::vector<std::string> states;
  std::vector<std::string> words;
  int status;
  // The expected standard error (status 1 or 2), or the start of standard
  // output (status 0); "{}" stands for the first state's path.
  std::string text;
};

class SynthesizeRunTest : public SynthesizeTest, public testing::WithParamInterface<RunCase> {};

TEST_P(SynthesizeRunTest, SummaryOrOneLineAndOutputAsItWas) {
  const auto& c = GetParam();
  write("out.dv", "earlier");
  std::vector<std::string> words;
  std::string first;
  for (std::size_t k = 0; k < c.states.size(); ++k) {
    const std::string state = write(fmt::format("s{}.txt", k), c.states[k]);
    // Only the first path is kept, because the one message that names a state file refers to the
    // first state.
    if (k == 0) first = state;
    words.push_back("--state");
    words.push_back(state);
  }
  words.insert(words.end(), c.words.begin(), c.words.end());
  auto result = synthesize(words);
  EXPECT_EQ(result.status, c.status) << result.err;
  // fmt::runtime is needed because the text comes from the case and is no compile-time constant.
  // Texts without {} ignore the extra argument, while a literal brace in a case would have to be
  // doubled.
  const std::string text = fmt::format(fmt::runtime(c.text), first);
  if (c.status == 0) {
    // Only the start is given in the cases, since the call counts and the byte size that follow
    // depend on the library.
    EXPECT_TRUE(result.out.starts_with(text)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(read(path("out.dv")), "earlier");
    return;
  }
  EXPECT_EQ(result.out, "");
  // A refusal by the command is exactly one known line and is compared whole. A usage error also
  // carries text from the option parser, so only a telling fragment is looked for.
  if (c.status == 1) {
    EXPECT_EQ(result.err, text);
  } else {
    EXPECT_TRUE(result.err.contains(text)) << result.err;
  }
  EXPECT_EQ(read(path("out.dv")), "earlier");
}

const std::vector<std::string> at_one{"--vertices", "10", "--at", "1", "--homology-dim", "1"};

// Works on a copy, so at_one stays the common base. Its 10 vertices cover three_squares, whose
// highest vertex is 9.
std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> words = at_one;
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// In the first case the diagonals 0-2 and 4-6 cost 1 + 2 = 3 and bring rank 3 down to 1, so the
// diagonal at cost 4 stays out. Without --max-rank the square's rank 1 is already too high: with
// no edits allowed it is infeasible. The edge 3-9 is refused with 9 vertices, which are 0 to 8,
// and accepted with 10. A repeated candidate is ignored for the path, which has nothing to
// constrain, but refused for the square. 4294967296 is 2 to the power 32, one more than 32 bits
// hold, and fails as a usage error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthesizeRunTest,
    testing::Values(
        // Ranks 0 and 3 with bound 1: only the second state is constrained,
        // as step 1; one diagonal in each of two squares is the cheapest.
        RunCase{"RanksZeroAndThree",
                {std::string(path_graph), std::string(three_squares)},
                with({"--max-rank", "1", "--candidate", "0", "2", "1", "--candidate", "4", "6",
                      "2", "--candidate", "7", "9", "4", "--max-edits", "3"}),
                0,
                "certified H1 synthesis across 1 of 2 constrained states: optimal, 2 actions, "
                "cost bounds Some(3) to Some(3), "},
        RunCase{"NothingConstrainedIgnoresTheCandidates",
                {std::string(path_graph)},
                with({"--candidate", "1", "2", "5", "--candidate", "2", "1", "9", "--max-edits",
                      "0"}),
                0,
                "certified H1 synthesis across 0 of 1 constrained states: optimal, 0 actions, "
                "cost bounds Some(0) to Some(0), 1 producer topology calls, 0 proof topology "
                "checks, wrote "},
        RunCase{"EditBoundZero", {std::string(square)}, with({"--max-edits", "0"}), 0,
                "certified H1 synthesis across 1 of 1 constrained states: infeasible, 0 actions, "
                "cost bounds None to None, "},
        RunCase{"SmallOracleLimit", {std::string(three_squares)},
                with({"--candidate", "0", "2", "1", "--candidate", "4", "6", "2", "--candidate",
                      "7", "9", "4", "--max-edits", "3", "--oracle-limit", "1"}),
                0, "certified H1 synthesis across 1 of 1 constrained states: search incomplete, "},
        RunCase{"VertexAtTheCount", {std::string(square) + "3 9 1\n"},
                {"--vertices", "9", "--at", "1", "--homology-dim", "1", "--max-edits", "0"}, 1,
                "kyven: invalid input: state {} uses a vertex above --vertices 9\n"},
        RunCase{"VertexOneBelowTheCount", {std::string(square) + "3 9 1\n"},
                with({"--max-edits", "0"}), 0,
                "certified H1 synthesis across 1 of 1 constrained states: infeasible, "},
        RunCase{"InfiniteScale", {std::string(square)},
                {"--vertices", "4", "--at", "inf", "--homology-dim", "1", "--max-edits", "0"}, 1,
                "kyven: invalid input: cohomology scale must be finite and non-negative\n"},
        RunCase{"NegativeScale", {std::string(square)},
                {"--vertices", "4", "--at=-1", "--homology-dim", "1", "--max-edits", "0"}, 1,
                "kyven: invalid input: cohomology scale must be finite and non-negative\n"},
        RunCase{"VerticesAboveTheCohomologyCap", {std::string(square)},
                {"--vertices", "4000000000", "--at", "1", "--homology-dim", "1", "--max-edits",
                 "0"},
                1, "kyven: invalid input: cohomology vertex count exceeds the limit 1000000\n"},
        RunCase{"RepeatedCandidate", {std::string(square)},
                with({"--candidate", "1", "2", "5", "--candidate", "2", "1", "9", "--max-edits",
                      "1"}),
                1, "kyven: invalid input: --candidate repeats an edge\n"},
        RunCase{"ZeroCost", {std::string(square)},
                with({"--candidate", "0", "2", "0", "--max-edits", "1"}), 1,
                "kyven: invalid input: synthesis actions, edit bound, or work limits are "
                "invalid\n"},
        RunCase{"EndpointAtTheVertexCount", {std::string(square)},
                with({"--candidate", "0", "10", "1", "--max-edits", "1"}), 1,
                "kyven: invalid input: synthesis actions, edit bound, or work limits are "
                "invalid\n"},
        RunCase{"ZeroOracleLimit", {std::string(square)},
                with({"--max-edits", "0", "--oracle-limit", "0"}), 1,
                "kyven: invalid input: synthesis actions, edit bound, or work limits are "
                "invalid\n"},
        RunCase{"ModulusNotPrime", {std::string(square)},
                with({"--max-edits", "0", "--modulus", "4"}), 1,
                "kyven: invalid input: cohomology modulus must be a supported prime\n"},
        RunCase{"ModulusBeyondThirtyTwoBits", {std::string(square)},
                with({"--max-edits", "0", "--modulus", "4294967296"}), 2, "4294967296"},
        RunCase{"CandidateWithTwoValues", {std::string(square)},
                with({"--max-edits", "0", "--candidate", "1", "2"}), 2, "candidate"}),
    kyven::testing_support::CaseName());

TEST_F(SynthesizeTest, WritesTheLibrarysBytesAndItsSummary) {
  const std::string first = write("a.txt", std::string(path_graph));
  const std::string second = write("b.txt", std::string(three_squares));
  // The candidates are deliberately out of order and one is reversed, 9 7 instead of 7 9. The file
  // must still match the one built from sorted actions below, so the order on the command line may
  // not reach the artifact.
  auto result = synthesize({"--state", first, "--state", second, "--vertices", "10", "--at", "1",
                            "--homology-dim", "1", "--max-rank", "1", "--candidate", "9", "7",
                            "4", "--candidate", "0", "2", "1", "--candidate", "4", "6", "2",
                            "--max-edits", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto graph = kyven::distances::SparseDistanceMatrix::from_triplets(
      10, {{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}, {4, 5, 1.0},
            {5, 6, 1.0}, {0, 6, 1.0}, {0, 7, 1.0}, {7, 8, 1.0}, {8, 9, 1.0}, {0, 9, 1.0}}});
  ASSERT_TRUE(graph.has_value());
  auto space = kyven::cohomology::api::cohomology_space(*graph, 1, 1.0, 2, {});
  ASSERT_TRUE(space.has_value());
  TopologicalSpecification instance;
  instance.vertex_count = 10;
  instance.dimension = 1;
  instance.scale = 1.0;
  // Only the second file becomes a state here. The path has rank 0, within the bound 1, and drops
  // out, but the remaining state keeps step 1, its place on the command line counted from 0.
  // Renumbering it to 0 would describe a different instance.
  instance.states.push_back(*kyven::synthesis::SynthesisState::from_subspace(
      0, 1, *graph, *space, space->full_subspace(), 1.0, 1));
  std::vector<SynthesisAction> actions;
  for (const auto& [u, v, cost] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>{
           {0, 2, 1}, {4, 6, 2}, {7, 9, 4}}) {
    // The states are passed in, so this loop has to come after they have been added to the
    // instance.
    actions.push_back(SynthesisAction::throughout(u, v, cost, instance.states));
  }
  const SynthesisLimits limits;
  // The 3 repeats --max-edits, and the default limits match a run that sets no limit option. A
  // difference in either would mean comparing artifacts of two different problems.
  auto artifact = SynthesisArtifact::build(instance, actions, 3, limits);
  ASSERT_TRUE(artifact.has_value());
  auto bytes = artifact->encode(limits);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read(path("out.dv")), std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(result.out,
            fmt::format("certified H1 synthesis across 1 of 2 constrained states: optimal, 2 "
                        "actions, cost bounds Some(3) to Some(3), {} producer topology calls, {} "
                        "proof topology checks, wrote {} bytes\n",
                        artifact->oracle_calls, artifact->proof_checks, bytes->size()));
}

TEST_F(SynthesizeTest, OutputThatIsAStateFileIsAUsageError) {
  const std::string state = write("s.txt", std::string(square));
  auto result = run_captured({"kyven", "synthesize", state, "--state", state, "--vertices", "4",
                              "--at", "1", "--homology-dim", "1", "--max-edits", "0"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.err.contains(fmt::format("output {} is the same file as {}", state, state)))
      << result.err;
  // The state file is the only input, so reading it back shows that the refusal came before the
  // output was opened for writing.
  EXPECT_EQ(read(state), std::string(square));
}

// --- synthesize-kinetic ---

// A square whose diagonal 0-2 falls through the scale 1 at time 0.5.
constexpr std::string_view closing_square = "0 1 0.5 0\n1 2 0.5 0\n2 3 0.5 0\n0 3 0.5 0\n0 2 2 -2\n";

class KineticSynthesisTest : public kyven::testing_support::FileTest {
 protected:
  // Fixes the time range 0 to 1 and the scale 1 for every case; the words add the vertex count,
  // the candidates and the bounds.
  kyven::cli::fixtures::RunResult run(const std::string& input, std::vector<std::string> words) {
    Arguments arguments{"kyven", "synthesize-kinetic", input, path("out.dv"), "--start", "0",
                        "--end", "1", "--at", "1"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run_captured(arguments);
  }
};

TEST_F(KineticSynthesisTest, WritesTheLibrarysBytesAndItsSummary) {
  const std::string input = write("t.txt", std::string(closing_square));
  // The diagonal 0-2 has length 2 - 2t and reaches the scale 1 at t = 0.5, so before that the
  // square is open with rank 1. The candidate 1-3 closes it through triangles 0-1-3 and 1-2-3,
  // hence one action and cost bounds of 2.
  auto result = run(input, {"--vertices", "4", "--candidate", "1", "3", "2", "--max-edits", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  auto filtration = kyven::kinetic::KineticFiltration::create(
      4, {{0, 1, 0.5, 0}, {1, 2, 0.5, 0}, {2, 3, 0.5, 0}, {0, 3, 0.5, 0}, {0, 2, 2, -2}}, {}, 0.0,
      1.0);
  ASSERT_TRUE(filtration.has_value());
  auto instance =
      TopologicalSpecification::from_kinetic_rank_ceiling(*filtration, 0, 1, 2, 0, 1.0, {});
  ASSERT_TRUE(instance.has_value());
  // The number of critical states is taken from the library's instance, because the library
  // decides which moments and ranks need a state.
  const std::size_t states = instance->states.size();
  std::vector<SynthesisAction> actions{
      SynthesisAction::throughout(1, 3, 2, instance->states)};
  const SynthesisLimits limits;
  auto artifact = SynthesisArtifact::build(*instance, actions, 1, limits);
  ASSERT_TRUE(artifact.has_value());
  auto bytes = artifact->encode(limits);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read(path("out.dv")), std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(result.out,
            fmt::format("certified H1 all-time Rips rank plan across {} constrained critical "
                        "states: optimal, 1 actions, cost bounds Some(2) to Some(2), {} producer "
                        "topology calls, {} proof topology checks, wrote {} bytes\n",
                        states, artifact->oracle_calls, artifact->proof_checks, bytes->size()));
}

struct KineticCase {
  std::string name;
  std::vector<std::string> words;
  int status;
  std::string text;  // standard error (1, 2), or the start of standard output (0)
};

class KineticRunTest : public KineticSynthesisTest,
                       public testing::WithParamInterface<KineticCase> {};

TEST_P(KineticRunTest, SummaryOrOneLineAndOutputAsItWas) {
  const std::string input = write("t.txt", std::string(closing_square));
  write("out.dv", "earlier");
  auto result = run(input, GetParam().words);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  // A successful run replaces out.dv, so it returns before the final check that the earlier
  // content is still there.
  if (GetParam().status == 0) {
    EXPECT_TRUE(result.out.starts_with(GetParam().text)) << result.out;
    return;
  }
  EXPECT_EQ(result.out, "");
  if (GetParam().status == 1) {
    EXPECT_EQ(result.err, GetParam().text);
  } else {
    EXPECT_TRUE(result.err.contains(GetParam().text)) << result.err;
  }
  EXPECT_EQ(read(path("out.dv")), "earlier");
}

// Four edges in a square give rank 1 at most, so --max-rank 1 leaves no state to constrain and
// even the repeated candidate is not looked at. With the default ceiling the repeat is refused.
// With 3 vertices only 0 to 2 are valid, while the trajectory uses 3. The 200 byte limit fails
// only at the artifact, after the other checks, and must still leave the earlier output in place.
// The last two cases are usage errors: --max-edits is required, and --scale is unknown here
// because the scale is given by --at.
INSTANTIATE_TEST_SUITE_P(
    Cases, KineticRunTest,
    testing::Values(
        KineticCase{"RankCeilingDropsEveryState",
                    {"--vertices", "4", "--max-rank", "1", "--candidate", "1", "2", "5",
                     "--candidate", "2", "1", "9", "--max-edits", "0"},
                    0,
                    "certified H1 all-time Rips rank plan across 0 constrained critical states: "
                    "optimal, 0 actions, cost bounds Some(0) to Some(0), "},
        KineticCase{"EndpointAtTheVertexCount", {"--vertices", "3", "--max-edits", "0"}, 1,
                    "kyven: invalid input: kinetic edge endpoints are invalid\n"},
        KineticCase{"VerticesAboveTheCohomologyCap",
                    {"--vertices", "4000000000", "--max-edits", "0"}, 1,
                    "kyven: invalid input: cohomology vertex count exceeds the limit 1000000\n"},
        KineticCase{"RepeatedCandidate",
                    {"--vertices", "4", "--candidate", "1", "3", "2", "--candidate", "3", "1",
                     "2", "--max-edits", "1"},
                    1, "kyven: invalid input: --candidate repeats an edge\n"},
        KineticCase{"ArtifactOverItsByteLimit",
                    {"--vertices", "4", "--max-edits", "0", "--max-artifact-bytes", "200"}, 1,
                    "kyven: invalid input: synthesis artifact exceeds its byte limit\n"},
        KineticCase{"NoMaxEdits", {"--vertices", "4"}, 2, "--max-edits"},
        KineticCase{"ScaleIsNotAnOption",
                    {"--vertices", "4", "--max-edits", "0", "--scale", "0.5"}, 2, "--scale"}),
    kyven::testing_support::CaseName());

TEST_F(KineticSynthesisTest, OutputThatIsTheInputIsAUsageError) {
  const std::string input = write("t.txt", std::string(closing_square));
  auto result = run_captured({"kyven", "synthesize-kinetic", input, input, "--vertices", "4",
                              "--start", "0", "--end", "1", "--at", "1", "--max-edits", "0"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.err.contains(fmt::format("output {} is the same file as {}", input, input)))
      << result.err;
  // The trajectory must read back unchanged, as it is both the only input and the refused output.
  EXPECT_EQ(read(input), std::string(closing_square));
}

}  // namespace
}  // namespace synthesis_command_cases
