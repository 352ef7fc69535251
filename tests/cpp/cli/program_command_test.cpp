/*
 * Runs kyven through run_captured and compares exit status, both output streams and written files
 * with what the library gives for the same input. The round trip takes one graph down two paths,
 * the command and ProgramArtifact::compile, then hands the command's file to verify-program. The
 * later suites start from a good program or trace, spoil one thing, and check which refusal comes
 * back: status 1 for bad data or files, 2 for bad usage. Tests that use g.txt or g.prg must call
 * compile_cycles first, since that call writes both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "cli/input.hpp"
#include "program/trace/fixtures.hpp"
#include "program/wire/model.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// The main command's --program, `kyven verify-program` against the same
// input, and `kyven verify-program-trace`.
namespace program_command_test {

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;
using kyven::program::wire::ProgramArtifact;

// Three cycles hung on shared vertices with a pendant edge: three cyclic
// atoms.
constexpr std::string_view cycles_text =
    "0 1 1\n1 2 2\n0 2 3\n2 3 1\n3 4 2\n4 5 3\n2 5 4\n5 6 1\n6 7 2\n7 8 3\n8 9 4\n5 9 5\n9 10 1.5\n";
// Two squares of unit sides joined at a corner, and a point beyond: cycles
// whose births and deaths depend on the cut.
constexpr std::string_view points_text = "0 0\n1 0\n1 1\n0 1\n2 1\n2 2\n1 2\n3.5 2\n";
// Five points' lower-distance matrix.
constexpr std::string_view matrix_text = "1\n2 1\n1 2 1\n3 2 2 1\n";

// One input together with two descriptions of how to read it: options for the command line, format
// and threshold for the direct library calls. The two must say the same thing, or the byte
// comparison sets two different graphs against each other.
struct FormCase {
  const char* name;
  // The name the text is written under in the test's directory; the command and the direct read
  // both open that one file.
  const char* file;
  std::string_view text;
  // Appended after --program, so a row holds just the words that differ from a plain run.
  std::vector<std::string> options;
  // The reader's arguments for the graph the program is compiled from.
  std::optional<kyven::cli::args::InputFormat> format;
  // Goes both to the reader and into RipsParameters. Empty means no --threshold on the command
  // line, infinity means one was given as "inf"; the two are separate rows.
  std::optional<double> threshold;
};

// FileTest supplies write, read and path; WithParamInterface adds GetParam without bringing in a
// second testing::Test base, which TestWithParam would do.
class ProgramRoundTripTest : public kyven::testing_support::FileTest,
                             public testing::WithParamInterface<FormCase> {};

// The file is the library's compile of the graph the reader gives, the
// main command's line names it, and verify-program accepts it against the
// same input; with --representatives the class records come first.
TEST_P(ProgramRoundTripTest, WritesTheCompiledBytesAndVerifies) {
  const FormCase& form = GetParam();
  const std::string input = write(form.file, std::string(form.text));
  for (bool representatives : {false, true}) {
    SCOPED_TRACE(representatives);
    // Each pass has its own output name, so the second cannot pass by reading the file the first
    // one left.
    const std::string program = path(representatives ? "r.prg" : "p.prg");
    std::vector<std::string> words{"kyven", input, "--program", program};
    words.insert(words.end(), form.options.begin(), form.options.end());
    if (representatives) {
      words.insert(words.end(), {"--representatives", path("r.json")});
    }
    auto made = run_captured(words);
    ASSERT_EQ(made.status, 0) << made.err;

    // The expected bytes come from a fresh read of the same file, not from anything the command
    // printed, so a slip in how the command passes on its options shows up as a byte difference.
    auto graph = kyven::cli::input::read_proof_input(input, form.format, 1, form.threshold);
    ASSERT_TRUE(graph.has_value()) << graph.error().display();
    kyven::core::model::RipsParameters parameters;
    parameters.threshold = form.threshold;
    // The result is a pair: first is the artifact that gets encoded, second carries the summary
    // whose counts verify-program is expected to print.
    auto compiled =
        ProgramArtifact::compile(*graph, parameters, kyven::certificate::standard_limits);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
    auto expected = compiled->first.encode();
    ASSERT_TRUE(expected.has_value());
    const std::string bytes = read(program);
    EXPECT_EQ(bytes, std::string(expected->begin(), expected->end()));
    // The byte count is the size of the file on disk, while the atom count is the library's, so
    // the line is held against both sources.
    const std::string line =
        fmt::format("persistence program: wrote {} bytes and {} cyclic atoms to {}\n",
                    bytes.size(), compiled->first.atoms.size(), program);
    // Matching at the end of the stream makes this the last line written, while leaving room for
    // earlier lines such as the representatives' one.
    ASSERT_TRUE(made.err.ends_with(line)) << made.err;
    if (representatives) {
      EXPECT_NE(made.err.find("H1 representatives: wrote "), std::string::npos) << made.err;
      // The order needs both texts present: a missing first text would give npos and fail here
      // too, and the second was already found by the assertion above.
      EXPECT_LT(made.err.find("H1 representatives: wrote "), made.err.find(line));
    }

    // No threshold is passed on, even for rows that compiled with one: verify-program has to
    // accept the program from the input and the artifact alone. The format is repeated because the
    // command needs it for sparse input.
    std::vector<std::string> check{"kyven", "verify-program", input, program};
    if (form.format == kyven::cli::args::InputFormat::Sparse) {
      check.insert(check.end(), {"--format", "sparse"});
    }
    auto verified = run_captured(check);
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    const auto& summary = compiled->second.summary;
    EXPECT_EQ(verified.out,
              fmt::format("verified persistence program: Z/2, {} bars, {} atoms, {} cyclic atoms, "
                          "{} guards\n",
                          compiled->first.bars.size(), summary.atoms, summary.cyclic_atoms,
                          summary.guards));
  }
}

// Rows cover a graph with and without a cut. In the sparse text at 3.5, the edges of weight 4, 4
// and 5 lie above the threshold. Among the points at 1.5, the last one is exactly 1.5 from (2, 2),
// so the row also sits on the boundary. In the matrix the farthest distances from the five points
// are 3, 2, 2, 2 and 3, which makes the enclosing radius 2; at 1.5 just the five distances of 1
// are within the cut, a four-cycle with point 4 hanging from point 3.
INSTANTIATE_TEST_SUITE_P(
    Forms, ProgramRoundTripTest,
    testing::Values(
        FormCase{"Sparse", "g.txt", cycles_text, {"--format", "sparse"},
                 kyven::cli::args::InputFormat::Sparse, std::nullopt},
        FormCase{"SparseAtThreshold", "g.txt", cycles_text, {"--format", "sparse", "--threshold", "3.5"},
                 kyven::cli::args::InputFormat::Sparse, 3.5},
        FormCase{"PointsAtEnclosingRadius", "p.pts", points_text, {}, std::nullopt, std::nullopt},
        FormCase{"PointsAtThreshold", "p.pts", points_text, {"--threshold", "1.5"}, std::nullopt,
                 1.5},
        FormCase{"PointsAtInfinity", "p.pts", points_text, {"--threshold", "inf"}, std::nullopt,
                 std::numeric_limits<double>::infinity()},
        FormCase{"MatrixAtEnclosingRadius", "m.ldm", matrix_text, {}, std::nullopt, std::nullopt},
        FormCase{"MatrixAtThreshold", "m.ldm", matrix_text, {"--threshold", "1.5"}, std::nullopt,
                 1.5}),
    kyven::testing_support::CaseName());

// Shared by the tests that need a valid program on disk before they damage it, its input or the
// command line.
class VerifyProgramTest : public kyven::testing_support::FileTest {
 protected:
  // Takes the words by value, so the program name can be put in front without touching the
  // caller's list.
  RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), "kyven");
    return run_captured(std::move(words));
  }

  // Leaves g.txt and g.prg in the test's directory and returns the program's path. The check is
  // EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // compile the caller therefore still runs on.
  std::string compile_cycles() {
    const std::string input = write("g.txt", std::string(cycles_text));
    auto made = run({input, "--format", "sparse", "--program", path("g.prg")});
    EXPECT_EQ(made.status, 0) << made.err;
    return path("g.prg");
  }
};

// With the collapse, its outputs come first and the program still
// describes the unreduced graph: the same bytes as without it.
TEST_F(VerifyProgramTest, TheCollapseServesOnlyItsOutputs) {
  // Has to come first: it also writes the g.txt that the next command reads.
  const std::string plain = compile_cycles();
  auto result = run({path("g.txt"), "--format", "sparse", "--collapse-edges",
                     "--collapse-certificate", path("c.bin"), "--representatives", path("r.json"),
                     "--program", path("c.prg")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read(path("c.prg")), read(plain));
  // Holds the offset of each expected line in standard error, in the order the lines should
  // appear.
  std::vector<std::size_t> at;
  for (const char* line : {"collapse: kept ", "collapse detail: ", "collapse artifact: wrote ",
                           "H1 representatives: wrote ", "persistence program: wrote "}) {
    at.push_back(result.err.find(line));
    // The sort check alone would not notice a missing last line: npos is the largest offset, so
    // the list would still be ascending.
    EXPECT_NE(at.back(), std::string::npos) << line << "\n" << result.err;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << result.err;
}

// The artifact is read and decoded before the input is looked at.
TEST_F(VerifyProgramTest, ACorruptArtifactFailsBeforeAMissingInput) {
  const std::string program = compile_cycles();
  std::string bytes = read(program);
  // Spoils the first byte and leaves the length and the rest alone, so the refusal is about the
  // magic bytes and not about a short file.
  bytes[0] = 'X';
  const std::string corrupt = write("corrupt.prg", bytes);
  // The file missing.txt is never written. Were the input opened first, the message would be an io
  // error instead of the one about the magic bytes.
  auto result = run({"verify-program", path("missing.txt"), corrupt, "--format", "sparse"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kyven: invalid input: program artifact: wrong magic bytes\n");
}

// The same edges at other weights are not the graph the program describes.
TEST_F(VerifyProgramTest, OtherWeightsFailVerification) {
  const std::string program = compile_cycles();
  std::string other(cycles_text);
  // Replaces the five characters of "0 2 3", found at offset 12 after two lines of six characters.
  // The edge 0-2 drops from 3 to 2.5 and stays the longest of its triangle, so vertices, edges and
  // that ranking are unchanged and the weight is what differs.
  other.replace(other.find("0 2 3"), 5, "0 2 2.5");
  const std::string input = write("other.txt", other);
  auto result = run({"verify-program", input, program, "--format", "sparse"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("kyven: invalid input: program artifact: ")) << result.err;
  // A single newline means the refusal is one line; its wording after the prefix is left open.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The words and the line are templates: both go through the same placeholder filling before use.
struct VerifyFailureCase {
  const char* name;
  std::vector<std::string> words;
  std::string line;
};

// Derives from VerifyProgramTest to reuse run and compile_cycles, and adds the parameter through
// the interface class alone.
class VerifyFailureTest : public VerifyProgramTest,
                          public testing::WithParamInterface<VerifyFailureCase> {};

// {p} is the program, {g} its input, {d} the test's directory.
TEST_P(VerifyFailureTest, ReportsOneLine) {
  // Runs before the filling, because {p} and {g} stand for files that this call creates.
  const std::string program = compile_cycles();
  std::vector<std::string> words;
  std::string line = GetParam().line;
  auto fill = [&](std::string text) {
    for (auto [key, value] : {std::pair{"{p}", program}, std::pair{"{g}", path("g.txt")},
                              std::pair{"{d}", dir_.string()}}) {
      // Repeats until the key is gone, so a placeholder may occur several times in a word. It
      // would not end if a value contained its own key.
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        // The 3 is the length of each key; a longer placeholder would need this number changed.
        text.replace(at, 3, value);
      }
    }
    return text;
  };
  for (const auto& word : GetParam().words) {
    words.push_back(fill(word));
  }
  auto result = run(words);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, fill(line));
  // The status follows from the expected line: one starting with "kyven: " means a failure at run
  // time, 1, and another text a usage error, 2. The rows below are of the first kind.
  EXPECT_EQ(result.status, line.starts_with("kyven: ") ? 1 : 2);
}

// With limit 0 the message speaks of 1 byte and not of the file's full size. ProgramIsNoTrace
// hands over an intact program, so its refusal shows that the two artifact kinds are told apart by
// their first bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyFailureTest,
    testing::Values(
        VerifyFailureCase{"ByteLimitZero",
                          {"verify-program", "{g}", "{p}", "--format", "sparse",
                           "--max-artifact-bytes", "0"},
                          "kyven: invalid input: persistence program has 1 bytes, above the "
                          "limit 0\n"},
        VerifyFailureCase{"MissingArtifact",
                          {"verify-program", "{g}", "{d}/none.prg", "--format", "sparse"},
                          "kyven: io error: cannot open persistence program {d}/none.prg: No "
                          "such file or directory (os error 2)\n"},
        VerifyFailureCase{"TraceByteLimitZero",
                          {"verify-program-trace", "{p}", "--max-artifact-bytes", "0"},
                          "kyven: invalid input: persistence program trace has 1 bytes, above "
                          "the limit 0\n"},
        VerifyFailureCase{"ProgramIsNoTrace",
                          {"verify-program-trace", "{p}"},
                          "kyven: invalid input: program trace: wrong magic bytes\n"}),
    kyven::testing_support::CaseName());

// Just the words after the program name; what is expected is the same for each row, so no message
// is stored.
struct UsageCase {
  const char* name;
  std::vector<std::string> words;
};

// No file fixture here: the names "in" and "a" are not created by the test, and the commands have
// to be refused for their wording alone.
class VerifyUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(VerifyUsageTest, IsAUsageErrorOnStandardError) {
  std::vector<std::string> words{"kyven"};
  words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
  auto result = run_captured(words);
  // Status 2 is what separates these rows from a missing file, which ends with 1. The usage text
  // itself is only required not to be empty.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
}

// ProgramThreshold is the other side of the round trip, where the threshold is left out for
// verify-program. ProgramFormatCase shows that format names are matched with their case, and the
// trace rows that this command takes one word and neither --format nor --threads.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyUsageTest,
    testing::Values(UsageCase{"ProgramWithoutArtifact", {"verify-program", "in"}},
                    UsageCase{"ProgramThreadsTwice",
                              {"verify-program", "in", "a", "--threads", "1", "--threads", "2"}},
                    UsageCase{"ProgramThreshold", {"verify-program", "in", "a", "--threshold", "1"}},
                    UsageCase{"ProgramFormatCase", {"verify-program", "in", "a", "--format", "Sparse"}},
                    UsageCase{"TraceWithoutArtifact", {"verify-program-trace"}},
                    UsageCase{"TraceFormat", {"verify-program-trace", "a", "--format", "sparse"}},
                    UsageCase{"TraceThreads", {"verify-program-trace", "a", "--threads", "1"}},
                    UsageCase{"TraceExtraWord", {"verify-program-trace", "a", "b"}}),
    kyven::testing_support::CaseName());

// Looks for two fragments instead of the whole help text, so other wording and layout may change
// freely.
TEST(VerifyProgramHelpTest, NamesTheCommandAndItsArtifact) {
  for (auto [command, shown] :
       {std::pair{"verify-program", "Program written by --program"},
        std::pair{"verify-program-trace", "Program trace artifact"}}) {
    auto result = run_captured({"kyven", command, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(fmt::format("kyven {}", command)), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
  }
}

// These tests write their trace from library fixtures, and need nothing from compile_cycles.
class VerifyTraceTest : public kyven::testing_support::FileTest {};

// One reused, one repaired and one recompiled step.
TEST_F(VerifyTraceTest, CountsStepsByMode) {
  using namespace kyven::program_trace_test;
  // The namespace is opened inside the test body, which keeps the fixture names out of the rest of
  // the tests.
  const auto trace = trace_of(three_cycles(), mixed_run(), std::nullopt);
  const auto bytes = trace_bytes(trace);
  const std::string file = write("t.dlt", std::string(bytes.begin(), bytes.end()));
  auto result = run_captured({"kyven", "verify-program-trace", file});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The recompiled step is not named in the line; it is what remains of the total: 3 - 1 - 1 = 1.
  EXPECT_EQ(result.out, "verified persistence program trace: 3 steps, 1 reused, 1 repaired\n");
}

// A recorded step the replay disagrees with is refused with the family's
// prefix.
TEST_F(VerifyTraceTest, ATamperedStepIsRefused) {
  using namespace kyven::program_trace_test;
  auto trace = trace_of(three_cycles(), mixed_run(), std::nullopt);
  ASSERT_EQ(trace.steps.size(), 3u);
  // Makes sure the edit below is a real change: if the fixture's second step were already
  // Recompiled, the trace would stay valid and the refusal would not come.
  ASSERT_EQ(trace.steps[1].mode, kyven::program::ProgramUpdateKind::Repaired);
  trace.steps[1].mode = kyven::program::ProgramUpdateKind::Recompiled;
  // Encoding happens after the edit and must succeed, so the file is well formed and the refusal
  // has to come from verify-program-trace.
  auto bytes = trace.encode();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  const std::string file = write("t.dlt", std::string(bytes->begin(), bytes->end()));
  auto result = run_captured({"kyven", "verify-program-trace", file});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("kyven: invalid input: program trace: ")) << result.err;
}

}  // namespace program_command_test
