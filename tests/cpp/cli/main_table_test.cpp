/*
 * Checks the main command from both ends: the help text printed for its options, and the record
 * that parsed words turn into. Tests hand their words to parse_words; a good line yields a Cli,
 * while help, version and usage errors come back as a ParseOutcome on the error side. The help
 * tests read that outcome's text, raw where the layout counts and normalized where only the
 * wording does. Several record tests go on to pass the Cli to rips_parameters, so that a wrong
 * default or a crossed field shows in the computation's parameters as well.
 */
#include "cli/args/main.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::cli::args;
using kyven::core::model::CollapseObjective;
using kyven::core::model::CollapseSchedule;
using kyven::core::model::DenseStorage;
using kyven::core::model::EngineChoice;
using kyven::core::model::FactorizationMode;

// Takes its own copy of the words because the program name has to go in front: parse_main expects
// a full argument list, name first. Test cases therefore list only what follows "kyven".
std::expected<Cli, ParseOutcome> parse_words(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "kyven");
  return parse_main(rest);
}

// The text with every run of white space made one space, so that help texts
// can be found whatever their line breaks.
std::string normalized(const std::string& text) {
  // A space or newline is kept only when the result does not already end in a space, so "a\n"
  // followed by ten spaces and "b" becomes "a b". The empty() test has to come before back(),
  // which is undefined on an empty string. Tabs are copied as they are.
  std::string result;
  for (char c : text) {
    bool space = c == ' ' || c == '\n';
    if (!space || result.empty() || result.back() != ' ') {
      result += space ? ' ' : c;
    }
  }
  return result;
}

std::string main_help() {
  std::vector<std::string> argv{"kyven", "--help"};
  auto parsed = parse_main(argv);
  EXPECT_FALSE(parsed.has_value());
  if (parsed.has_value()) return std::string(kyven::testing_support::succeeded);
  EXPECT_EQ(parsed.error().kind, ParseOutcome::Kind::Help);
  return parsed.error().text;
}

TEST(MainHelpTest, ListsInputTheVisibleOptionsHelpAndVersion) {
  const std::string help = main_help();
  EXPECT_TRUE(help.starts_with("Vietoris-Rips persistent homology over a prime field\n\n"
                               "Usage: kyven [OPTIONS] <INPUT>\n"));
  std::istringstream lines(help);
  std::vector<std::string> options;
  bool input_listed = false;
  for (std::string line; std::getline(lines, line);) {
    // Six spaces and two dashes mark the heading of an option without a short form. Help texts are
    // indented by ten spaces and do not match, and the -h and -V headings start after two spaces,
    // so they are looked for separately below.
    if (line.starts_with("      --")) {
      options.push_back(line.substr(6));
    }
    // The whole line must match, so the <INPUT> in the usage line does not count; once found, the
    // flag stays set.
    input_listed = input_listed || line == "  <INPUT>";
  }
  EXPECT_TRUE(input_listed);
  const std::vector<std::string> expected{
      "--format <FORMAT>", "--dim <D>", "--threshold <T>", "--modulus <P>", "--threads <N>",
      "--collapse-edges", "--collapse-schedule <SCHEDULE>", "--collapse-objective <OBJECTIVE>",
      "--collapse-work-limit <N>", "--collapse-certificate <FILE>", "--representatives <FILE>",
      "--atlas <FILE>", "--program <FILE>", "--engine <ENGINE>", "--dense-storage <FORM>",
      "--factorization <MODE>", "--output <OUTPUT>"};
  // Compares order as well as content: a new visible option must be entered in the list at the
  // place where the help prints it.
  EXPECT_EQ(options, expected);
  EXPECT_NE(help.find("\n  -h, --help\n          Print help\n"), std::string::npos);
  EXPECT_NE(help.find("\n  -V, --version\n          Print version\n"), std::string::npos);
  // The hidden switches all begin with --no-, so this one search covers them, and also any mention
  // of them inside another option's help text.
  EXPECT_EQ(help.find("--no-"), std::string::npos);
}

// Walks the table itself, so a new row is covered without a change here. Only the printed help is
// normalized, which means that a row's own text must be written with single spaces and no line
// breaks to be found.
TEST(MainHelpTest, EveryHelpTextWithItsDefaultsAndValues) {
  const std::string help = normalized(main_help());
  const Table table = main_table();
  for (const Row& row : table.rows) {
    // A hidden row has to leave its help empty, and it is not searched for in the output.
    if (row.hidden) {
      EXPECT_TRUE(row.help.empty()) << row.id;
      continue;
    }
    ASSERT_FALSE(row.help.empty()) << row.id;
    // The spaces on both sides make the text match as whole words, from its first to its last.
    EXPECT_NE(help.find(" " + row.help + " "), std::string::npos) << row.id;
  }
  EXPECT_NE(help.find(" Input file: point cloud, condensed lower-distance matrix, or sparse "
                      "\"i j d\" triplets "),
            std::string::npos);
  // Here and in the next two searches the closing brackets are part of the text, which fixes their
  // order: help, then default, then possible values.
  EXPECT_NE(help.find(" Compute homology up to this dimension [default: 1] "), std::string::npos);
  EXPECT_NE(help.find(" identical either way [default: auto] [possible values: auto, dense, "
                      "sparse] "),
            std::string::npos);
  EXPECT_NE(help.find(" Output format [default: ripser] [possible values: ripser, csv] "),
            std::string::npos);
}

// Long help texts sit under their option, broken at spaces within 100
// columns.
TEST(MainHelpTest, HelpTextsAreBrokenToFit) {
  std::istringstream lines(main_help());
  std::size_t indented = 0;
  for (std::string line; std::getline(lines, line);) {
    // Ten leading spaces pick out the help texts. The workflow lines at the end are indented by
    // two and are not measured.
    if (line.starts_with("          ")) {
      ++indented;
      // The limit counts the indent, which leaves 90 columns for words. The next check wants a
      // word to start right at column ten, so a deeper indent fails.
      EXPECT_LE(line.size(), 100u) << line;
      EXPECT_NE(line[10], ' ') << line;
      EXPECT_FALSE(line.ends_with(" ")) << line;
    }
  }
  // Keeps the test from passing on nothing: if the indent changed, no line would be picked and the
  // checks in the loop would not run.
  EXPECT_GT(indented, 20u);
}

TEST(MainHelpTest, EndsWithTheAdditionalWorkflows) {
  const std::string help = main_help();
  const std::string tail =
      "\nAdditional workflows:\n"
      "  kyven bipersistence INPUT OUTPUT [options]\n"
      "  kyven collapse-portfolio INPUT OUTPUT [options]\n"
      "  kyven cohomology INPUT [OTHER] --at T --homology-dim D [options]\n"
      "  kyven circular INPUT COCYCLE OUTPUT --at T [options]\n"
      "  kyven kinetic TRAJECTORY --vertices N --start A --end B [options]\n"
      "  kyven cover OUTPUT --state GRAPH --fence VERTICES --candidate V COST STATES [options]\n"
      "  kyven cover-affine TRAJECTORY OUTPUT --fence VERTICES --candidate V COST STATES "
      "[options]\n"
      "  kyven synthesize OUTPUT --state GRAPH --candidate U V COST [options]\n"
      "  kyven synthesize-kinetic TRAJECTORY OUTPUT --candidate U V COST [options]\n"
      "  kyven intervene-cohomology INPUT OUTPUT --at T --homology-dim D --target N --candidate "
      "U V COST [options]\n"
      "  kyven plan-links OUTPUT --scenario GRAPH --target N --candidate U V COST [options]\n"
      "  kyven interface INPUT OUTPUT [options]\n"
      "  kyven merge-interfaces STORE MANIFEST RESULT SHARD [SHARD ...] [options]\n"
      "  kyven index INPUT SNAPSHOT --update NEXT --record RECORD [options]\n"
      "  kyven prove INPUT OUTPUT [UPDATE ...] [options]\n"
      "  kyven verify-collapse INPUT ARTIFACT [options]\n"
      "  kyven verify-atlas INPUT ARTIFACT [options]\n"
      "  kyven verify-trajectory ARTIFACT [options]\n"
      "  kyven verify-program INPUT ARTIFACT [options]\n"
      "  kyven verify-program-trace ARTIFACT [options]\n"
      "  kyven intervene INPUT PROGRAM OUTPUT --space N --before T [options]\n"
      "  kyven verify-intervention ARTIFACT [options]\n";
  // The match is anchored at the end, so text printed after the workflows fails the test, and so
  // does a second closing newline.
  EXPECT_TRUE(help.ends_with(tail)) << help;
  // The table's text has no closing newline although the printed help does; the printing adds it.
  // One in the table as well would leave a blank line at the end.
  EXPECT_FALSE(main_table().after_help.ends_with("\n"));
}

// Options with a default hold a value after a bare run, such as 1 for --dim and 2 for --modulus.
// Those without one stay nullopt, so later code can tell "not given" from a given value.
TEST(MainRecordTest, DefaultsAreParsedLikeGivenValues) {
  auto cli = parse_words({"in.txt"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->input, "in.txt");
  EXPECT_EQ(cli->format, std::nullopt);
  EXPECT_EQ(cli->dim, 1u);
  EXPECT_EQ(cli->threshold, std::nullopt);
  EXPECT_EQ(cli->modulus, 2u);
  EXPECT_EQ(cli->threads, 1u);
  EXPECT_FALSE(cli->collapse_edges);
  EXPECT_EQ(cli->collapse_schedule, std::nullopt);
  EXPECT_EQ(cli->collapse_objective, std::nullopt);
  EXPECT_EQ(cli->collapse_work_limit, std::nullopt);
  EXPECT_FALSE(cli->collapse_certificate || cli->representatives || cli->atlas || cli->program);
  EXPECT_EQ(cli->engine, EngineArg::Auto);
  EXPECT_EQ(cli->dense_storage, StorageArg::Auto);
  EXPECT_EQ(cli->factorization, FactorizationArg::Off);
  EXPECT_EQ(cli->output, DiagramFormat::Ripser);
  EXPECT_FALSE(cli->no_emergent_pairs || cli->no_apparent_pairs || cli->no_adjacency_rows ||
               cli->no_clearing);
  EXPECT_FALSE(cli->explain());
}

// Each value given here differs from the default, so an option that never reaches its field, or
// reaches another's, is noticed. The words also mix both spellings, "--dim=2" and "--modulus 3",
// and put the input last.
TEST(MainRecordTest, EveryOptionReachesItsField) {
  auto cli = parse_words(
      {"--format", "sparse", "--dim=2", "--threshold", "1.5", "--modulus", "3", "--threads", "0",
       "--collapse-edges", "--collapse-schedule", "adaptive", "--collapse-objective", "h1",
       "--collapse-work-limit", "99", "--collapse-certificate", "c.bin", "--representatives",
       "r.json", "--atlas", "a.bin", "--program", "p.bin", "--engine", "sparse",
       "--dense-storage", "square", "--factorization", "force", "--output", "csv",
       "--no-emergent-pairs", "--no-apparent-pairs", "--no-adjacency-rows", "--no-clearing",
       "graph.txt"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->input, "graph.txt");
  EXPECT_EQ(cli->format, InputFormat::Sparse);
  EXPECT_EQ(cli->dim, 2u);
  EXPECT_EQ(cli->threshold, 1.5);
  EXPECT_EQ(cli->modulus, 3u);
  EXPECT_EQ(cli->threads, 0u);
  // Zero threads is kept as typed in the record and becomes 1 only through thread_count(); the
  // parameters below receive that 1, not the 0.
  EXPECT_EQ(cli->thread_count(), 1u);
  EXPECT_TRUE(cli->collapse_edges);
  EXPECT_EQ(cli->collapse_schedule, Schedule::Adaptive);
  EXPECT_EQ(cli->collapse_objective, ObjectiveArg::H1);
  EXPECT_EQ(cli->collapse_work_limit, 99u);
  EXPECT_EQ(cli->collapse_certificate, "c.bin");
  EXPECT_EQ(cli->representatives, "r.json");
  EXPECT_EQ(cli->atlas, "a.bin");
  EXPECT_EQ(cli->program, "p.bin");
  EXPECT_EQ(cli->engine, EngineArg::Sparse);
  EXPECT_EQ(cli->dense_storage, StorageArg::Square);
  EXPECT_EQ(cli->factorization, FactorizationArg::Force);
  EXPECT_EQ(cli->output, DiagramFormat::Csv);
  EXPECT_TRUE(cli->no_emergent_pairs && cli->no_apparent_pairs && cli->no_adjacency_rows &&
              cli->no_clearing);

  auto parameters = rips_parameters(*cli);
  EXPECT_EQ(parameters.threshold, 1.5);
  EXPECT_EQ(parameters.collapse_work_limit, 99u);
  EXPECT_EQ(parameters.collapse_objective, CollapseObjective::H1);
  EXPECT_EQ(parameters.max_dim, 2u);
  EXPECT_EQ(parameters.threads, 1u);
  EXPECT_EQ(parameters.modulus, 3u);
  // The command line names what to switch off and the parameters name what is on, so the
  // conversion inverts each of them: four switches given, four fields false.
  EXPECT_FALSE(parameters.emergent_pairs || parameters.apparent_pairs || parameters.clearing ||
               parameters.adjacency_rows);
  // The record holds true for --collapse-edges, yet the parameters keep false. Code that needs to
  // know whether the switch was given has to ask the record.
  EXPECT_FALSE(parameters.collapse_edges);
  EXPECT_EQ(parameters.engine, EngineChoice::Sparse);
  EXPECT_EQ(parameters.dense_storage, DenseStorage::Square);
  EXPECT_EQ(parameters.factorization, FactorizationMode::Force);
  EXPECT_EQ(parameters.collapse_schedule, CollapseSchedule::Adaptive);
}

// The objective is the one expected in the converted parameters, where it is always settled; in
// the record it is nullopt unless the option was given.
struct ObjectiveCase {
  std::string name;
  std::vector<std::string> words;
  CollapseObjective objective;
};

class ObjectiveTest : public testing::TestWithParam<ObjectiveCase> {};

TEST_P(ObjectiveTest, FollowsTheDimensionUnlessGiven) {
  auto cli = parse_words(GetParam().words);
  ASSERT_TRUE(cli.has_value());
  EXPECT_EQ(rips_parameters(*cli).collapse_objective, GetParam().objective);
}

// Without the option, dimensions 0 and 1 give H1, and 2 and 7 give H2; a bare "in" has dimension 1
// and so H1. The last two cases ask for the opposite of what their dimension would give, so they
// fail if the option is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectiveTest,
    testing::Values(ObjectiveCase{"Dim0IsH1", {"in", "--dim", "0"}, CollapseObjective::H1},
                    ObjectiveCase{"DefaultDimIsH1", {"in"}, CollapseObjective::H1},
                    ObjectiveCase{"Dim2IsH2", {"in", "--dim", "2"}, CollapseObjective::H2},
                    ObjectiveCase{"Dim7IsH2", {"in", "--dim", "7"}, CollapseObjective::H2},
                    ObjectiveCase{"H1GivenAtDim2",
                                  {"in", "--dim", "2", "--collapse-objective", "h1"},
                                  CollapseObjective::H1},
                    ObjectiveCase{"H2GivenAtDim1",
                                  {"in", "--dim", "1", "--collapse-objective", "h2"},
                                  CollapseObjective::H2}),
    kyven::testing_support::CaseName());

// A schedule that was not given is nullopt in the record but Serial in the parameters. The
// threshold and the work limit have no such fallback and stay nullopt all the way.
TEST(MainRecordTest, PlainRunConfiguration) {
  auto cli = parse_words({"in"});
  ASSERT_TRUE(cli.has_value());
  auto parameters = rips_parameters(*cli);
  EXPECT_TRUE(parameters.emergent_pairs && parameters.apparent_pairs && parameters.clearing &&
              parameters.adjacency_rows);
  EXPECT_EQ(parameters.collapse_schedule, CollapseSchedule::Serial);
  EXPECT_EQ(parameters.engine, EngineChoice::Auto);
  EXPECT_EQ(parameters.dense_storage, DenseStorage::Auto);
  EXPECT_EQ(parameters.factorization, FactorizationMode::Off);
  EXPECT_EQ(parameters.threshold, std::nullopt);
  EXPECT_EQ(parameters.collapse_work_limit, std::nullopt);
}

// The text is the complete message, compared character by character, so blank lines and the
// closing newline count.
struct ValueErrorCase {
  std::string name;
  std::vector<std::string> words;
  std::string text;
};

class MainValueErrorTest : public testing::TestWithParam<ValueErrorCase> {};

TEST_P(MainValueErrorTest, RefusedByTheParser) {
  auto cli = parse_words(GetParam().words);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status(), 2);
  EXPECT_EQ(cli.error().text, GetParam().text);
}

// A value close to a known one earns a tip, as 'Serial' does for 'serial', while 'csv' earns none.
// Refused values print no usage line; repeated, unknown, surplus or absent arguments do. A
// detached "-1" is not taken as the threshold's value, so the option counts as having none. In
// ExtraPositional, 'Prove' fills <INPUT> and leaves 'out' as one word too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainValueErrorTest,
    testing::Values(
        ValueErrorCase{"ScheduleCaseMatters", {"in", "--collapse-schedule", "Serial"},
                       "error: invalid value 'Serial' for '--collapse-schedule <SCHEDULE>'\n"
                       "  [possible values: serial, ordered, rounds, adaptive]\n\n"
                       "  tip: a similar value exists: 'serial'\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"EngineCaseMatters", {"in", "--engine", "Dense"},
                       "error: invalid value 'Dense' for '--engine <ENGINE>'\n"
                       "  [possible values: auto, dense, sparse]\n\n"
                       "  tip: a similar value exists: 'dense'\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"UnknownFormat", {"in", "--format", "csv"},
                       "error: invalid value 'csv' for '--format <FORMAT>'\n"
                       "  [possible values: point-cloud, lower-distance, sparse]\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"BadDim", {"in", "--dim", "x"},
                       "error: invalid value 'x' for '--dim <D>': invalid digit found in string\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"DimWithoutValue", {"in", "--dim"},
                       "error: a value is required for '--dim <D>' but none was supplied\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"DimTwice", {"in", "--dim", "1", "--dim", "2"},
                       "error: the argument '--dim <D>' cannot be used multiple times\n\n"
                       "Usage: kyven [OPTIONS] <INPUT>\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"NegativeThresholdDetached", {"in", "--threshold", "-1"},
                       "error: a value is required for '--threshold <T>' but none was supplied\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"UnknownOption", {"in", "--foo"},
                       "error: unexpected argument '--foo' found\n\n"
                       "  tip: to pass '--foo' as a value, use '-- --foo'\n\n"
                       "Usage: kyven [OPTIONS] <INPUT>\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"ExtraPositional", {"Prove", "out"},
                       "error: unexpected argument 'out' found\n\n"
                       "Usage: kyven [OPTIONS] <INPUT>\n\n"
                       "For more information, try '--help'.\n"},
        ValueErrorCase{"NoInput", {},
                       "error: the following required arguments were not provided:\n  <INPUT>\n\n"
                       "Usage: kyven <INPUT>\n\n"
                       "For more information, try '--help'.\n"}),
    kyven::testing_support::CaseName());

// The parser checks the form of a value, not its sense: a modulus of 4 is not prime and a
// threshold of -1 is negative, yet both pass. The joined "--threshold=-1" works where the detached
// form is refused, "+0" reads as 0, and the thread count is the largest 64-bit unsigned number, so
// a narrower field would fail.
TEST(MainRecordTest, ValuesOfTheParserRules) {
  auto cli = parse_words({"in", "--threshold=-1", "--modulus", "4", "--dim", "+0", "--threads",
                          "18446744073709551615", "--collapse-schedule", "adaptive"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->threshold, -1.0);
  EXPECT_EQ(cli->modulus, 4u);
  EXPECT_EQ(cli->dim, 0u);
  EXPECT_EQ(cli->threads, 18446744073709551615ULL);
  EXPECT_EQ(cli->collapse_schedule, Schedule::Adaptive);
}

// One switch turns off its own feature and leaves the others on, in the record and after the
// conversion.
TEST(MainRecordTest, HiddenSwitchesParse) {
  auto cli = parse_words({"in", "--no-clearing"});
  ASSERT_TRUE(cli.has_value());
  EXPECT_TRUE(cli->no_clearing);
  EXPECT_FALSE(cli->no_emergent_pairs);
  EXPECT_FALSE(rips_parameters(*cli).clearing);
  EXPECT_TRUE(rips_parameters(*cli).emergent_pairs);
}

TEST(MainRecordTest, VersionNamesTheCommand) {
  auto cli = parse_words({"--version"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().kind, ParseOutcome::Kind::Version);
  EXPECT_EQ(cli.error().text, "kyven " + version_string() + "\n");
  const std::string version = version_string();
  // The length is 7 + 12 + 10 = 29. It is asserted first because the substr below relies on it.
  ASSERT_EQ(version.size(), std::string("0.8.0 (").size() + 12 + std::string(", release)").size());
  EXPECT_TRUE(version.starts_with("0.8.0 ("));
  EXPECT_TRUE(version.ends_with(", release)"));
  // Offset 7 is the length of "0.8.0 (", and the 12 characters after it must be lower-case
  // hexadecimal. A version number of another length, such as 0.10.0, moves this offset.
  for (char c : version.substr(7, 12)) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << version;
  }
}

}  // namespace
