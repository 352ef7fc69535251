/*
 * Runs whole command lines inside the test process and checks the exit status, both output streams
 * and the files left in a test directory. RunFilesTest writes a small graph and a cocycle there,
 * and the parameterised tests put such paths in place of placeholder words just before a run.
 * Where nothing may be touched, state() is taken after the setup files are written and compared
 * with a second call after the run. Status 2 marks a clash of file names, status 1 an io error or
 * invalid input. The interrupt tests install a cancel token and share one list of cases.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "core/cancel.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// The files of a run: no output may name an input or another output, an
// output that cannot be written is refused before any work, the run's files
// are published together once it has succeeded, and an interrupt ends every
// command with one line, no file and no further output.
namespace {

namespace fs = std::filesystem;
using kyven::cli::dispatch::Arguments;
namespace dispatch = kyven::cli::dispatch;

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;

// A square with a pendant edge: one H1 class, and a collapse that removes
// something.
constexpr std::string_view graph_text = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n3 4 1\n0 2 2\n";

class RunFilesTest : public kyven::testing_support::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    graph_ = write("g.txt", std::string(graph_text));
    // One row, the value 1 on edge 0-1. At scale 1 the graph has no triangle, since 0-2 only comes
    // in at 2, so a value on a single edge already meets the cocycle condition.
    cocycle_ = write("rows.txt", "0 1 1\n");
  }

  // Every name in the directory, with the content of each regular file.
  std::vector<std::string> state() const {
    // Two snapshots are equal only if the same names exist and the regular files hold the same
    // content. is_regular_file follows links, so soft.txt is recorded with the graph's text, while
    // a directory such as sub is recorded by its bare name.
    std::vector<std::string> all;
    for (const auto& name : names()) {
      all.push_back(fs::is_regular_file(dir_ / name) ? name + "=" + read(path(name)) : name);
    }
    return all;
  }

  std::string graph_;
  std::string cocycle_;
};

struct ClashCase {
  std::string name;
  // "{g}" is the graph, "{r}" the cocycle rows, "{d}" the directory.
  std::vector<std::string> arguments;
  std::string output;
  std::string other;
};

class SameFileTest : public RunFilesTest, public testing::WithParamInterface<ClashCase> {};

// Refused as a usage error before anything is read or written; the input
// stays as it was.
TEST_P(SameFileTest, IsAUsageErrorBeforeAnyWork) {
  // A hard link shares the graph's inode under an unrelated name, and the symbolic link's target
  // is relative to the directory the link is in. Both calls are asserted because without the links
  // these names would be ordinary new outputs, and the cases that use them would no longer
  // describe a clash.
  ASSERT_EQ(::link(graph_.c_str(), path("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink("g.txt", path("soft.txt").c_str()), 0);
  // The directory has to exist for {d}/sub/../rows.txt to resolve: the system enters sub before it
  // goes back up to rows.txt.
  fs::create_directory(dir_ / "sub");
  auto fill = [&](std::string text) {
    for (auto [key, value] : {std::pair{"{g}", graph_}, std::pair{"{r}", cocycle_},
                              std::pair{"{d}", dir_.string()}}) {
      // Each pass searches again from the start until no placeholder of this kind is left, so a
      // path that contained the placeholder itself would keep the loop going. The 3 is the length
      // of every key in the list.
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, 3, value);
      }
    }
    return text;
  };
  Arguments arguments;
  for (const auto& word : GetParam().arguments) {
    arguments.push_back(fill(word));
  }
  const auto before = state();
  auto result = run_captured(arguments);
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.out.empty());
  // The message repeats both names as they were typed, not as they resolve, so the expected names
  // go through the same fill as the arguments. Only the start is compared, which leaves room for
  // text after the first line.
  EXPECT_TRUE(result.err.starts_with(fmt::format("error: output {} is the same file as {}\n",
                                                 fill(GetParam().output),
                                                 fill(GetParam().other))))
      << result.err;
  EXPECT_EQ(state(), before);
}

// Each case reaches one file by two routes: the same word twice, a hard link, a symbolic link, or
// a path through sub/.. that ends at rows.txt. Some pairs, such as {d}/s for certificate and
// classes, name a file that does not exist yet, so there is no inode to compare and the names
// themselves must decide. Where an option repeats, the clash is with the second value:
// CoverOutputIsItsSecondState passes the cocycle rows first and the graph second, so a check of
// the first state alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameFileTest,
    testing::Values(
        ClashCase{"PortfolioOutputIsItsInput",
                  {"kyven", "collapse-portfolio", "{g}", "{g}"}, "{g}", "{g}"},
        ClashCase{"PortfolioOutputIsAHardLinkOfItsInput",
                  {"kyven", "collapse-portfolio", "{g}", "{d}/hard.txt"}, "{d}/hard.txt", "{g}"},
        ClashCase{"CertificateAndClassesInOneFile",
                  {"kyven", "{g}", "--format", "sparse", "--collapse-edges",
                   "--collapse-certificate", "{d}/s", "--representatives", "{d}/s"},
                  "{d}/s", "{d}/s"},
        ClashCase{"ClassesOverTheInputThroughALink",
                  {"kyven", "{g}", "--format", "sparse", "--representatives", "{d}/soft.txt"},
                  "{d}/soft.txt", "{g}"},
        ClashCase{"CircularOutputIsItsCocycle",
                  {"kyven", "circular", "{g}", "{r}", "{d}/sub/../rows.txt", "--at", "1"},
                  "{d}/sub/../rows.txt", "{r}"},
        ClashCase{"PhasesOverTheChangedGraph",
                  {"kyven", "circular", "{g}", "{r}", "{d}/o", "--at", "1", "--continue-to",
                   "{d}/other.txt", "--phases", "{d}/other.txt"},
                  "{d}/other.txt", "{d}/other.txt"},
        ClashCase{"BothPhaseFilesInOne",
                  {"kyven", "circular", "{g}", "{r}", "{d}/o", "--at", "1", "--continue-to",
                   "{g}", "--phases", "{d}/p", "--continued-phases", "{d}/p"},
                  "{d}/p", "{d}/p"},
        ClashCase{"InterventionOutputIsItsInput",
                  {"kyven", "intervene-cohomology", "{g}", "{d}/hard.txt", "--at", "1",
                   "--homology-dim", "1", "--target", "0", "--max-edits", "0"},
                  "{d}/hard.txt", "{g}"},
        ClashCase{"CoverOutputIsItsSecondState",
                  {"kyven", "cover", "{d}/hard.txt", "--state", "{r}", "--state", "{g}",
                   "--vertices", "5", "--broadcast-radius", "1", "--sensing-radius", "1",
                   "--fence", "0,1,2", "--max-activations", "0"},
                  "{d}/hard.txt", "{g}"},
        ClashCase{"CoverOutputIsItsCoordinates",
                  {"kyven", "cover", "{d}/o", "--state", "{g}", "--coordinates", "{d}/o",
                   "--vertices", "5", "--broadcast-radius", "1", "--sensing-radius", "1",
                   "--fence", "0,1,2", "--max-activations", "0"},
                  "{d}/o", "{d}/o"},
        ClashCase{"CoverAffineOutputIsItsTrajectory",
                  {"kyven", "cover-affine", "{g}", "{d}/soft.txt", "--vertices", "5", "--start",
                   "0", "--end", "1", "--broadcast-radius", "1", "--sensing-radius", "1",
                   "--fence", "0,1,2", "--max-activations", "0"},
                  "{d}/soft.txt", "{g}"},
        ClashCase{"LinkPlanOverItsSecondScenario",
                  {"kyven", "plan-links", "{d}/soft.txt", "--scenario", "{r}", "--scenario", "{g}",
                   "--target", "0", "--target", "0", "--vertices", "5", "--at", "1",
                   "--homology-dim", "1", "--max-edits", "0"},
                  "{d}/soft.txt", "{g}"},
        ClashCase{"SynthesisOverItsSecondState",
                  {"kyven", "synthesize", "{d}/soft.txt", "--state", "{r}", "--state", "{g}",
                   "--vertices", "5", "--at", "1", "--homology-dim", "1", "--max-edits", "0"},
                  "{d}/soft.txt", "{g}"},
        ClashCase{"KineticSynthesisOutputIsItsInput",
                  {"kyven", "synthesize-kinetic", "{g}", "{d}/hard.txt", "--vertices", "5",
                   "--start", "0", "--end", "1", "--at", "1", "--max-edits", "0"},
                  "{d}/hard.txt", "{g}"}),
    kyven::testing_support::CaseName());

// A directory where an output goes is refused before the input is read
// (which does not exist here).
TEST_F(RunFilesTest, OutputThatCannotBeWrittenIsRefusedFirst) {
  fs::create_directory(dir_ / "taken");
  const std::string taken = path("taken");
  // The whole of standard error is compared with this text. Since the input is missing too, a run
  // that opened its input first would report that file instead and fail the comparison.
  const std::string refused =
      "kyven: io error: cannot write output file " + taken + ": not a regular file, device or FIFO\n";
  // The directory is tried as an option's value and as a positional output. In the circular run
  // the main output is a usable new name and only --phases is bad, so each output has to be
  // checked, not just the first.
  const Arguments runs[] = {
      {"kyven", path("missing"), "--collapse-edges", "--collapse-certificate", taken},
      {"kyven", path("missing"), "--representatives", taken},
      {"kyven", "circular", path("missing"), cocycle_, path("o"), "--at", "1", "--phases", taken},
      {"kyven", "collapse-portfolio", path("missing"), taken},
  };
  for (const auto& arguments : runs) {
    auto result = run_captured(arguments);
    EXPECT_EQ(result.status, 1) << arguments[1];
    EXPECT_EQ(result.err, refused);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  }
}

struct MissingDirectoryCase {
  std::string name;
  // "{in}" is the input (the graph, or for kinetic the trajectory), "{r}"
  // the cocycle rows, "{d}" the directory, "{o}" the output in a directory
  // that does not exist.
  std::vector<std::string> arguments;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in its
  // messages instead of a dump of the struct.
  friend void PrintTo(const MissingDirectoryCase& c, std::ostream* out) { *out << c.name; }
};

class MissingDirectoryTest : public RunFilesTest,
                             public testing::WithParamInterface<MissingDirectoryCase> {};

// Every output option of every command: an output whose directory is missing
// is refused before any work. With a sound input nothing is computed, printed
// or written first; with a missing input the refusal still comes first.
TEST_P(MissingDirectoryTest, IsRefusedBeforeAnyWork) {
  // Each line holds two endpoints, the length at time 0 and the slope. Edge 0-1 has length 0.5 + t
  // and so reaches the scale 1 at time 0.5, inside the run from 0 to 1; the other two edges stay
  // at 0.5.
  const std::string trajectory = write("k.txt", "0 1 0.5 1\n1 2 0.5 0\n0 2 0.5 0\n");
  const std::string output = path("missing/out");
  const std::string refusal = "kyven: io error: cannot create output file " + output +
                              ": No such file or directory (os error 2)\n";
  const bool kinetic = GetParam().arguments[1] == "kinetic";
  // The two inputs prove different things. With the existing file the run could have computed or
  // printed something, and must not have; with absent.txt, which is never written, the refusal of
  // the output must win over the failure to read the input.
  for (const std::string& input : {kinetic ? trajectory : graph_, path("absent.txt")}) {
    Arguments arguments;
    for (std::string word : GetParam().arguments) {
      using Fill = std::pair<std::string_view, std::string>;
      for (const auto& [key, value] : {Fill{"{in}", input}, Fill{"{r}", cocycle_},
                                       Fill{"{d}", dir_.string()}, Fill{"{o}", output}}) {
        // Only the first occurrence of each key is replaced, which is enough while no word holds
        // the same placeholder twice. The length comes from the key because {in} is one character
        // longer than the others.
        if (auto at = word.find(key); at != std::string::npos) {
          word.replace(at, key.size(), value);
        }
      }
      arguments.push_back(word);
    }
    const auto before = state();
    auto result = run_captured(arguments);
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.out, "") << input;
    EXPECT_EQ(result.err, refusal) << input;
    EXPECT_EQ(state(), before) << input;
  }
}

// Each case puts {o} in exactly one output, so the refusal can only be about that one.
// CircularPhases, CircularContinuedPhases and BipersistenceReport also give a usable main output
// under {d}; the state comparison then shows that this first file was not left behind when the
// second was refused. A new output option needs its own case here, as nothing derives the list
// from the commands.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingDirectoryTest,
    testing::Values(
        MissingDirectoryCase{"MainCollapseCertificate",
                             {"kyven", "{in}", "--format", "sparse", "--collapse-edges",
                              "--collapse-certificate", "{o}"}},
        MissingDirectoryCase{"MainRepresentatives",
                             {"kyven", "{in}", "--format", "sparse", "--representatives", "{o}"}},
        MissingDirectoryCase{"MainAtlas", {"kyven", "{in}", "--format", "sparse", "--atlas", "{o}"}},
        MissingDirectoryCase{"CircularOutput",
                             {"kyven", "circular", "{in}", "{r}", "{o}", "--at", "1", "--format",
                              "sparse"}},
        MissingDirectoryCase{"CircularPhases",
                             {"kyven", "circular", "{in}", "{r}", "{d}/out.cc", "--at", "1",
                              "--format", "sparse", "--phases", "{o}"}},
        MissingDirectoryCase{"CircularContinuedPhases",
                             {"kyven", "circular", "{in}", "{r}", "{d}/out.cc", "--at", "1",
                              "--format", "sparse", "--continue-to", "{in}", "--continued-phases",
                              "{o}"}},
        MissingDirectoryCase{"KineticZigzag",
                             {"kyven", "kinetic", "{in}", "--vertices", "3", "--start", "0",
                              "--end", "1", "--at", "1", "--homology-dim", "0", "--zigzag",
                              "{o}"}},
        MissingDirectoryCase{"InterfaceOutput",
                             {"kyven", "interface", "{in}", "{o}", "--format", "sparse"}},
        MissingDirectoryCase{"PortfolioOutput", {"kyven", "collapse-portfolio", "{in}", "{o}"}},
        MissingDirectoryCase{"InterventionOutput",
                             {"kyven", "intervene-cohomology", "{in}", "{o}", "--at", "1",
                              "--homology-dim", "1", "--target", "0", "--max-edits", "0",
                              "--format", "sparse"}},
        MissingDirectoryCase{"LinkPlanOutput",
                             {"kyven", "plan-links", "{o}", "--scenario", "{in}", "--target", "0",
                              "--vertices", "5", "--at", "1", "--homology-dim", "1",
                              "--max-edits", "0"}},
        MissingDirectoryCase{"SynthesisOutput",
                             {"kyven", "synthesize", "{o}", "--state", "{in}", "--vertices", "5",
                              "--at", "1", "--homology-dim", "1", "--max-edits", "0"}},
        MissingDirectoryCase{"KineticSynthesisOutput",
                             {"kyven", "synthesize-kinetic", "{in}", "{o}", "--vertices", "5",
                              "--start", "0", "--end", "1", "--at", "1", "--max-edits", "0"}},
        MissingDirectoryCase{"BipersistenceOutput",
                             {"kyven", "bipersistence", "{in}", "{o}", "--format", "sparse"}},
        MissingDirectoryCase{"BipersistenceReport",
                             {"kyven", "bipersistence", "{in}", "{d}/out.kbp", "--format",
                              "sparse", "--report", "{o}"}}),
    kyven::testing_support::CaseName());

struct CheapCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;
};

class CheapParameterTest : public RunFilesTest, public testing::WithParamInterface<CheapCase> {};

// A parameter that needs no file is refused before the input is read: the
// input named here does not exist.
TEST_P(CheapParameterTest, RefusedBeforeTheInputIsRead) {
  Arguments arguments;
  for (const auto& word : GetParam().arguments) {
    // A placeholder counts only as a whole word here. Other words pass unchanged, so outputs
    // written as c or o are relative to the working directory of the test process, not to the
    // test's own directory.
    arguments.push_back(word == "{missing}" ? path("missing") : word == "{r}" ? cocycle_ : word);
  }
  auto result = run_captured(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());
  // Equality over the whole stream is what shows the order: a run that tried the input first would
  // report an io error for the missing file.
  EXPECT_EQ(result.err, "kyven: invalid input: " + GetParam().message + "\n");
}

// The values sit just outside what is accepted, or are not ordinary numbers. Modulus 4 is below
// 32768 but not prime, dimension 9 is one above the limit 8, and tolerance 0 fails because it must
// be positive. The negative scale is joined as --scale=-1 so that -1 cannot be taken for an option
// of its own; its refusal speaks of the threshold although no --threshold is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheapParameterTest,
    testing::Values(
        CheapCase{"MainModulus",
                  {"kyven", "{missing}", "--collapse-edges", "--collapse-certificate", "c",
                   "--modulus", "4"},
                  "modulus must be a prime below 32768, got 4"},
        CheapCase{"MainThresholdNaN",
                  {"kyven", "{missing}", "--threshold", "nan"},
                  "threshold must be non-negative, got NaN"},
        CheapCase{"CohomologyDimension",
                  {"kyven", "cohomology", "{missing}", "--at", "1", "--homology-dim", "9"},
                  "cohomology dimension exceeds the limit 8"},
        CheapCase{"CohomologyScaleNaN",
                  {"kyven", "cohomology", "{missing}", "--at", "nan", "--homology-dim", "1"},
                  "cohomology scale must be finite and non-negative"},
        CheapCase{"CircularModulus",
                  {"kyven", "circular", "{missing}", "{r}", "o", "--at", "1", "--modulus", "4"},
                  "circular cocycle modulus must be a supported prime"},
        CheapCase{"CircularTolerance",
                  {"kyven", "circular", "{missing}", "{r}", "o", "--at", "1", "--tolerance", "0"},
                  "circular residual tolerance must be finite and positive"},
        CheapCase{"BipersistenceThresholdInfinite",
                  {"kyven", "bipersistence", "{missing}", "o", "--threshold", "inf"},
                  "degree-Rips threshold must be finite and non-negative"},
        CheapCase{"BipersistenceLastScaleNegative",
                  {"kyven", "bipersistence", "{missing}", "o", "--scale=-1", "--minimum-degree",
                   "1"},
                  "degree-Rips threshold must be finite and non-negative"},
        CheapCase{"PortfolioThresholdNaN",
                  {"kyven", "collapse-portfolio", "{missing}", "o", "--threshold", "nan"},
                  "threshold must be non-negative, got NaN"},
        CheapCase{"PortfolioRoundsWithoutWorkers",
                  {"kyven", "collapse-portfolio", "{missing}", "o", "--threads", "0"},
                  "collapse portfolio: rounds candidate needs at least one worker"}),
    kyven::testing_support::CaseName());

// A run that fails after it has made its files publishes none of them, and
// earlier files keep what they held.
TEST_F(RunFilesTest, FailedRunPublishesNothing) {
  write("c.bin", "earlier certificate");
  // The certificate could be written and the classes could not. The earlier content of c.bin must
  // survive, so the good output may not be replaced on its own when its companion fails.
  auto classes_cannot = run_captured({"kyven", graph_, "--format", "sparse", "--collapse-edges",
                             "--collapse-certificate", path("c.bin"), "--representatives",
                             path("missing/r.json")});
  EXPECT_EQ(classes_cannot.status, 1);
  EXPECT_TRUE(classes_cannot.err.ends_with(
      "kyven: io error: cannot create output file " + path("missing/r.json") +
      ": No such file or directory (os error 2)\n"))
      << classes_cannot.err;
  EXPECT_FALSE(classes_cannot.err.contains("wrote"));
  EXPECT_TRUE(classes_cannot.out.empty());
  EXPECT_EQ(read(path("c.bin")), "earlier certificate");

  // The changed graph cannot be read once the phases are known.
  write("phases.txt", "earlier phases");
  // Here every output is usable and the failure comes from a second input, the graph for
  // --continue-to. Phases and main output must both be held back until that file has been read.
  auto continuation_cannot =
      run_captured({"kyven", "circular", graph_, cocycle_, path("out.cc"), "--at", "1", "--format",
           "sparse", "--phases", path("phases.txt"), "--continue-to", path("missing.txt")});
  EXPECT_EQ(continuation_cannot.status, 1);
  EXPECT_TRUE(continuation_cannot.err.starts_with("kyven: io error: ")) << continuation_cannot.err;
  EXPECT_TRUE(continuation_cannot.out.empty());
  EXPECT_EQ(read(path("phases.txt")), "earlier phases");
  EXPECT_FALSE(fs::exists(dir_ / "out.cc"));
  // The exact list also catches a temporary file left behind by either failed run, which the
  // checks on single names above would not notice. It is written in sorted order.
  EXPECT_EQ(names(), (std::vector<std::string>{"c.bin", "g.txt", "phases.txt", "rows.txt"}));
}

// The files of a run that succeeds, with their lines in order.
TEST_F(RunFilesTest, SucceedingRunPublishesEveryFileAndSaysSo) {
  auto result = run_captured({"kyven", graph_, "--format", "sparse", "--collapse-edges",
                     "--collapse-certificate", path("c.bin"), "--representatives",
                     path("r.json")});
  ASSERT_EQ(result.status, 0) << result.err;
  // Both positions are asserted to be found before they are compared. npos is the largest size_t,
  // so without that a missing classes line would still satisfy the less-than check. The count of 1
  // is the square 0-1-2-3, whose loop is there at scale 1 and filled once 0-2 joins at 2.
  const std::size_t certificate = result.err.find("collapse artifact: wrote ");
  const std::size_t classes = result.err.find("H1 representatives: wrote 1 classes to ");
  ASSERT_NE(certificate, std::string::npos);
  ASSERT_NE(classes, std::string::npos);
  EXPECT_LT(certificate, classes);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "c.bin"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "r.json"));
}

struct InterruptCase {
  std::string name;
  std::vector<std::string> arguments;
};

class InterruptTest : public RunFilesTest, public testing::WithParamInterface<InterruptCase> {
 protected:
  Arguments arguments() const {
    Arguments words;
    for (const auto& word : GetParam().arguments) {
      std::string text = word;
      for (auto [key, value] : {std::pair{"{g}", graph_}, std::pair{"{r}", cocycle_},
                                std::pair{"{d}", dir_.string()}}) {
        // One replacement per key is enough, since no word in the cases repeats a placeholder. The
        // fixture's paths are known only after SetUp, so the words cannot be completed where the
        // cases are listed.
        if (auto at = text.find(key); at != std::string::npos) {
          text.replace(at, 3, value);
        }
      }
      words.push_back(text);
    }
    return words;
  }
};

// Asked to stop before it starts, every command ends as the main command
// does: one line, the interrupt status, no output and no file.
TEST_P(InterruptTest, EndsWithOneLineAndNoFile) {
  // A certificate for verify-collapse, made without an interrupt.
  ASSERT_EQ(run_captured({"kyven", graph_, "--format", "sparse", "--collapse-edges",
                 "--collapse-certificate", path("c.bin")})
                .status,
            0);
  // Taken after c.bin is made, so the certificate belongs to the expected state and only files of
  // the interrupted run would show as a difference.
  const auto before = state();
  kyven::core::cancel::Token token;
  // The stop is requested before the scope installs the token, so the run finds it set from its
  // first check. The token is declared before the scope and therefore destroyed after it, which
  // keeps the scope's pointer valid to the end.
  token.request();
  kyven::core::cancel::Scope scope(&token);
  auto result = run_captured(arguments());
  EXPECT_EQ(result.status, dispatch::interrupted_status);
  EXPECT_TRUE(result.out.empty());
  EXPECT_TRUE(result.err.ends_with("kyven: interrupted\n")) << result.err;
  EXPECT_FALSE(result.err.contains("wrote")) << result.err;
  EXPECT_EQ(state(), before);
}

// A stop asked for while the last output is written comes too late: the run
// has done its work and ends with success.
TEST_P(InterruptTest, AfterTheLastOutputTheRunSucceeds) {
  // Runs before the token below exists, as the certificate is an input of the verify-collapse case
  // and has to be complete.
  ASSERT_EQ(run_captured({"kyven", graph_, "--format", "sparse", "--collapse-edges",
                 "--collapse-certificate", path("c.bin")})
                .status,
            0);
  kyven::core::cancel::Token token;
  kyven::core::cancel::Scope scope(&token);
  // Asks the run to stop as its standard output is written.
  struct Late final : kyven::cli::output::Sink {
    kyven::core::cancel::Token* token = nullptr;
    std::string out_text;
    std::string err_text;
    // The request is made on the first write to standard output, then the text is kept and success
    // returned. Doing the same in err would be too early, because a run may print diagnostics
    // there while work remains.
    kyven::Result<void> out(std::string_view text) override {
      token->request();
      out_text += text;
      return {};
    }
    kyven::Result<void> err(std::string_view text) override {
      err_text += text;
      return {};
    }
  } sink;
  // Has to be set before the run, since out() uses the pointer without a check.
  sink.token = &token;
  // Calls the dispatcher directly because run_captured takes only the arguments and so cannot be
  // given this sink.
  const int status = dispatch::run(arguments(), sink);
  const RunResult result{status, sink.out_text, sink.err_text};
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(result.out.empty());
  // Shows that the stop really was requested during the run. Without it, a command that never
  // reached out() could end with status 0 and the test would prove nothing about a late stop.
  EXPECT_TRUE(token.requested());
}

// Both tests use this list, so each case has to be a complete run that ends with status 0 and
// prints to standard output when it is left alone. That is why the planning cases give the
// candidate 1 3 1: at scale 1 the edge 1-3 splits the square into triangles 0-1-3 and 1-2-3, which
// removes the loop with the single edit allowed. Names under {d} other than c.bin are outputs that
// must not appear after the early stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptTest,
    testing::Values(
        InterruptCase{"MainWithFiles",
                      {"kyven", "{g}", "--format", "sparse", "--collapse-edges",
                       "--collapse-certificate", "{d}/new.bin", "--representatives",
                       "{d}/new.json"}},
        InterruptCase{"MainWithProgram",
                      {"kyven", "{g}", "--format", "sparse", "--program", "{d}/new.prg",
                       "--representatives", "{d}/new.json"}},
        InterruptCase{"VerifyCollapse",
                      {"kyven", "verify-collapse", "{g}", "{d}/c.bin", "--format", "sparse"}},
        InterruptCase{"Prove",
                      {"kyven", "prove", "{g}", "{d}/out.kpf", "{g}", "--format", "sparse"}},
        InterruptCase{"Index",
                      {"kyven", "index", "{g}", "{d}/s.kip", "--update", "{g}", "--record",
                       "{d}/r.rec", "--format", "sparse"}},
        InterruptCase{"Cohomology",
                      {"kyven", "cohomology", "{g}", "--at", "1", "--homology-dim", "1",
                       "--format", "sparse"}},
        InterruptCase{"Circular",
                      {"kyven", "circular", "{g}", "{r}", "{d}/out.cc", "--at", "1", "--format",
                       "sparse", "--phases", "{d}/phases.txt"}},
        InterruptCase{"CollapsePortfolio",
                      {"kyven", "collapse-portfolio", "{g}", "{d}/out.por"}},
        InterruptCase{"InterveneCohomology",
                      {"kyven", "intervene-cohomology", "{g}", "{d}/out.ci", "--at", "1",
                       "--homology-dim", "1", "--target", "0", "--format", "sparse",
                       "--candidate", "1", "3", "1", "--max-edits", "1"}},
        InterruptCase{"PlanLinks",
                      {"kyven", "plan-links", "{d}/out.ci", "--scenario", "{g}", "--target", "0",
                       "--vertices", "5", "--at", "1", "--homology-dim", "1", "--candidate", "1",
                       "3", "1", "--max-edits", "1"}},
        InterruptCase{"Cover",
                      {"kyven", "cover", "{d}/out.geo", "--state", "{g}", "--vertices", "5",
                       "--broadcast-radius", "2", "--sensing-radius", "2", "--fence", "0,1,2",
                       "--max-activations", "0"}},
        InterruptCase{"Synthesize",
                      {"kyven", "synthesize", "{d}/out.dv", "--state", "{g}", "--vertices", "5",
                       "--at", "1", "--homology-dim", "1", "--candidate", "1", "3", "1",
                       "--max-edits", "1"}},
        InterruptCase{"Bipersistence",
                      {"kyven", "bipersistence", "{g}", "{d}/out.kbp", "--format", "sparse",
                       "--class-cocycle", "1", "2", "{r}", "--circular", "--report",
                       "{d}/report.json"}}),
    kyven::testing_support::CaseName());

}  // namespace
