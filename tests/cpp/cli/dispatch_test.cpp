#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/args/main.hpp"
#include "cli/capture_sink.hpp"
#include "cli/input.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"
#include "support/reference.hpp"

namespace {

using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::CaptureSink;
namespace dispatch = kyven::cli::dispatch;

// No file of this name exists, so a run that got past its checks would fail
// in the reader, never in a check.
const std::string missing_input = "/nonexistent-kyven-input/graph.txt";

struct Run {
  int status;
  std::string out;
  std::string err;
};

Run run(Arguments arguments) {
  CaptureSink sink;
  int status = dispatch::run(std::move(arguments), sink);
  return {status, sink.out_text(), sink.err_text};
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(StatusTest, HelpAndVersionOnStandardOutput) {
  auto help = run({"kyven", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Vietoris-Rips persistent homology over a prime field\n"));
  EXPECT_TRUE(help.err.empty());

  auto version = run({"/usr/bin/kyven", "-V", "--bogus"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kyven " + kyven::cli::args::version_string() + "\n");
  EXPECT_TRUE(version.err.empty());
}

struct UsageCase {
  std::string name;
  Arguments arguments;
  std::string first_line;
};

class UsageStatusTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageStatusTest, StandardErrorAndStatusTwo) {
  auto result = run(GetParam().arguments);
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.out.empty());
  EXPECT_TRUE(result.err.starts_with(GetParam().first_line + "\n")) << result.err;
  EXPECT_TRUE(result.err.ends_with("For more information, try '--help'.\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageStatusTest,
    testing::Values(
        UsageCase{"EmptyVector", {}, "error: the following required arguments were not provided:"},
        UsageCase{"ProgramNameOnly", {"kyven"},
                  "error: the following required arguments were not provided:"},
        // A subcommand name in another case is the main command's input.
        UsageCase{"CapitalisedSubcommand", {"kyven", "Prove", "in", "out"},
                  "error: unexpected argument 'in' found"},
        UsageCase{"SubcommandNameLater", {"kyven", "in.txt", "prove"},
                  "error: unexpected argument 'prove' found"},
        UsageCase{"BadSchedule", {"kyven", "in", "--collapse-schedule", "Serial"},
                  "error: invalid value 'Serial' for '--collapse-schedule <SCHEDULE>'"}),
    kyven::testing_support::CaseName());

struct CheckCase {
  std::string name;
  Arguments options;
  std::string message;
};

class CombinationCheckTest : public testing::TestWithParam<CheckCase> {};

// The checks run before anything is read: the input does not exist, yet the
// check's message is the one reported.
TEST_P(CombinationCheckTest, FirstBrokenRuleEndsTheRun) {
  Arguments arguments{"kyven", missing_input};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  auto result = run(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());
  EXPECT_EQ(result.err, "kyven: invalid input: " + GetParam().message + "\n");
}

const std::string check1 = "--collapse-schedule requires --collapse-edges";
const std::string check2 = "--collapse-certificate requires --collapse-edges";
const std::string check3 =
    "--collapse-objective and --collapse-work-limit require --collapse-schedule adaptive";
const std::string check4 = "--atlas and --program cannot be used together";
const std::string check5 = "--representatives, --atlas, and --program require --dim of at least 1";
const std::string check6 = "--atlas and --program require --dim 1";

INSTANTIATE_TEST_SUITE_P(
    Cases, CombinationCheckTest,
    testing::Values(
        CheckCase{"ScheduleWithoutCollapse", {"--collapse-schedule", "serial"}, check1},
        CheckCase{"ScheduleBeforeCertificate",
                  {"--collapse-certificate", "c.bin", "--collapse-schedule", "rounds"}, check1},
        CheckCase{"CertificateWithoutCollapse", {"--collapse-certificate", "c.bin"}, check2},
        CheckCase{"CertificateBeforeObjective",
                  {"--collapse-certificate", "c.bin", "--collapse-objective", "h1"}, check2},
        CheckCase{"AdaptiveScheduleWithoutCollapse",
                  {"--collapse-schedule", "adaptive", "--collapse-objective", "h1"}, check1},
        CheckCase{"ObjectiveAloneWithoutCollapse", {"--collapse-objective", "h2"}, check3},
        CheckCase{"WorkLimitWithoutAdaptive",
                  {"--collapse-edges", "--collapse-work-limit", "5"}, check3},
        CheckCase{"ObjectiveUnderRounds",
                  {"--collapse-edges", "--collapse-schedule", "rounds", "--collapse-objective",
                   "h2"},
                  check3},
        CheckCase{"WorkLimitBeforeAtlasAndProgram",
                  {"--collapse-work-limit", "5", "--collapse-edges", "--atlas", "a",
                   "--program", "p"},
                  check3},
        CheckCase{"AtlasAndProgram", {"--atlas", "a", "--program", "p"}, check4},
        CheckCase{"AtlasAndProgramAtDimensionZero",
                  {"--atlas", "a", "--program", "p", "--dim", "0"}, check4},
        CheckCase{"RepresentativesAtDimensionZero", {"--representatives", "r", "--dim", "0"},
                  check5},
        CheckCase{"ProgramAtDimensionZero", {"--program", "p", "--dim", "0"}, check5},
        CheckCase{"AtlasAtDimensionTwo", {"--atlas", "a", "--dim", "2"}, check6},
        CheckCase{"ProgramAtDimensionTwo", {"--program", "p", "--dim", "2"}, check6}),
    kyven::testing_support::CaseName());

struct PassingCase {
  std::string name;
  Arguments options;
};

class PassingChecksTest : public testing::TestWithParam<PassingCase> {};

// Options that pass every rule reach the reader, whose failure is the one
// line of the run; no progress line comes before it.
TEST_P(PassingChecksTest, FailureIsOneLineAndStatusOne) {
  Arguments arguments{"kyven", missing_input};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  auto result = run(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());
  EXPECT_TRUE(result.err.starts_with("kyven: ")) << result.err;
  EXPECT_EQ(line_count(result.err), 1u) << result.err;
  EXPECT_EQ(result.err.find("require"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassingChecksTest,
    testing::Values(PassingCase{"NoOptions", {}}, PassingCase{"DimZero", {"--dim", "0"}},
                    PassingCase{"SparseFormat", {"--format", "sparse"}},
                    PassingCase{"PointCloudWithThreshold",
                                {"--format", "point-cloud", "--threshold", "1"}},
                    PassingCase{"Representatives", {"--representatives", "r.json", "--dim", "2"}},
                    PassingCase{"ProgramWithRepresentatives",
                                {"--program", "p.bin", "--representatives", "r.json"}},
                    PassingCase{"EveryCollapseOption",
                                {"--collapse-edges", "--collapse-schedule", "adaptive",
                                 "--collapse-objective", "h2", "--collapse-work-limit", "5",
                                 "--collapse-certificate", "c.bin"}}),
    kyven::testing_support::CaseName());

TEST(SubcommandTest, LookupIsExact) {
  EXPECT_EQ(dispatch::subcommand_handler(std::nullopt), nullptr);
  EXPECT_EQ(dispatch::subcommand_handler("no-such-command"), nullptr);
  EXPECT_EQ(dispatch::subcommand_handler(""), nullptr);
  for (const auto& entry : dispatch::subcommands()) {
    EXPECT_EQ(dispatch::subcommand_handler(entry.name), entry.handler) << entry.name;
    std::string upper(entry.name);
    for (char& c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(dispatch::subcommand_handler(upper), nullptr) << entry.name;
    EXPECT_EQ(dispatch::subcommand_handler(std::string(entry.name) + "x"), nullptr);
    EXPECT_EQ(dispatch::subcommand_handler(entry.name.substr(0, entry.name.size() - 1)), nullptr);
  }
}

int echo_command(Arguments arguments, kyven::cli::output::Sink& sink) {
  (void)sink.err(arguments.front() + "\n");
  return static_cast<int>(arguments.size());
}

// Takes no word after its name.
std::expected<int, kyven::cli::args::ParseOutcome> parse_echo(
    std::span<const std::string> own) {
  if (own.size() > 1) {
    return std::unexpected(kyven::cli::args::ParseOutcome{
        kyven::cli::args::ParseOutcome::Kind::Error, "echo takes no argument\n"});
  }
  return 0;
}

// An entry made the way every subcommand joins the table runs its handler on
// a given sink and on the process's descriptors alike, and parses its
// options alone.
TEST(SubcommandTest, EntryRunsItsHandler) {
  constexpr auto entry = dispatch::subcommand<&echo_command, &parse_echo>("echo");
  EXPECT_EQ(entry.name, "echo");
  CaptureSink sink;
  EXPECT_EQ(entry.run({"kyven echo", "a", "b"}, sink), 3);
  EXPECT_EQ(sink.err_text, "kyven echo\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(entry.handler({"kyven echo"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kyven echo\n");
  const std::vector<std::string> alone{"kyven echo"};
  EXPECT_FALSE(entry.options(alone).has_value());
  const std::vector<std::string> extra{"kyven echo", "a"};
  ASSERT_TRUE(entry.options(extra).has_value());
  EXPECT_EQ(entry.options(extra)->text, "echo takes no argument\n");
}

// What the options of an entry parse is what its handler parses: an unknown
// option gives the same usage error both ways, and help names the
// subcommand. Every subcommand the help lists is built, so each has them.
TEST(SubcommandTest, OptionsAreTheHandlersOwn) {
  for (const auto& entry : dispatch::subcommands()) {
    ASSERT_NE(entry.options, nullptr) << entry.name;
    const std::string own_name = fmt::format("kyven {}", entry.name);
    const std::vector<std::string> unknown{own_name, "--no-such-option"};
    const auto refused = entry.options(unknown);
    ASSERT_TRUE(refused.has_value()) << entry.name;
    EXPECT_EQ(refused->status(), 2) << entry.name;
    EXPECT_EQ(run({"kyven", std::string(entry.name), "--no-such-option"}).err, refused->text)
        << entry.name;
    const std::vector<std::string> help{own_name, "--help"};
    const auto helped = entry.options(help);
    ASSERT_TRUE(helped.has_value()) << entry.name;
    EXPECT_EQ(helped->kind, kyven::cli::args::ParseOutcome::Kind::Help) << entry.name;
    EXPECT_NE(helped->text.find(own_name), std::string::npos) << entry.name;
  }
}

TEST(SubcommandTest, ArgumentsOfTheHandOver) {
  EXPECT_EQ(dispatch::subcommand_arguments("verify-atlas",
                                           {"/usr/bin/kyven", "verify-atlas", "in", "--help"}),
            (Arguments{"kyven verify-atlas", "in", "--help"}));
  EXPECT_EQ(dispatch::subcommand_arguments("prove", {"kyven", "prove"}),
            (Arguments{"kyven prove"}));
}

TEST(FailureLineTest, OneLineAroundTheDisplayText) {
  CaptureSink sink;
  EXPECT_EQ(dispatch::report_failure(kyven::Error::io("disk gone"), sink), 1);
  EXPECT_EQ(sink.err_text, "kyven: io error: disk gone\n");
  EXPECT_TRUE(sink.out_writes.empty());
}

struct AtlasFamily {
  static constexpr std::string_view prefix = "atlas artifact: ";
};

// A family error reaches the user behind its prefix and the kind's text.
TEST(FailureLineTest, FamilyErrorsKeepTheirPrefix) {
  CaptureSink sink;
  auto error = kyven::cli::input::invalid_input(
      kyven::core::model::FamilyError<AtlasFamily>{"wrong magic bytes"});
  EXPECT_EQ(error.kind(), kyven::core::model::ErrorKind::InvalidInput);
  EXPECT_EQ(dispatch::report_failure(error, sink), 1);
  EXPECT_EQ(sink.err_text, "kyven: invalid input: atlas artifact: wrong magic bytes\n");
}

TEST(ParseOutcomeTest, RequestsToStandardOutputErrorsToStandardError) {
  using kyven::cli::args::ParseOutcome;
  CaptureSink sink;
  EXPECT_EQ(dispatch::print_parse_error({ParseOutcome::Kind::Help, "help\n"}, sink), 0);
  EXPECT_EQ(dispatch::print_parse_error({ParseOutcome::Kind::Version, "v\n"}, sink), 0);
  EXPECT_EQ(dispatch::print_parse_error({ParseOutcome::Kind::Error, "error: x\n"}, sink), 2);
  EXPECT_EQ(sink.out_text(), "help\nv\n");
  EXPECT_EQ(sink.err_text, "error: x\n");
  // A standard output that cannot be written changes nothing.
  sink.fail_out_from = 0;
  EXPECT_EQ(dispatch::print_parse_error({ParseOutcome::Kind::Help, "help\n"}, sink), 0);
}

}  // namespace

namespace {

using InputFileTest = kyven::testing_support::FileTest;

// Two finite points whose distance no float holds: refused with the file and
// both lines on each road of a point cloud, where they used to come apart as
// two essential classes. Below an infinite threshold they rightly stay apart.
TEST_F(InputFileTest, OverflowingDistanceNamesTheFileAndLines) {
  const std::string far = write("far.pts", "# far apart\n1e308 1e308\n\n-1e308 -1e308\n");
  const std::string refused =
      "kyven: invalid input: " + far + ":4: non-finite distance to the point on line 2\n";
  for (const Arguments& options :
       {Arguments{}, Arguments{"--threshold", "inf"}, Arguments{"--threshold=inf", "--threads=4"},
        Arguments{"--engine", "sparse"}}) {
    Arguments arguments{"kyven", far};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto result = run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, refused);
    EXPECT_TRUE(result.out.empty());
  }
  auto apart = run({"kyven", far, "--threshold", "1e300"});
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_EQ(apart.out,
            "persistence intervals in dim 0:\n [0, )\n [0, )\npersistence intervals in dim 1:\n");
}

// A name is shown like every path: control characters escaped, so the
// failure stays one line and nothing of the name steers the terminal; a name
// that is not UTF-8 is opened by its bytes.
TEST_F(InputFileTest, OddFileNames) {
  const std::pair<std::string, std::string> missing[] = {
      {path("x\nnope.ldm"), path("x\\nnope.ldm") + ": No such file or directory (os error 2)"},
      {path("\x1B[2J.ldm"), path("\\u{1b}[2J.ldm") + ": No such file or directory (os error 2)"},
      {std::string("a\0b", 3), "a\\0b: file name contained an unexpected NUL byte"},
  };
  for (const auto& [name, shown] : missing) {
    auto result = run({"kyven", name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kyven: io error: " + shown + "\n");
  }
  const std::string odd = write("\xFF.ldm", "1\n");
  auto read = run({"kyven", odd, "--output", "csv"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "dim,birth,death\n0,0,1\n0,0,inf\n");
  EXPECT_EQ(read.err, "2 points, threshold 1 (enclosing radius)\n");
}

TEST(StatusTest, RunningOutOfMemoryIsAFailureLine) {
  CaptureSink sink;
  const int status = dispatch::guarded(sink, []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(sink.err_text, "kyven: io error: Cannot allocate memory (os error 12)\n");
  EXPECT_EQ(sink.out_text(), "");
}

}  // namespace

namespace {

// An interrupted run prints no diagram, only the one line, with the shell's
// status for an interrupt; whether the request came before the reading, in
// it or in the computation.
TEST(InterruptStatusTest, OneLineNoDiagramStatus130) {
  for (std::uint64_t stop_at : {1, 3, 40}) {
    std::uint64_t calls = 0;
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; },
                                     std::chrono::nanoseconds(0));
    kyven::core::cancel::Scope scope(&token);
    auto result = run({"kyven", kyven::testing_support::data_path("o3_1024.pts"), "--dim", "2",
                       "--threshold", "1.2", "--threads", "2"});
    EXPECT_EQ(result.status, 130) << stop_at;
    EXPECT_EQ(result.out, "") << stop_at;
    // The progress line may come before it, once the input was read.
    EXPECT_TRUE(result.err.ends_with("kyven: interrupted\n")) << result.err;
    EXPECT_EQ(result.err.find("kyven:"), result.err.rfind("kyven:")) << result.err;
  }
}

}  // namespace
