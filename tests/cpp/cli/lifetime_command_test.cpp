/*
 * Takes a small square graph through compiling a program, running `intervene` on graph and
 * program, and checking the resulting artifact with `verify-intervention` and with the library.
 * The fixture holds the three paths as members, and a test swaps one of them before calling
 * `intervene` to create a mismatch. Failure cases check for a single error line and, where it
 * matters, for an untouched or absent OUTPUT. The last test counts how often a command polls for
 * cancellation, then repeats it with a stop at chosen polls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "core/cancel.hpp"
#include "intervention/lifetime/plan.hpp"
#include "io/matrices.hpp"
#include "program/trace/model.hpp"
#include "program/wire/model.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// `kyven intervene` and `kyven verify-intervention`: the refusals in the
// order a run meets them, a failed run that leaves OUTPUT as it was, and a
// written artifact that the verify command and the library accept.
namespace lifetime_command_cases {
namespace {

using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::run_captured;
namespace lifetime = kyven::intervention::lifetime;
using Bytes = std::vector<std::uint8_t>;

// A square of unit edges with diagonals 2 and 3: one class [1, 2).
constexpr std::string_view square = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n0 2 2\n1 3 3\n";
// The square without diagonals: its class never dies.
constexpr std::string_view hollow = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n";

// Built from a range, so zero bytes inside an artifact are kept when it goes through the
// text-based file helpers.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The "KYVENPRG" bytes of the sparse graph text, compiled as the main
// command compiles it: every listed edge, no threshold.
Bytes program_bytes(std::string_view triplets) {
  std::vector<kyven::distances::Triplet> edges;
  std::uint64_t n = 0;
  std::istringstream in{std::string(triplets)};
  std::uint64_t i, j;
  double d;
  while (in >> i >> j >> d) {
    edges.push_back({i, j, d});
    // The vertex count is one more than the largest index seen, so the square with indices up to 3
    // gives 4.
    n = std::max({n, i + 1, j + 1});
  }
  auto graph = kyven::distances::SparseDistanceMatrix::from_triplets(n, edges);
  EXPECT_TRUE(graph);
  kyven::core::model::RipsParameters params;
  params.max_dim = 1;
  auto compiled = kyven::program::wire::ProgramArtifact::compile(*graph, params, {});
  EXPECT_TRUE(compiled) << compiled.error().display();
  // `compile` returns a pair on success, and only its first part, the artifact, is needed here.
  auto bytes = compiled->first.encode();
  EXPECT_TRUE(bytes);
  return *bytes;
}

// `intervene` reads the three members when it is called, so a test can replace one after the
// set-up and still use the same command line.
class LifetimeCommandTest : public kyven::testing_support::FileTest {
 protected:
  void SetUp() override {
    // `write` and `path` come from the base class, so its set-up runs before they are used.
    FileTest::SetUp();
    input = write("g.txt", std::string(square));
    // Compiled from the same text as `input`. The command refuses a program that belongs to
    // another graph, so a test that changes the input and wants to get further must rebuild this
    // as well.
    program = write("g.prg", text_of(program_bytes(square)));
    output = path("out.int");
  }

  kyven::cli::fixtures::RunResult intervene(std::vector<std::string> words) {
    Arguments arguments{"kyven", "intervene", input, program, output, "--format", "sparse"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run_captured(arguments);
  }

  std::string input;
  std::string program;
  std::string output;
};

// The class has to die by 1.5 instead of 2. Lowering diagonal 0-2 from 2 to 1.5 costs 0.5, while
// lowering 1-3 from 3 would cost 1.5. The cheaper edit meets the lower bound, so the result is
// Optimal with both bounds at 0.5.
TEST_F(LifetimeCommandTest, WritesAnArtifactThatBothVerifiersAccept) {
  auto result = intervene({"--space", "0", "--before", "1.5"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string written = read(output);
  EXPECT_EQ(result.out, fmt::format("certified H1 intervention: Optimal, 1 edits, lower bound "
                                    "0.5, upper bound 0.5, wrote {} bytes to {}\n",
                                    written.size(), output));
  const Bytes bytes(written.begin(), written.end());
  auto decoded =
      lifetime::InterventionArtifact::decode(bytes, lifetime::standard_intervention_limits);
  ASSERT_TRUE(decoded) << decoded.error().display();
  ASSERT_TRUE(lifetime::InterventionArtifact::verify(*decoded, {}));
  EXPECT_EQ(decoded->edits, (std::vector<lifetime::EdgeWeightEdit>{{0, 2, 2.0, 1.5}}));

  // The verify command is given only the artifact, not the graph or the program, and has to arrive
  // at the same summary.
  auto verified = run_captured({"kyven", "verify-intervention", output});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out,
            "verified H1 intervention: Optimal, 1 edits, lower bound 0.5, upper bound 0.5\n");
  EXPECT_EQ(verified.err, "");
}

// The path goes through `sub/..`, so a command that tidied it before printing would show different
// text. The directory has to exist for such a path to resolve on systems that walk it step by
// step.
TEST_F(LifetimeCommandTest, NamesOutputExactlyAsGiven) {
  output = path("sub") + "/../out.int";
  std::filesystem::create_directory(path("sub"));
  auto result = intervene({"--space", "0", "--before", "1.25"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with(" to " + output + "\n")) << result.out;
}

struct Failure {
  const char* name;
  std::vector<std::string> words;
  std::string message;
};

class InterveneFailure : public LifetimeCommandTest,
                         public testing::WithParamInterface<Failure> {};

// The old file is written before the run, so an OUTPUT opened too early would show up as changed
// content.
TEST_P(InterveneFailure, OneLineAndOutputAsItWas) {
  write("out.int", "earlier");
  auto result = intervene(GetParam().words);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kyven: invalid input: " + GetParam().message + "\n");
  EXPECT_EQ(read(output), "earlier");
}

// The square has one class space, so index 1 is the first one out of range. Its class lives on [1,
// 2) and the target must lie strictly between, so exactly 2 is refused. Infinity lies outside that
// range too but gets its own message, so finiteness is checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterveneFailure,
    testing::Values(
        Failure{"space_equal_to_the_count", {"--space", "1", "--before", "1.5"},
                "H1 class-space index 1 is out of range for 1 spaces"},
        Failure{"before_at_death", {"--space", "0", "--before", "2"},
                "target scale must lie strictly inside (1, 2)"},
        Failure{"before_not_finite", {"--space", "0", "--before", "inf"},
                "intervention target scale must be non-negative and finite, got inf"},
        Failure{"budget_zero", {"--space", "0", "--before", "1.5", "--budget", "0"},
                "--budget must be at least 1 when an output artifact is requested"}),
    kyven::testing_support::CaseName{});

// Neither input exists, so opening one first would give a different error than the budget message.
TEST_F(LifetimeCommandTest, BudgetZeroIsRefusedBeforeAnyFileIsOpened) {
  auto result = run_captured({"kyven", "intervene", path("none.txt"), path("none.prg"), output,
                              "--space", "0", "--before", "1.5", "--budget", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kyven: invalid input: --budget must be at least 1 when an output "
                        "artifact is requested\n");
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(LifetimeCommandTest, RefusesAProgramThatIsNotOne) {
  program = write("bad.prg", "KYVENXXX and more");
  auto result = intervene({"--space", "0", "--before", "1.5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kyven: invalid input: program artifact: wrong magic bytes\n");
  EXPECT_FALSE(std::filesystem::exists(output));
}

// Only diagonal 0-2 differs, 2.5 in place of 2, while the program still describes the original
// square. One changed weight is enough for the program to be refused.
TEST_F(LifetimeCommandTest, RefusesAProgramOfAnotherInput) {
  input = write("other.txt", "0 1 1\n1 2 1\n2 3 1\n0 3 1\n0 2 2.5\n1 3 3\n");
  auto result = intervene({"--space", "0", "--before", "1.5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("kyven: invalid input: program artifact: ")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(LifetimeCommandTest, RefusesAnEssentialSpace) {
  input = write("hollow.txt", std::string(hollow));
  // The program is rebuilt from the hollow graph; with the old one the run would end at the
  // mismatch and never reach the essential class.
  program = write("hollow.prg", text_of(program_bytes(hollow)));
  auto result = intervene({"--space", "0", "--before", "1.5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kyven: invalid input: the finite-death intervention does not support an "
                        "essential class space\n");
}

// Both inputs are tried as OUTPUT. The status is 2, as for a bad command line, and the content is
// compared afterwards because writing there would destroy the user's own file.
TEST_F(LifetimeCommandTest, OutputThatIsAnInputIsAUsageError) {
  for (const std::string& same : {program, input}) {
    const std::string before = read(same);
    auto result = run_captured({"kyven", "intervene", input, program, same, "--format", "sparse",
                                "--space", "0", "--before", "1.5"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("output " + same + " is the same file as " + same),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read(same), before);
  }
}

// `content` is written to disk as raw bytes, and `words` holds further options placed after the
// file name.
struct VerifyFailure {
  const char* name;
  std::string content;
  std::vector<std::string> words;
  std::string err;
};

class VerifyInterventionFailure : public kyven::testing_support::FileTest,
                                  public testing::WithParamInterface<VerifyFailure> {};

TEST_P(VerifyInterventionFailure, OneLine) {
  Arguments arguments{"kyven", "verify-intervention", write("a.bin", GetParam().content)};
  arguments.insert(arguments.end(), GetParam().words.begin(), GetParam().words.end());
  auto result = run_captured(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().err);
}

// Yields a well-formed artifact of another kind, so the refusal comes from its leading bytes and
// not from damage. It is called while the test cases are being set up, outside a running test.
std::string trace_text() {
  std::vector<kyven::distances::Triplet> edges{{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 2.0}};
  auto graph = kyven::distances::SparseDistanceMatrix::from_triplets(3, edges);
  kyven::core::model::RipsParameters params;
  params.max_dim = 1;
  auto trace = kyven::program::trace::ProgramTraceArtifact::build(*graph, {}, params, {});
  auto bytes = trace->encode();
  return text_of(*bytes);
}

// The short case passes its length, 8 letters plus 3 bytes, because a plain C string would end at
// the zero byte. Its leading bytes are right, so the run gets past that check and fails on the
// missing rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyInterventionFailure,
    testing::Values(
        VerifyFailure{"program_trace_file", trace_text(), {},
                      "kyven: invalid input: intervention artifact: wrong magic bytes\n"},
        VerifyFailure{"short", std::string("KYVENINT\x00\x01\x01", 11), {},
                      "kyven: invalid input: intervention artifact: truncated envelope\n"}),
    kyven::testing_support::CaseName{});

// With a limit of 0 any file that has content is too large, so the test doesn't depend on the
// artifact's size.
TEST_F(LifetimeCommandTest, VerifyRefusesAnArtifactAboveTheByteLimitBeforeReadingIt) {
  ASSERT_EQ(intervene({"--space", "0", "--before", "1.5"}).status, 0);
  auto result =
      run_captured({"kyven", "verify-intervention", output, "--max-artifact-bytes", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("bytes, above the limit 0"), std::string::npos) << result.err;
}

// No artifact is written first. Status 2 shows that the parser rejects the option before the file
// matters.
TEST_F(LifetimeCommandTest, VerifyHasNoInputOptions) {
  for (const char* option : {"--format", "--threads"}) {
    auto result = run_captured({"kyven", "verify-intervention", output, option, "1"});
    EXPECT_EQ(result.status, 2) << option;
  }
}

// A run stopped at its first, middle or last poll ends as every command
// does: the interrupt status, one line, no output and no new file.
TEST_F(LifetimeCommandTest, StoppedAtAnyPollEndsWithOneLineAndNoFile) {
  ASSERT_EQ(intervene({"--space", "0", "--before", "1.5"}).status, 0);
  const std::string artifact = path("kept.int");
  // Moves the artifact away from `output`, so the same absence check can be used for both commands
  // below.
  std::filesystem::rename(output, artifact);
  const std::vector<Arguments> commands{
      {"kyven", "intervene", input, program, output, "--format", "sparse", "--space", "0",
       "--before", "1.5"},
      {"kyven", "verify-intervention", artifact}};
  namespace cancel = kyven::core::cancel;
  for (const Arguments& command : commands) {
    std::uint64_t calls = 0;
    {
      // The counter is raised before the comparison and so is never 0: this token counts the polls
      // of a full run and never stops it.
      cancel::Token never([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
      cancel::Scope scope(&never);
      ASSERT_EQ(run_captured(command).status, 0) << command[1];
      // Clears what `intervene` has just written, since the stopped runs must find no file there.
      // After `verify-intervention` there is nothing to delete, which `remove` accepts without an
      // error.
      std::filesystem::remove(output);
    }
    const std::uint64_t polls = calls;
    // Keeps the three stopping points apart: 4 polls give 1, 2 and 4, whereas 3 would give 1, 1
    // and 3.
    ASSERT_GT(polls, 3u) << command[1];
    for (std::uint64_t stop_at : {std::uint64_t{1}, polls / 2, polls}) {
      calls = 0;
      // True at exactly one poll and false again afterwards, so the command has to act on that
      // single answer. Stopping at the last poll relies on a repeated run polling as often as the
      // counted one.
      cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
      cancel::Scope scope(&token);
      auto result = run_captured(command);
      EXPECT_EQ(result.status, kyven::cli::dispatch::interrupted_status)
          << command[1] << " stopped at poll " << stop_at << " of " << polls;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "kyven: interrupted\n");
      // At the last poll most of the work is already done, yet even then no file may appear at
      // `output`.
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

}  // namespace
}  // namespace lifetime_command_cases
