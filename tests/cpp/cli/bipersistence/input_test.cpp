/*
 * Checks the two stages of the bipersistence command that need no graph: turning words into an
 * option record, and turning text into grid indices and region grades. The option tests go through
 * one helper that supplies the program name, and look at defaults, collected values, help and
 * usage errors. The index and region tests are tables in which a case gives either the value read
 * or the exact message. Grid limits and the order of corners are left to later stages, so values
 * that fail there can be accepted here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args/bipersistence.hpp"
#include "cli/bipersistence/input.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

// `kyven bipersistence` before its module: the option record, grid indices
// and the lines of region files.
// Named, so that its names stay apart from those of the other units
// compiled with it.
namespace bipersistence_input_test {

namespace args = kyven::cli::args;
namespace input = kyven::cli::bipersistence::input;
using kyven::bifiltration::Bigrade;
using kyven::testing_support::error_message;

std::expected<args::BipersistenceCli, args::ParseOutcome> parse_words(
    std::vector<std::string> rest) {
  // The parser takes the program name as its first word, so it is put in front of the words of
  // each test.
  rest.insert(rest.begin(), "kyven bipersistence");
  return args::parse_bipersistence(rest);
}

TEST(BipersistenceTableTest, DefaultsAsTyped) {
  auto cli = parse_words({"g.txt", "out.kbp"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->input, "g.txt");
  EXPECT_EQ(cli->output, "out.kbp");
  EXPECT_EQ(cli->format, std::nullopt);
  EXPECT_EQ(cli->threshold, std::nullopt);
  EXPECT_TRUE(cli->scales.empty() && cli->minimum_degrees.empty() && cli->rectangles.empty() &&
              cli->regions.empty() && cli->classes.empty() && cli->class_cocycles.empty());
  EXPECT_EQ(cli->modulus, 47u);
  EXPECT_FALSE(cli->circular);
  // The help test below expects the same default spelled out as 0.0000000001.
  EXPECT_EQ(cli->tolerance, 1e-10);
  EXPECT_EQ(cli->max_iterations, 10000u);
  EXPECT_EQ(cli->report, std::nullopt);
  EXPECT_EQ(cli->threads, 1u);
  EXPECT_EQ(cli->max_artifact_bytes, 1073741824u);
}

// Repeated options keep command-line order and repeats, grouped ones their
// values flat; nothing about the grid or the corners is judged here.
TEST(BipersistenceTableTest, CollectsEveryOccurrenceInOrder) {
  // Some of these values could not run: the scales descend, the rectangle's corners are not
  // comparable and 4 is no prime. The parser still takes them, since those checks belong to the
  // command itself.
  auto cli = parse_words({"g", "o", "--scale", "1", "--minimum-degree", "0", "--scale", "0.5",
                          "--minimum-degree", "3", "--rectangle", "2", "0", "1", "3",
                          "--region", "b.txt", "--class", "1", "0", "4", "--region", "a.txt",
                          "--class", "0", "1", "2", "--class-cocycle", "+1", "x", "c.txt",
                          "--circular", "--tolerance", "0.5", "--max-iterations", "3",
                          "--report", "r.json", "--threads", "0", "--modulus", "4",
                          "--max-artifact-bytes", "10", "--format", "sparse"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->scales, (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(cli->minimum_degrees, (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(cli->rectangles, (std::vector<std::uint64_t>{2, 0, 1, 3}));
  EXPECT_EQ(cli->regions, (std::vector<std::string>{"b.txt", "a.txt"}));
  // Two occurrences of three values each, end to end: entries 0 to 2 are the first class and 3 to
  // 5 the second. A reader has to step through the list in threes.
  EXPECT_EQ(cli->classes, (std::vector<std::uint64_t>{1, 0, 4, 0, 1, 2}));
  // Kept as text because the third word of each group is a path. The indices are therefore not
  // parsed yet, and "x" passes here, whereas a bad index after --class is already a usage error.
  EXPECT_EQ(cli->class_cocycles, (std::vector<std::string>{"+1", "x", "c.txt"}));
  EXPECT_TRUE(cli->circular);
  EXPECT_EQ(cli->tolerance, 0.5);
  EXPECT_EQ(cli->max_iterations, 3u);
  EXPECT_EQ(cli->report, "r.json");
  EXPECT_EQ(cli->threads, 0u);
  EXPECT_EQ(cli->modulus, 4u);
  EXPECT_EQ(cli->max_artifact_bytes, 10u);
  EXPECT_EQ(cli->format, args::InputFormat::Sparse);
}

TEST(BipersistenceTableTest, HelpShowsTheTextsOfTheCommand) {
  auto help = parse_words({"--help"});
  // Help comes back through the error branch, like a usage error; status 0 in place of 2 tells
  // them apart.
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().status(), 0);
  const std::string& text = help.error().text;
  for (const char* piece :
       {"Build and certify finite degree-Rips H1 bipersistence", "--rectangle <S0> <D0> <S1> <D1>",
        "--class-cocycle <S> <D> <FILE>", "--minimum-degree <K>", "[default: 0.0000000001]",
        "Check OUTPUT with: kyven-check OUTPUT"}) {
    EXPECT_TRUE(text.contains(piece)) << piece << "\n" << text;
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> words;
};

class BipersistenceUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(BipersistenceUsageTest, IsAUsageError) {
  auto cli = parse_words(GetParam().words);
  ASSERT_FALSE(cli.has_value());
  // Status 2 marks a command line that cannot be used, while a run that fails later ends with 1.
  EXPECT_EQ(cli.error().status(), 2) << cli.error().text;
}

// 4294967296 is 2^32, the first value too large for 32 bits. The last three cases give one path
// two roles, such as output and region file, which is refused before any file is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, BipersistenceUsageTest,
    testing::Values(
        UsageCase{"NoOutput", {"in"}},
        UsageCase{"RectangleWithThreeValues", {"in", "out", "--rectangle", "0", "0", "1"}},
        UsageCase{"ClassWithANegativeIndex", {"in", "out", "--class", "0", "0", "-1"}},
        UsageCase{"CocycleWithTwoWords", {"in", "out", "--class-cocycle", "0", "0"}},
        UsageCase{"ModulusAbove32Bits", {"in", "out", "--modulus", "4294967296"}},
        UsageCase{"ScaleNotANumber", {"in", "out", "--scale", "x"}},
        UsageCase{"NegativeMinimumDegree", {"in", "out", "--minimum-degree=-1"}},
        UsageCase{"ThresholdTwice", {"in", "out", "--threshold", "1", "--threshold", "2"}},
        UsageCase{"CircularWithAValue", {"in", "out", "--circular=yes"}},
        UsageCase{"ReportIsOutput", {"in", "out", "--report", "out"}},
        UsageCase{"OutputIsARegionFile", {"in", "r.txt", "--region", "r.txt"}},
        UsageCase{"ReportIsACocycleFile", {"in", "out", "--class-cocycle", "0", "0", "c.txt",
                                           "--report", "c.txt"}}),
    kyven::testing_support::CaseName());

struct IndexCase {
  const char* name;
  std::string text;
  std::string outcome;  // the index, or the error message
};

class GridIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(GridIndexTest, ReadsOrSaysWhy) {
  const auto& c = GetParam();
  // The second argument only names the index in the message, so one parser serves scale and
  // density indices.
  auto index = input::parse_grid_index(c.text, "region scale index");
  // Value and message are folded into one string, so a single expected text covers success and
  // failure.
  EXPECT_EQ(index ? std::to_string(*index) : error_message(index), c.outcome);
}

// 18446744073709551615 is 2^64 - 1, the largest index that can be read, and one more overflows.
// The last case holds a quote, a backslash and a tab, which the message shows escaped, so that it
// stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridIndexTest,
    testing::Values(
        IndexCase{"Plain", "7", "7"}, IndexCase{"PlusSign", "+1", "1"},
        IndexCase{"LargestValue", "18446744073709551615", "18446744073709551615"},
        IndexCase{"Minus", "-1",
                  "invalid region scale index \"-1\": invalid digit found in string"},
        IndexCase{"LonePlus", "+", "invalid region scale index \"+\": invalid digit found in string"},
        IndexCase{"Empty", "",
                  "invalid region scale index \"\": cannot parse integer from empty string"},
        IndexCase{"TooLarge", "18446744073709551616",
                  "invalid region scale index \"18446744073709551616\": number too large to fit in "
                  "target type"},
        IndexCase{"QuotesAndControls", "a\"\\\t",
                  "invalid region scale index \"a\\\"\\\\\\t\": invalid digit found in string"}),
    kyven::testing_support::CaseName());

struct RegionCase {
  const char* name;
  std::string text;
  // Left empty in the failing cases, where it is not compared.
  std::vector<Bigrade> grades;
  std::string error;  // empty when the file reads
};

class RegionLinesTest : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionLinesTest, ReadsOrSaysWhy) {
  const auto& c = GetParam();
  auto grades = input::region_grades(c.text);
  // An empty error chooses the success branch, so OnlyCommentsGiveNoGrade expects an empty list
  // and no failure. The command refuses such a region later, when it needs at least one grade.
  if (c.error.empty()) {
    ASSERT_TRUE(grades.has_value()) << grades.error().display();
    EXPECT_EQ(*grades, c.grades);
  } else {
    EXPECT_EQ(error_message(grades), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionLinesTest,
    testing::Values(
        RegionCase{"RowsInFileOrderRepeatsKept", "1 2\n0 0\n1 2", {{1, 2}, {0, 0}, {1, 2}}, ""},
        RegionCase{"BlankCommentAndCrlfLines", "# grid\r\n\r\n  \t\n 3\t4 \r\n", {{3, 4}}, ""},
        RegionCase{"OnlyCommentsGiveNoGrade", "# a\n\n#b\n", {}, ""},
        RegionCase{"PlusTaken", "+1 0\n", {{1, 0}}, ""},
        RegionCase{"MinusRefused", "-1 0\n", {},
                   "invalid region scale index \"-1\": invalid digit found in string"},
        RegionCase{"DensityNamedInItsMessage", "0 x\n", {},
                   "invalid region density index \"x\": invalid digit found in string"},
        RegionCase{"ThirdLineCountsCommentLines", "# one\n# two\n0 1 2\n", {},
                   "region line 3 needs scale and density indices"},
        RegionCase{"CommentAfterTheIndicesIsAField", "0 1 # note\n", {},
                   "region line 1 needs scale and density indices"},
        RegionCase{"OneField", "\n5\n", {}, "region line 2 needs scale and density indices"},
        RegionCase{"NotUtf8", "0 0\n\xff\n", {},
                   "invalid region file: invalid utf-8 sequence of 1 bytes from index 4"}),
    kyven::testing_support::CaseName());

}  // namespace bipersistence_input_test
