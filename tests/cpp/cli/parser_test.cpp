/*
 * Drives the table-described command line parser through small tables built here and checks what
 * comes out: typed values, exact error text, help pages and version lines. The tests build a
 * vector of words with the program name first, pass it with a table to parse, and get either
 * matches keyed by row id or an outcome with a kind, a text and an exit status. The matches are
 * then emptied by remove, the take functions or RecordFiller, each of which consumes entries. Most
 * cases are rows of parameterised suites, so a new case is normally one more row. Since messages
 * are compared whole, changing a row in a shared table also changes the expected usage and help
 * strings.
 */
#include "cli/args/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/args/extract.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::cli::args;

using kyven::testing_support::inf;
using kyven::testing_support::error_message;

// One row of every kind and multiplicity.
Table sample_table() {
  // Order matters here: the first positional row takes the first free word, the second the next,
  // and the help test expects the rows listed in this sequence.
  Table table;
  table.name = "kyven sample";
  table.about = "Sample command";
  table.after_help = "After text";
  table.version = "9.9.9 (abc, release)";
  table.rows.push_back(
      Row::positional_argument("input", "INPUT", Kind::Path).as_required().with_help("Input file"));
  table.rows.push_back(
      Row::positional_argument("other", "OTHER", Kind::Path).with_help("Second file"));
  // The default is written as text but stored typed: without --count the entry holds the 64-bit
  // number 7, and help shows "[default: 7]".
  table.rows.push_back(
      Row::option("count", "count", "N", Kind::Count).with_default("7").with_help("A count"));
  // A modulus is stored as a 32-bit number, unlike a count, which is 64-bit; expected values must
  // use the matching type.
  table.rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus).with_default("2"));
  table.rows.push_back(Row::option("start", "start", "A", Kind::Real).with_help("A start"));
  table.rows.push_back(Row::option("label", "label", "TEXT", Kind::Text));
  // A choice is stored as a zero-based position among its names: with serial, ordered, rounds,
  // adaptive, the word "adaptive" becomes Choice{3}.
  table.rows.push_back(Row::choice<Schedule>("schedule", "schedule", "SCHEDULE"));
  // A list splits each word at commas and also appends across occurrences: "3,1,2" followed by a
  // second --fence with "5" gives 3, 1, 2, 5.
  table.rows.push_back(Row::option("fence", "fence", "VERTICES", Kind::Count).as_list());
  table.rows.push_back(Row::option("protect", "protect", "VERTEX", Kind::Count).as_repeated());
  // One occurrence takes three words, one per placeholder. Values of several occurrences are
  // stored flat, so two candidates give six entries and the reader has to regroup them by three.
  table.rows.push_back(Row::group("candidate", "candidate", {"V", "COST", "STATES"}, Kind::Count));
  table.rows.push_back(Row::flag("verbose", "verbose").with_help("Say more"));
  // A hidden row parses like any other flag but is left out of the help page, which is why the
  // expected help text has no --secret line.
  table.rows.push_back(Row::flag("secret", "secret").as_hidden());
  return table;
}

// Required rows of the three forms.
Table required_table() {
  Table table;
  table.name = "kyven required";
  table.version = "1";
  table.rows.push_back(Row::positional_argument("store", "STORE", Kind::Path).as_required());
  // This row takes the free words left after STORE, so it has to come after it. The dots in
  // "<SHARDS>..." come from the repetition.
  table.rows.push_back(
      Row::positional_argument("shards", "SHARDS", Kind::Path).as_required().as_repeated());
  table.rows.push_back(Row::option("at", "at", "T", Kind::Real).as_required());
  // The one optional row. Tests give it to show that an option the user typed appears in the usage
  // line although nothing requires it.
  table.rows.push_back(Row::option("side", "side", "S", Kind::Count));
  return table;
}

// Puts the program name in front, because parse takes the first word as the name and not as an
// argument. Test cases can then list just the words a user would type after it.
std::vector<std::string> words(std::string first, std::vector<std::string> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

Parsed parse_sample(std::vector<std::string> rest) {
  auto argv = words("kyven sample", std::move(rest));
  return parse(sample_table(), argv);
}

// Text for assertion messages. The error is read only when there is no value, since an expected
// that holds a value has no error to read.
std::string outcome_text(const Parsed& parsed) {
  return parsed.has_value() ? std::string("<matches>") : parsed.error().text;
}

// The words leave out the program name. The id is the first argument of the row's builder, not the
// placeholder: "input", not "INPUT".
struct ValueCase {
  std::string name;
  std::vector<std::string> words;
  std::string id;
  // Compared with the type included: a 32-bit 2 and a 64-bit 2 are different values, so each
  // expectation spells out its integer type.
  std::vector<Value> values;
};

class ParsedValueTest : public testing::TestWithParam<ValueCase> {};

// Takes the row's entry out of the matches and compares the whole sequence, so order and count are
// checked along with the values. The two assertions stop the test before an empty result is
// dereferenced.
TEST_P(ParsedValueTest, StoresTheValuesInCommandLineOrder) {
  auto parsed = parse_sample(GetParam().words);
  ASSERT_TRUE(parsed.has_value()) << outcome_text(parsed);
  auto values = parsed->remove(GetParam().id);
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, GetParam().values);
}

// Pairs worth keeping together: a value may be detached ("--count +12", where the plus sign is
// accepted) or attached ("--count=5"); a lone "-" is an ordinary word, while "-in" needs "--"
// before it to be one; and after the three words of a --candidate the next word, "out", goes back
// to the positionals and fills OTHER.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsedValueTest,
    testing::Values(
        ValueCase{"Positional", {"in"}, "input", {Value(std::string("in"))}},
        ValueCase{"SecondPositional", {"in", "two"}, "other", {Value(std::string("two"))}},
        ValueCase{"DefaultText", {"in"}, "count", {Value(std::uint64_t{7})}},
        ValueCase{"DetachedValue", {"in", "--count", "+12"}, "count", {Value(std::uint64_t{12})}},
        ValueCase{"AttachedValue", {"in", "--count=5"}, "count", {Value(std::uint64_t{5})}},
        ValueCase{"OptionBeforePositional", {"--count", "3", "in"}, "input",
                  {Value(std::string("in"))}},
        ValueCase{"ModulusDefault", {"in"}, "modulus", {Value(std::uint32_t{2})}},
        ValueCase{"ModulusZero", {"in", "--modulus", "0"}, "modulus", {Value(std::uint32_t{0})}},
        ValueCase{"ModulusTop", {"in", "--modulus=+4294967295"}, "modulus",
                  {Value(std::uint32_t{4294967295U})}},
        ValueCase{"NegativeAttached", {"in", "--start=-1.5"}, "start", {Value(-1.5)}},
        ValueCase{"Exponent", {"in", "--start", "1e3"}, "start", {Value(1000.0)}},
        ValueCase{"Infinity", {"in", "--start", "INF"}, "start", {Value(inf)}},
        ValueCase{"EmptyText", {"in", "--label="}, "label", {Value(std::string())}},
        ValueCase{"Choice", {"in", "--schedule", "adaptive"}, "schedule", {Value(Choice{3})}},
        ValueCase{"ListKeepsOrder", {"in", "--fence", "3,1,2", "--fence", "5"}, "fence",
                  {Value(std::uint64_t{3}), Value(std::uint64_t{1}), Value(std::uint64_t{2}),
                   Value(std::uint64_t{5})}},
        ValueCase{"Repeated", {"in", "--protect", "4", "--protect=1"}, "protect",
                  {Value(std::uint64_t{4}), Value(std::uint64_t{1})}},
        ValueCase{"Groups",
                  {"in", "--candidate", "1", "2", "3", "--candidate=4", "5", "6"},
                  "candidate",
                  {Value(std::uint64_t{1}), Value(std::uint64_t{2}), Value(std::uint64_t{3}),
                   Value(std::uint64_t{4}), Value(std::uint64_t{5}), Value(std::uint64_t{6})}},
        ValueCase{"FourthWordIsPositional", {"in", "--candidate", "1", "2", "3", "out"}, "other",
                  {Value(std::string("out"))}},
        ValueCase{"FlagGiven", {"in", "--verbose"}, "verbose", {Value(true)}},
        ValueCase{"FlagAbsent", {"in"}, "verbose", {Value(false)}},
        ValueCase{"HiddenFlagParses", {"in", "--secret"}, "secret", {Value(true)}},
        ValueCase{"DashAfterSeparator", {"--", "-in"}, "input", {Value(std::string("-in"))}},
        ValueCase{"LoneDashIsPositional", {"-"}, "input", {Value(std::string("-"))}}),
    kyven::testing_support::CaseName());

// Absence has three forms. A flag not given is stored as false, a row with a default stores that
// default, and the rows asked for here have no entry at all. That holds for the list row too: it
// gives no entry, not an empty list.
TEST(ParsedValueTest, AbsentRowWithoutDefaultHasNoEntry) {
  auto parsed = parse_sample({"in"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->remove("start").has_value());
  EXPECT_FALSE(parsed->remove("fence").has_value());
  EXPECT_FALSE(parsed->remove("other").has_value());
}

// Kept out of the value cases because NaN never equals itself, so comparing with an expected NaN
// would fail even on a correct parse. The parser lets it through; refusing it is left to whoever
// uses the number.
TEST(ParsedValueTest, NotANumberPassesTheTable) {
  auto parsed = parse_sample({"in", "--start", "nan"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(std::isnan(std::get<double>(parsed->remove("start")->front())));
}

// Closing lines of the error messages. It is a string_view, so the cases wrap it in std::string
// before joining it with +.
constexpr std::string_view more = "\n\nFor more information, try '--help'.\n";
// The general usage line, shown when the words themselves are at fault, such as an unknown or
// repeated argument. Errors about a bad value leave it out, and errors about missing arguments
// print a more specific line instead.
const std::string usage = "\n\nUsage: kyven sample [OPTIONS] <INPUT> [OTHER]";

// The text is the full message, from "error:" to the final line break, so a lost blank line fails
// the test as well.
struct ErrorCase {
  std::string name;
  std::vector<std::string> words;
  std::string text;
};

class UsageErrorTest : public testing::TestWithParam<ErrorCase> {};

// A usage error differs from a help or version request in its kind and in its exit status, 2
// instead of 0, so both are checked before the text.
TEST_P(UsageErrorTest, ExactMessage) {
  auto parsed = parse_sample(GetParam().words);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, ParseOutcome::Kind::Error);
  EXPECT_EQ(parsed.error().status(), 2);
  EXPECT_EQ(parsed.error().text, GetParam().text);
}

// The limits are hit one step outside. 18446744073709551616 is 2^64, one above the largest count.
// For the modulus, -1 and 4294967296 are readable numbers outside the range, so the message names
// the range, but -9223372036854775809 is one below the smallest signed 64-bit number and is
// refused as too small before any range is mentioned. A detached "-1" is not taken as a value at
// all, hence "none was supplied"; the attached form gets it to the number check. An empty list
// word counts as one empty piece, not as an empty list.
INSTANTIATE_TEST_SUITE_P(
    Numbers, UsageErrorTest,
    testing::Values(
        ErrorCase{"BadDigit", {"in", "--count", "x"},
                  "error: invalid value 'x' for '--count <N>': invalid digit found in string" +
                      std::string(more)},
        ErrorCase{"NotWhole", {"in", "--count", "12.0"},
                  "error: invalid value '12.0' for '--count <N>': invalid digit found in string" +
                      std::string(more)},
        ErrorCase{"EmptyCount", {"in", "--count="},
                  "error: invalid value '' for '--count <N>': cannot parse integer from empty "
                  "string" + std::string(more)},
        ErrorCase{"TooLarge", {"in", "--count", "18446744073709551616"},
                  "error: invalid value '18446744073709551616' for '--count <N>': number too "
                  "large to fit in target type" + std::string(more)},
        ErrorCase{"DetachedNegative", {"in", "--count", "-1"},
                  "error: a value is required for '--count <N>' but none was supplied" +
                      std::string(more)},
        ErrorCase{"ValueAtTheEnd", {"in", "--start"},
                  "error: a value is required for '--start <A>' but none was supplied" +
                      std::string(more)},
        ErrorCase{"DetachedNegativeFloat", {"in", "--start", "-1.5"},
                  "error: a value is required for '--start <A>' but none was supplied" +
                      std::string(more)},
        ErrorCase{"EmptyFloat", {"in", "--start="},
                  "error: invalid value '' for '--start <A>': cannot parse float from empty "
                  "string" + std::string(more)},
        ErrorCase{"BadFloat", {"in", "--start", "1.2.3"},
                  "error: invalid value '1.2.3' for '--start <A>': invalid float literal" +
                      std::string(more)},
        ErrorCase{"ModulusBelowRange", {"in", "--modulus=-1"},
                  "error: invalid value '-1' for '--modulus <P>': -1 is not in 0..=4294967295" +
                      std::string(more)},
        ErrorCase{"ModulusAboveRange", {"in", "--modulus", "4294967296"},
                  "error: invalid value '4294967296' for '--modulus <P>': 4294967296 is not in "
                  "0..=4294967295" + std::string(more)},
        ErrorCase{"ModulusTooSmall", {"in", "--modulus=-9223372036854775809"},
                  "error: invalid value '-9223372036854775809' for '--modulus <P>': number too "
                  "small to fit in target type" + std::string(more)},
        ErrorCase{"EmptyListPiece", {"in", "--fence", "1,,2"},
                  "error: invalid value '' for '--fence <VERTICES>': cannot parse integer from "
                  "empty string" + std::string(more)},
        ErrorCase{"EmptyList", {"in", "--fence="},
                  "error: invalid value '' for '--fence <VERTICES>': cannot parse integer from "
                  "empty string" + std::string(more)}),
    kyven::testing_support::CaseName());

// Names must match exactly, case included, and the list of possible values is part of the message.
// The tip appears only when a name is close enough: "Serial" gets one, "fast" does not. An empty
// choice is reported as a missing value, whereas an empty count is reported as an invalid one.
INSTANTIATE_TEST_SUITE_P(
    Choices, UsageErrorTest,
    testing::Values(
        ErrorCase{"CaseMatters", {"in", "--schedule", "Serial"},
                  "error: invalid value 'Serial' for '--schedule <SCHEDULE>'\n"
                  "  [possible values: serial, ordered, rounds, adaptive]\n\n"
                  "  tip: a similar value exists: 'serial'" + std::string(more)},
        ErrorCase{"NothingSimilar", {"in", "--schedule", "fast"},
                  "error: invalid value 'fast' for '--schedule <SCHEDULE>'\n"
                  "  [possible values: serial, ordered, rounds, adaptive]" + std::string(more)},
        ErrorCase{"EmptyChoice", {"in", "--schedule="},
                  "error: a value is required for '--schedule <SCHEDULE>' but none was supplied\n"
                  "  [possible values: serial, ordered, rounds, adaptive]" + std::string(more)},
        ErrorCase{"NotUtf8", {"in", "--schedule", "seri\xFF"},
                  "error: invalid value 'seri\xEF\xBF\xBD' for '--schedule <SCHEDULE>'\n"
                  "  [possible values: serial, ordered, rounds, adaptive]\n\n"
                  "  tip: a similar value exists: 'serial'" + std::string(more)}),
    kyven::testing_support::CaseName());

// Words arrive as the operating system's bytes: a value that must be text and
// is not is an invalid value, and a word shown in a message never brings a
// line break or an escape sequence with it.
INSTANTIATE_TEST_SUITE_P(
    Words, UsageErrorTest,
    testing::Values(
        ErrorCase{"TextNotUtf8", {"in", "--label", "ab\xFF"},
                  "error: invalid value 'ab\xEF\xBF\xBD' for '--label <TEXT>': invalid utf-8 "
                  "sequence of 1 bytes from index 2" + std::string(more)},
        ErrorCase{"CountNotUtf8", {"in", "--count=\xFF"},
                  "error: invalid value '\xEF\xBF\xBD' for '--count <N>': invalid digit found "
                  "in string" + std::string(more)},
        ErrorCase{"RealWithNewline", {"in", "--start", "1\n2"},
                  "error: invalid value '1\\n2' for '--start <A>': invalid float literal" +
                      std::string(more)},
        ErrorCase{"ChoiceWithEscapeSequence", {"in", "--schedule", "\x1B[2J"},
                  "error: invalid value '\\u{1b}[2J' for '--schedule <SCHEDULE>'\n"
                  "  [possible values: serial, ordered, rounds, adaptive]" + std::string(more)},
        ErrorCase{"ExtraPositionalWithNewline", {"in", "two", "thr\nee"},
                  "error: unexpected argument 'thr\\nee' found" + usage + std::string(more)},
        ErrorCase{"FlagValueWithNul", {"in", std::string("--verbose=a\0b", 13)},
                  "error: unexpected value 'a\\0b' for '--verbose' found; no more were expected" +
                      usage + std::string(more)}),
    kyven::testing_support::CaseName());

// These errors concern which arguments were given, not what a value holds, so they carry a usage
// line. A group ends early at the next option, so "--candidate 1 --verbose" counts one value, and
// the message switches from "were" to "was". The tip for "--cuont=3" names "--count" although the
// message quotes the whole word; with nothing similar, as for "--foo", the tip shows how to pass
// the word as a value. When INPUT is missing, the usage line lists the options given plus what is
// required, in place of [OPTIONS].
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrorTest,
    testing::Values(
        ErrorCase{"SingleValuedTwice", {"in", "--count", "1", "--count", "2"},
                  "error: the argument '--count <N>' cannot be used multiple times" + usage +
                      std::string(more)},
        ErrorCase{"FlagTwice", {"in", "--verbose", "--verbose"},
                  "error: the argument '--verbose' cannot be used multiple times" + usage +
                      std::string(more)},
        ErrorCase{"FlagWithValue", {"in", "--verbose=yes"},
                  "error: unexpected value 'yes' for '--verbose' found; no more were expected" +
                      usage + std::string(more)},
        ErrorCase{"ShortGroup", {"in", "--candidate", "1", "2"},
                  "error: 3 values required for '--candidate <V> <COST> <STATES>' but 2 were "
                  "provided" + usage + std::string(more)},
        ErrorCase{"GroupCutByOption", {"in", "--candidate", "1", "--verbose"},
                  "error: 3 values required for '--candidate <V> <COST> <STATES>' but 1 was "
                  "provided" + usage + std::string(more)},
        ErrorCase{"UnknownOption", {"in", "--foo"},
                  "error: unexpected argument '--foo' found\n\n"
                  "  tip: to pass '--foo' as a value, use '-- --foo'" + usage + std::string(more)},
        ErrorCase{"Misspelt", {"in", "--cuont=3"},
                  "error: unexpected argument '--cuont=3' found\n\n"
                  "  tip: a similar argument exists: '--count'" + usage + std::string(more)},
        ErrorCase{"NoAbbreviation", {"in", "--verb"},
                  "error: unexpected argument '--verb' found\n\n"
                  "  tip: a similar argument exists: '--verbose'" + usage + std::string(more)},
        ErrorCase{"UnknownShort", {"in", "-x"},
                  "error: unexpected argument '-x' found\n\n"
                  "  tip: to pass '-x' as a value, use '-- -x'" + usage + std::string(more)},
        ErrorCase{"ExtraPositional", {"in", "two", "three"},
                  "error: unexpected argument 'three' found" + usage + std::string(more)},
        ErrorCase{"MissingInput", {},
                  "error: the following required arguments were not provided:\n  <INPUT>\n\n"
                  "Usage: kyven sample <INPUT>" + std::string(more)},
        ErrorCase{"MissingInputAfterOptions", {"--count", "3", "--verbose"},
                  "error: the following required arguments were not provided:\n  <INPUT>\n\n"
                  "Usage: kyven sample --count <N> --verbose <INPUT>" + std::string(more)}),
    kyven::testing_support::CaseName());

// Missing rows are gathered into one message, in table order: STORE, SHARDS, --at. The usage line
// orders them differently, options before positionals, and includes --side because it was given.
TEST(RequiredTest, AllMissingRowsReportedTogether) {
  std::vector<std::string> argv{"kyven required", "--side", "1"};
  auto parsed = parse(required_table(), argv);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text,
            "error: the following required arguments were not provided:\n  <STORE>\n"
            "  <SHARDS>...\n  --at <T>\n\n"
            "Usage: kyven required --at <T> --side <S> <STORE> <SHARDS>...\n\n"
            "For more information, try '--help'.\n");
}

// Rows that require others: --dim needs --at, --out needs both.
Table requiring_table() {
  Table table;
  table.name = "kyven requiring";
  table.version = "1";
  // Not required by itself: an empty command line passes. It becomes necessary once --dim or --out
  // is present.
  table.rows.push_back(Row::option("at", "at", "T", Kind::Real));
  table.rows.push_back(Row::option("dim", "dim", "D", Kind::Count).requiring("at"));
  // Calls to requiring add up, so --out alone reports both --at and --dim.
  table.rows.push_back(
      Row::option("out", "out", "FILE", Kind::Path).requiring("at").requiring("dim"));
  return table;
}

// The words again leave out the program name, which the test adds.
struct RequiringCase {
  std::string name;
  std::vector<std::string> words;
  // The rows named missing, in table order; none for a parse that passes.
  std::string missing;
  // What follows the program name in the usage line. It lists the options that were given, not the
  // missing ones: "--at 1 --out f" shows "--at <T> --out <FILE>" while --dim is named above it.
  // This differs from rows marked as_required, which appear in the usage line even when missing.
  std::string usage;
};

class RequiringTest : public testing::TestWithParam<RequiringCase> {};

TEST_P(RequiringTest, EveryRequiredRowThatIsMissingIsNamed) {
  const auto& c = GetParam();
  auto argv = words("kyven requiring", c.words);
  auto parsed = parse(requiring_table(), argv);
  // An empty missing list marks a case that must parse, so the error text is not examined.
  if (c.missing.empty()) {
    EXPECT_TRUE(parsed.has_value()) << outcome_text(parsed);
    return;
  }
  ASSERT_FALSE(parsed.has_value());
  // Each missing row ends with its own line break, and the one before "Usage" then makes the blank
  // line between the two parts.
  EXPECT_EQ(parsed.error().text, "error: the following required arguments were not provided:\n" +
                                     c.missing + "\nUsage: kyven requiring " + c.usage +
                                     "\n\nFor more information, try '--help'.\n");
}

// AllGiven puts --out before the rows it requires, so requirements have to be checked after the
// whole command line is read, not as each option is met.
INSTANTIATE_TEST_SUITE_P(
    Requiring, RequiringTest,
    testing::Values(
        RequiringCase{"OutAlone", {"--out", "f"}, "  --at <T>\n  --dim <D>\n",
                      "--out <FILE>"},
        RequiringCase{"OutWithoutDim", {"--at", "1", "--out", "f"}, "  --dim <D>\n",
                      "--at <T> --out <FILE>"},
        RequiringCase{"DimWithoutAt", {"--dim", "1"}, "  --at <T>\n", "--dim <D>"},
        RequiringCase{"AllGiven", {"--out", "f", "--dim", "1", "--at", "1"}, "", ""},
        RequiringCase{"NoneGiven", {}, "", ""}),
    kyven::testing_support::CaseName());

// An option between free words does not end the repeated positional: "store" fills STORE, and a, b
// and c are collected around --at. The negative number is attached with "=" because a detached
// "-2.5" would be read as an option.
TEST(RequiredTest, RepeatedPositionalTakesTheRest) {
  std::vector<std::string> argv{"kyven required", "store", "a", "--at=-2.5", "b", "c"};
  auto parsed = parse(required_table(), argv);
  ASSERT_TRUE(parsed.has_value()) << outcome_text(parsed);
  EXPECT_EQ(take_all<std::string>(*parsed, "shards").value(),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(take_one<double>(*parsed, "at").value(), -2.5);
}

// An empty word still takes its place. It lands in STORE and is reported there; if it were
// skipped, "a" would become the store and the message would wrongly complain about SHARDS.
TEST(RequiredTest, EmptyPathIsAMissingValue) {
  std::vector<std::string> argv{"kyven required", "", "a", "--at", "1"};
  auto parsed = parse(required_table(), argv);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text,
            "error: a value is required for '<STORE>' but none was supplied\n\n"
            "For more information, try '--help'.\n");
}

// None of these word lists satisfies the required rows, so a request that failed to stop the parse
// would show up as an error.
struct RequestCase {
  std::string name;
  std::vector<std::string> words;
  ParseOutcome::Kind kind;
};

class RequestTest : public testing::TestWithParam<RequestCase> {};

// Help and version win over missing required arguments and over anything
// after them, and go to standard output with status 0.
TEST_P(RequestTest, HonouredWhateverElseIsMissing) {
  auto argv = words("kyven required", GetParam().words);
  auto parsed = parse(required_table(), argv);
  // A request comes back on the error side of the result although nothing went wrong. Callers have
  // to look at the kind or the status before treating it as a failure.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, GetParam().kind);
  EXPECT_EQ(parsed.error().status(), 0);
  EXPECT_TRUE(parsed.error().is_request());
  if (GetParam().kind == ParseOutcome::Kind::Version) {
    // The version line is the table's name, a space, its version and a line break: "kyven
    // required" and "1".
    EXPECT_EQ(parsed.error().text, "kyven required 1\n");
  } else {
    // Compared with help_text for the same table and words, so this checks the routing; the page
    // layout is pinned down by the help tests.
    EXPECT_EQ(parsed.error().text, help_text(required_table(), argv));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTest,
    testing::Values(
        RequestCase{"LongHelp", {"--help"}, ParseOutcome::Kind::Help},
        RequestCase{"ShortHelp", {"-h"}, ParseOutcome::Kind::Help},
        RequestCase{
            "HelpBeforeUnknownOption", {"store", "-h", "--bogus"}, ParseOutcome::Kind::Help},
        RequestCase{"LongVersion", {"--version"}, ParseOutcome::Kind::Version},
        RequestCase{"VersionBeforeBadValue", {"-V", "--side", "x"}, ParseOutcome::Kind::Version}),
    kyven::testing_support::CaseName());

// Words are handled from left to right and the first decisive one wins. With "--bogus" first the
// result is an error; in the request cases "-h" comes before "--bogus" and help is shown.
TEST(RequestTest, ErrorBeforeTheRequestWins) {
  auto parsed = parse_sample({"--bogus", "--help"});
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, ParseOutcome::Kind::Error);
}

// The descriptions share one column, two spaces past the longest entry, here "--candidate <V>
// <COST> <STATES>". A longer placeholder in the sample table would therefore shift every option
// line. Rows without a short form are indented to line up with "-h, --help", and a row with
// nothing to say, such as --label, has no trailing spaces.
TEST(HelpTest, AlignedLayoutOfAShortTable) {
  std::vector<std::string> argv{"kyven sample"};
  EXPECT_EQ(help_text(sample_table(), argv),
            "Sample command\n"
            "\n"
            "Usage: kyven sample [OPTIONS] <INPUT> [OTHER]\n"
            "\n"
            "Arguments:\n"
            "  <INPUT>  Input file\n"
            "  [OTHER]  Second file\n"
            "\n"
            "Options:\n"
            "      --count <N>                      A count [default: 7]\n"
            "      --modulus <P>                    [default: 2]\n"
            "      --start <A>                      A start\n"
            "      --label <TEXT>\n"
            "      --schedule <SCHEDULE>            [possible values: serial, ordered, rounds, "
            "adaptive]\n"
            "      --fence <VERTICES>\n"
            "      --protect <VERTEX>\n"
            "      --candidate <V> <COST> <STATES>\n"
            "      --verbose                        Say more\n"
            "  -h, --help                           Print help\n"
            "  -V, --version                        Print version\n"
            "\n"
            "After text\n");
}

// One description too long for the aligned form changes the layout of the whole list: even the
// short texts of -h and -V move below their options, indented by ten spaces, with blank lines
// between entries. The table has no about text and no positionals, so the page starts at "Usage"
// and has no "Arguments" part.
TEST(HelpTest, LongHelpGoesUnderItsArgument) {
  Table table;
  table.name = "kyven long";
  table.version = "1";
  table.rows.push_back(Row::option("dim", "dim", "D", Kind::Count)
                           .with_default("1")
                           .with_help(std::string(120, 'x')));
  // The shown name is the last part of this path, "kyven-long", and not the table's own "kyven
  // long".
  std::vector<std::string> argv{"/usr/local/bin/kyven-long"};
  EXPECT_EQ(help_text(table, argv),
            "Usage: kyven-long [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --dim <D>\n"
            "          " + std::string(120, 'x') + "\n"
            "          [default: 1]\n"
            "\n"
            "  -h, --help\n"
            "          Print help\n"
            "\n"
            "  -V, --version\n"
            "          Print version\n");
}

TEST(ProgramNameTest, UsageShowsTheLastPathComponent) {
  // The table takes two free words, so "y" is one too many and forces an error that carries the
  // usage line.
  std::vector<std::string> argv{"/opt/tools/mykyven", "in", "x", "y"};
  auto parsed = parse(sample_table(), argv);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().text.find("\n\nUsage: mykyven [OPTIONS] <INPUT> [OTHER]\n"),
            std::string::npos);
  // With no words at all, not even a program name, the table's own name is shown. INPUT is then
  // missing too, which is why the usage line here is the shorter form.
  std::vector<std::string> empty;
  EXPECT_NE(error_message(parse(sample_table(), empty)).find("Usage: kyven sample <INPUT>"),
            std::string::npos);
  // The program name is outside input as well: its line break is shown as "\n" in two characters
  // and the byte that is not UTF-8 as the replacement character.
  std::vector<std::string> odd{"/opt/my\nkyven\xFF", "in", "x", "y"};
  EXPECT_NE(error_message(parse(sample_table(), odd)).find(
                "\n\nUsage: my\\nkyven\xEF\xBF\xBD [OPTIONS] <INPUT> [OTHER]\n"),
            std::string::npos);
}

// Covers the three ways to read a row: take_one needs a value, take_optional turns absence into
// nullopt, and take_all turns absence into an empty vector, as for --protect.
TEST(ExtractTest, TypedFieldsAndTheirErrors) {
  auto parsed = parse_sample({"in", "--schedule", "rounds", "--fence", "4,5"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(take_one<Schedule>(*parsed, "schedule").value(), Schedule::Rounds);
  EXPECT_EQ(take_optional<double>(*parsed, "start").value(), std::nullopt);
  EXPECT_EQ(take_all<std::uint64_t>(*parsed, "fence").value(),
            (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(take_all<std::uint64_t>(*parsed, "protect").value(), std::vector<std::uint64_t>{});
  // A value is taken out once.
  EXPECT_EQ(error_message(take_one<Schedule>(*parsed, "schedule")),
            "the following required argument was not provided: schedule");
  // The entry exists through its default, the number 7, so asking for a string reports a wrong
  // type, not a missing argument.
  EXPECT_EQ(error_message(take_one<std::string>(*parsed, "count")),
            "the argument 'count' holds a value of another type");
}

// No row has the id "engine", so the second call fails. The chain still runs to its end, but later
// calls leave their targets alone, and status reports the first failure.
TEST(ExtractTest, FillerStopsAtTheFirstFailingField) {
  auto parsed = parse_sample({"in"});
  ASSERT_TRUE(parsed.has_value());
  std::string input;
  std::uint64_t engine = 0;
  // Starts at a value other than the table's default of 7, so a filler that went on after the
  // failure would be noticed.
  std::uint64_t count = 0;
  RecordFiller filler(*parsed);
  filler.one(input, "input").one(engine, "engine").one(count, "count");
  EXPECT_EQ(input, "in");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(error_message(filler.status()),
            "the following required argument was not provided: engine");
}

// Errors found while extracting, after parsing has succeeded, are turned into the same shape as
// parse errors: "error: " in front, then the general usage line and the closing hint, with status
// 2.
TEST(ExtractTest, RenderedAgainstTheTable) {
  std::vector<std::string> argv{"kyven sample", "in"};
  auto outcome = usage_error(sample_table(), argv,
                             "the following required argument was not provided: engine");
  EXPECT_EQ(outcome.status(), 2);
  EXPECT_EQ(outcome.text,
            "error: the following required argument was not provided: engine" + usage +
                std::string(more));
}

// The score is the mean of three ratios: matches over the first length, matches over the second,
// and matches in order over matches. For "martha" and "marhta" six letters match and one pair is
// swapped: (6/6 + 6/6 + 5/6) / 3 = 0.944444. For "dixon" and "dicksonx" d, i, o and n match, but
// the x are too far apart: (4/5 + 4/8 + 4/4) / 3 = 0.766667. "Serial" loses one letter to case:
// (5/6 + 5/6 + 1) / 3 = 0.888889.
TEST(SimilarityTest, JaroValues) {
  EXPECT_NEAR(jaro("martha", "marhta"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro("dixon", "dicksonx"), 0.766667, 1e-6);
  EXPECT_NEAR(jaro("Serial", "serial"), 0.888889, 1e-6);
  // Empty words would divide by zero, so their scores are fixed: two empty words are equal, and
  // one against a non-empty word shares nothing.
  EXPECT_EQ(jaro("", ""), 1.0);
  EXPECT_EQ(jaro("a", ""), 0.0);
  EXPECT_EQ(jaro("abc", "xyz"), 0.0);
}

// Nothing is suggested when even the best score is low: "csv" shares one letter with "sparse",
// (1/3 + 1/6 + 1) / 3 = 0.5, and gets no answer. "Dense" against "dense" scores (4/5 + 4/5 + 1) /
// 3 = 0.866667 and does.
TEST(SimilarityTest, MostSimilarAboveTheThreshold) {
  constexpr std::array<std::string_view, 3> formats{"point-cloud", "lower-distance", "sparse"};
  EXPECT_EQ(similar("csv", formats), std::nullopt);
  EXPECT_EQ(similar("spares", formats), "sparse");
  constexpr std::array<std::string_view, 3> engines{"auto", "dense", "sparse"};
  EXPECT_EQ(similar("Dense", engines), "dense");
  constexpr std::array<std::string_view, 2> twins{"ab", "ab"};
  EXPECT_EQ(similar("ab", twins)->data(), twins[0].data());
}

}  // namespace
