/*
 * Drives the two coverage commands from words to written bytes and holds them against the library
 * called directly. The early tests call the candidate parser and the option table on their own;
 * the later ones send full command lines through run_captured and look at status, both output
 * streams and the output file. Failure cases put an earlier output in place first, so that its
 * survival can be checked. Success cases build the same problem by hand and expect identical
 * bytes, which means the shared word lists, input files and hand-built instances have to be
 * changed together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/args/coverage.hpp"
#include "cli/capture_sink.hpp"
#include "cli/coverage.hpp"
#include "cli/dispatch.hpp"
#include "coverage/geometry/artifact/model.hpp"
#include "coverage/synthesis/model.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"

// `kyven cover` and `kyven cover-affine`: the candidates as written, the
// refusals in the order a run meets them, a failed run that leaves OUTPUT as
// it was, and a written artifact that is the library's bytes for the same
// problem, with its summary.
namespace coverage_command_cases {
namespace {

using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;
using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::geometry::CoverageGeometry;
using kyven::coverage::geometry::GeometryBoundCoverageArtifact;
using kyven::coverage::geometry::GeometryLimits;
using kyven::coverage::synthesis::CoverageSynthesisArtifact;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;
using Bytes = std::vector<std::uint8_t>;

// A square of side 2 around sensor 4 at its centre: within radius 2 the
// sides and the spokes, not the diagonals. With 4 on, the four spoke
// triangles fill the square.
constexpr std::string_view square =
    "0 1 2\n1 2 2\n2 3 2\n0 3 2\n0 4 1.4142135623730951\n1 4 1.4142135623730951\n"
    "2 4 1.4142135623730951\n3 4 1.4142135623730951\n0 2 2.8284271247461903\n"
    "1 3 2.8284271247461903\n";
// Row k is the position of sensor k: the four corners in fence order, then the centre.
constexpr std::string_view square_points = "0 0\n2 0\n2 2\n0 2\n1 1\n";
constexpr std::string_view note =
    "physical coverage requires the declared planar domain, sensor placement, fence, and "
    "communication assumptions\n";

// ---- candidates ------------------------------------------------------

struct CandidateCase {
  // A case expects either actions or a refusal; with both empty, as in the first case, the parse
  // must succeed and return an empty list.
  const char* name;
  std::vector<std::string> values;
  std::vector<CoverageAction> actions;  // empty with a refusal
  std::string refusal;
};

class ParseCandidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(ParseCandidates, AsWrittenThenSortedBySensor) {
  const CandidateCase& c = GetParam();
  // Filled in directly rather than through create, so nothing validates it. For these cases the
  // number of states is what counts: with three of them, "all" becomes 0, 1, 2.
  CoverageSpecification three_states{*CoverageFence::create({0, 1, 2}), {}, {}, std::nullopt, 9,
                                     1, 1, 0, 2};
  three_states.states.resize(3);
  auto parsed = kyven::cli::coverage::parse_coverage_actions(c.values, three_states);
  if (!c.refusal.empty()) {
    // A refused parse has no actions to compare, so the case ends here, before the result is
    // dereferenced.
    EXPECT_EQ(error_message(parsed), c.refusal);
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  EXPECT_EQ(*parsed, c.actions);
}

// In the sorted case "2,0,2" loses its repeat and becomes 0, 2, "+3" is read as 3, and sensor 3
// comes out ahead of 7 although it was given second. State 9 passes with three states present,
// because range checks are left to the library. The vertex 18446744073709551616 is 2^64, one more
// than 64 bits can hold. An empty piece between or after commas is reported as an empty state,
// which explains the two spaces in those messages.
INSTANTIATE_TEST_SUITE_P(
    Coverage, ParseCandidates,
    testing::Values(
        CandidateCase{"none", {}, {}, ""},
        CandidateCase{"all_and_a_list_sorted_by_sensor",
                      {"7", "10", "2,0,2", "+3", "5", "all"},
                      {{3, 5, {0, 1, 2}}, {7, 10, {0, 2}}},
                      ""},
        CandidateCase{"zero_costs_and_far_states_left_to_the_library",
                      {"3", "0", "9"},
                      {{3, 0, {9}}},
                      ""},
        CandidateCase{"not_a_triple", {"3", "5"}, {}, "--candidate requires V COST STATES"},
        CandidateCase{"negative_vertex", {"-1", "5", "all"}, {}, "candidate vertex -1 is not an integer"},
        CandidateCase{"vertex_beyond_64_bits", {"18446744073709551616", "5", "all"}, {},
                      "candidate vertex 18446744073709551616 is not an integer"},
        CandidateCase{"cost_word", {"3", "x", "all"}, {}, "candidate cost x is not an integer"},
        CandidateCase{"capital_all", {"3", "1", "All"}, {}, "candidate state All is not an integer"},
        CandidateCase{"empty_states", {"3", "1", ""}, {}, "candidate state  is not an integer"},
        CandidateCase{"doubled_comma", {"3", "1", "0,,1"}, {}, "candidate state  is not an integer"},
        CandidateCase{"trailing_comma", {"3", "1", "0,"}, {}, "candidate state  is not an integer"},
        // The first bad triple decides, before any repeat is looked for.
        CandidateCase{"first_fault_wins",
                      {"7", "1", "all", "7", "1", "all", "x", "1", "all"},
                      {},
                      "candidate vertex x is not an integer"},
        CandidateCase{"repeated_sensor",
                      {"7", "1", "0", "3", "2", "all", "7", "9", "1"},
                      {},
                      "--candidate repeats a sensor vertex"}),
    CaseName{});

// Beyond the action cap the library refuses the number of candidates; a
// repeat is still reported first, and "all" is not written out for each.
TEST(CoverageCandidates, RepeatsBeforeTheCapAndNoListsBeyondIt) {
  CoverageSpecification many_states{*CoverageFence::create({0, 1, 2}), {}, {}, std::nullopt, 9,
                                    1, 1, 0, 2};
  many_states.states.resize(4096);
  std::vector<std::string> values;
  // The bound is inclusive, so this makes 65537 triples, for sensors 10 to 65546. Written out for
  // each of them, "all" over 4096 states would come to more than 268 million labels.
  for (std::uint64_t v = 0; v <= 65536; ++v) {
    values.insert(values.end(), {std::to_string(v + 10), "1", "all"});
  }
  auto over = kyven::cli::coverage::parse_coverage_actions(values, many_states);
  ASSERT_TRUE(over.has_value());
  // The empty list shows that "all" was left unexpanded. The parse still succeeds, because
  // refusing the count is not its job.
  EXPECT_TRUE(over->front().states.empty());
  // Sensor 10 was the first one added, so this repeats it while the list is already over the cap;
  // the repeat must win.
  values.insert(values.end(), {"10", "1", "all"});
  EXPECT_EQ(error_message(kyven::cli::coverage::parse_coverage_actions(values, many_states)),
            "--candidate repeats a sensor vertex");
}

// ---- the tables ------------------------------------------------------

TEST(CoverageTables, ListsJoinTriplesStayTextAndDefaultsFill) {
  // The command name is a single first word, as the table expects it. Fence labels from the two
  // --fence options end up in one list, 3, 1, 2, 5, in the order given and unsorted. Each
  // --candidate takes three words, and "0,1" stays one piece of text for parse_coverage_actions to
  // split later.
  const std::vector<std::string> argv{
      "kyven cover", "out",         "--state",      "a",         "--state", "b", "--vertices",
      "+12",         "--broadcast-radius", "1e0", "--sensing-radius", "1", "--fence", "3,1,2",
      "--fence",     "5",           "--candidate",  "4",         "10",      "0,1", "--candidate",
      "2",           "5",           "all",          "--max-activations", "1"};
  auto cli = kyven::cli::args::parse_coverage(argv);
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->states, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cli->vertices, 12u);
  EXPECT_EQ(cli->fence, (std::vector<std::uint64_t>{3, 1, 2, 5}));
  EXPECT_EQ(cli->candidates, (std::vector<std::string>{"4", "10", "0,1", "2", "5", "all"}));
  // From here on the options were left out of the command line, so these lines pin the defaults.
  // The byte limit 1073741824 is 2^30, the same value the geometry test below passes to encode as
  // 1 << 30.
  EXPECT_TRUE(cli->coordinates.empty() && cli->base.empty() && cli->failable.empty());
  EXPECT_EQ(cli->failure_budget, 0u);
  EXPECT_EQ(cli->modulus, 2u);
  EXPECT_EQ(cli->oracle_limit, 2000000u);
  EXPECT_EQ(cli->node_limit, 2000000u);
  EXPECT_EQ(cli->threads, 1u);
  EXPECT_EQ(cli->max_artifact_bytes, 1073741824u);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> words;
  int status;
  // What standard output (status 0) or standard error begins with.
  std::string start;
};

class CoverageUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CoverageUsage, IsRefusedOrAnsweredBeforeAnyFile) {
  // The program name goes first, and the words of the case follow it.
  Arguments arguments{"kyven"};
  arguments.insert(arguments.end(), GetParam().words.begin(), GetParam().words.end());
  const RunResult result = run_captured(arguments);
  EXPECT_EQ(result.status, GetParam().status);
  // Help and version text goes to standard output with status 0, usage errors to standard error
  // with status 2. The other stream has to stay empty in both cases. Failures met later, while a
  // run is under way, end with status 1 and a "kyven: " prefix instead; CoverageFailures covers
  // those.
  const std::string& text = GetParam().status == 0 ? result.out : result.err;
  EXPECT_TRUE(text.starts_with(GetParam().start)) << text;
  EXPECT_TRUE((GetParam().status == 0 ? result.err : result.out).empty());
}

// Supplies the options a run requires, so that a case built on it with plus is refused for the
// word it adds and not for something left out. The files named here need not exist, since parsing
// ends the run first.
const std::vector<std::string> cover_words{"cover", "o", "--state", "s", "--vertices", "5",
                                           "--broadcast-radius", "1", "--sensing-radius", "1",
                                           "--fence", "0,1,2", "--max-activations", "1"};
const std::vector<std::string> affine_words{"cover-affine", "t", "o", "--vertices", "5",
                                            "--start", "0", "--end", "1", "--broadcast-radius",
                                            "1", "--sensing-radius", "1", "--fence", "0,1,2",
                                            "--max-activations", "1"};

// Both lists are taken by value, so the shared word lists stay unchanged from one case to the
// next.
std::vector<std::string> plus(std::vector<std::string> words, std::vector<std::string> more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The modulus 4294967296 is 2^32, one beyond 32 bits. A second --vertices is refused, whereas
// --state and --fence may be repeated. "1,,2" fails because of the empty label in the middle. "-1"
// as a separate word after --start is refused as usage, before any trajectory is read. The last
// two cases show that cover-affine takes neither --threads nor --state, both of which cover
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Coverage, CoverageUsage,
    testing::Values(
        UsageCase{"help", {"cover", "--help"}, 0,
                  "Certify a minimum-cost failure-tolerant relative coverage plan"},
        UsageCase{"affine_version", {"cover-affine", "--version"}, 0, "kyven cover-affine "},
        UsageCase{"affine_help", {"cover-affine", "-h"}, 0,
                  "Certify relative coverage over a complete affine communication schedule"},
        UsageCase{"two_values_for_a_candidate", plus(cover_words, {"--candidate", "4", "10"}), 2,
                  "error:"},
        UsageCase{"empty_label", plus(cover_words, {"--base", "1,,2"}), 2, "error:"},
        UsageCase{"empty_fence", plus(cover_words, {"--fence="}), 2, "error:"},
        UsageCase{"wide_modulus", plus(cover_words, {"--modulus", "4294967296"}), 2, "error:"},
        UsageCase{"vertices_twice", plus(cover_words, {"--vertices", "6"}), 2, "error:"},
        UsageCase{"no_state", {"cover", "o", "--vertices", "5", "--broadcast-radius", "1",
                               "--sensing-radius", "1", "--fence", "0,1,2", "--max-activations",
                               "1"},
                  2, "error:"},
        UsageCase{"negative_start_unattached",
                  {"cover-affine", "t", "o", "--vertices", "5", "--start", "-1", "--end", "1",
                   "--broadcast-radius", "1", "--sensing-radius", "1", "--fence", "0,1,2",
                   "--max-activations", "1"},
                  2, "error:"},
        UsageCase{"affine_has_no_threads", plus(affine_words, {"--threads", "2"}), 2, "error:"},
        UsageCase{"affine_has_no_state", plus(affine_words, {"--state", "s"}), 2, "error:"}),
    CaseName{});

// ---- the commands ----------------------------------------------------

class CoverageCommand : public kyven::testing_support::FileTest {
 protected:
  // Both input files are written anew for each test, and their paths are kept for the
  // placeholders.
  void SetUp() override {
    FileTest::SetUp();
    state_ = write("state.txt", std::string(square));
    points_ = write("points.txt", std::string(square_points));
  }

  // {s} is the state file, {p} the points, {o} the output, {d} the
  // directory.
  Arguments arguments(const std::vector<std::string>& words) const {
    // The program name comes first, so a list of one word gives two elements; fill relies on this
    // when it takes the last one as its text.
    Arguments result{"kyven"};
    // The word is copied because the replacement edits it in place, while the shared lists must
    // keep their placeholders for the next test.
    for (std::string word : words) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"{s}", state_}, {"{p}", points_},
            {"{o}", path("out.bin")}, {"{d}", dir_.string()}}) {
        // Handles a placeholder inside a longer word and more than one of them: "{d}/missing"
        // becomes the test directory followed by "/missing". The search starts again from the
        // front after each replacement, so a value must not contain its own key, or the loop would
        // not end.
        for (std::size_t at = word.find(key); at != std::string::npos; at = word.find(key)) {
          word.replace(at, key.size(), value);
        }
      }
      result.push_back(word);
    }
    return result;
  }

  // The message with the same placeholders filled.
  std::string fill(const std::string& text) const { return arguments({text}).back(); }

  // Paths, not contents: they stand in for {s} and {p}.
  std::string state_;
  std::string points_;
};

// The base run of the cover tests: one state, the four corners as fence, and room for one
// activation. It names no candidate, so sensor 4 at the centre stays off unless a test offers it.
const std::vector<std::string> cover{"cover",     "{o}",      "--state", "{s}", "--vertices", "5",
                                     "--broadcast-radius",  "2", "--sensing-radius", "2",
                                     "--fence", "0,1,2,3", "--max-activations", "1"};

// Words are added at the end and replace nothing. For an option that may be repeated this extends
// the list: a further --state gives the run a second state file next to {s}.
std::vector<std::string> cover_with(std::vector<std::string> more,
                                    std::vector<std::string> words = cover) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The words with one option's value changed, then more words.
std::vector<std::string> changing(std::vector<std::string> words, const std::string& option,
                                  const std::string& value, std::vector<std::string> more = {}) {
  // Stops one short of the end, because an option in the last place would have no value after it.
  // An option that is absent leaves the words as they were. The extra words are appended after the
  // loop and so keep their own values, even under the same option name.
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    if (words[k] == option) words[k + 1] = value;
  }
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::vector<std::string> cover_changing(const std::string& option, const std::string& value,
                                        std::vector<std::string> more = {}) {
  return changing(cover, option, value, std::move(more));
}

struct FailureCase {
  const char* name;
  // May hold the placeholders of CoverageCommand::arguments, as may the message; the message
  // leaves out the "kyven: " prefix and the newline, which the test adds.
  std::vector<std::string> words;
  std::string message;
  // Extra files, name then content.
  std::vector<std::pair<std::string, std::string>> files = {};
};

// CoverageCommand also serves plain TEST_F tests, so the parameter is mixed in here rather than
// built into the base.
class CoverageFailures : public CoverageCommand, public testing::WithParamInterface<FailureCase> {};

TEST_P(CoverageFailures, OneLineAndOutputAsItWas) {
  for (const auto& [name, content] : GetParam().files) write(name, content);
  // Stands for the result of an earlier run. Reading it back unchanged at the end shows that the
  // failed run neither truncated nor removed it.
  write("out.bin", "earlier");
  const RunResult result = run_captured(arguments(GetParam().words));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Equality rather than a search: a second line, or the note about physical coverage, would fail
  // the case.
  EXPECT_EQ(result.err, "kyven: " + fill(GetParam().message) + "\n");
  EXPECT_EQ(read(path("out.bin")), "earlier");
}

// Radii 2 and 1.1 fail because 3 * 1.1^2 = 3.63 is less than 2^2 = 4. With 4000000000 vertices the
// highest label is 3999999999, so far.txt is readable and bad.txt is one too high. Failables "4,4"
// count once, which makes a budget of 2 too large. In wide.txt the corners lie 3 apart, beyond the
// radius of 2, so the sides listed in the state do not belong to its graph. Where a case holds two
// faults, the expected message fixes which check comes first.
INSTANTIATE_TEST_SUITE_P(
    Coverage, CoverageFailures,
    testing::Values(
        // The radii first, before the fence and before any file.
        FailureCase{"zero_radius_before_a_short_fence",
                    cover_changing("--sensing-radius", "0",
                                   {"--fence", "0", "--state", "{d}/missing"}),
                    "invalid input: coverage radii must be finite and positive"},
        FailureCase{"infinite_radius", cover_changing("--broadcast-radius", "inf"),
                    "invalid input: coverage radii must be finite and positive"},
        FailureCase{"radii_out_of_balance", cover_changing("--sensing-radius", "1.1"),
                    "invalid input: coverage radii violate 3 * sensing_radius^2 >= "
                    "broadcast_radius^2"},
        FailureCase{"short_fence_before_any_file",
                    cover_changing("--fence", "0,1", {"--state", "{d}/missing"}),
                    "invalid input: coverage fence requires at least three vertices"},
        FailureCase{"fence_repeats", cover_changing("--fence", "0,1,2,1"),
                    "invalid input: coverage fence repeats a vertex"},
        FailureCase{"vertex_above_the_count", cover_changing("--vertices", "4"),
                    "invalid input: state {s} uses a vertex above --vertices 4"},
        FailureCase{"vertex_count_beyond_32_bits", cover_changing("--vertices", "4294967297"),
                    "invalid input: sparse matrix holds at most 4294967295 points, got "
                    "4294967297"},
        FailureCase{"base_above_the_count", cover_with({"--base", "5"}),
                    "invalid input: coverage state has an invalid radius or base vertex"},
        FailureCase{"fence_above_the_count", cover_changing("--fence", "0,1,9"),
                    "invalid input: coverage state has an invalid radius or base vertex"},
        // A count beyond the instance's cap reads every state, builds
        // no graph of that size, and is refused by the instance.
        FailureCase{"vertex_count_beyond_the_cap",
                    cover_changing("--vertices", "4000000000", {"--state", "{d}/far.txt"}),
                    "invalid input: coverage specification has an invalid scope, fence, or "
                    "failure model",
                    {{"far.txt", "0 3999999999 1\n"}}},
        FailureCase{"later_state_refused_before_the_cap",
                    cover_changing("--vertices", "4000000000", {"--state", "{d}/bad.txt"}),
                    "invalid input: state {d}/bad.txt uses a vertex above --vertices 4000000000",
                    {{"bad.txt", "0 4000000000 1\n"}}},
        FailureCase{"failable_above_the_count", cover_with({"--failable", "7"}),
                    "invalid input: coverage specification has an invalid scope, fence, or "
                    "failure model"},
        FailureCase{"budget_above_distinct_failables",
                    cover_with({"--failable", "4,4", "--failure-budget", "2"}),
                    "invalid input: coverage specification has an invalid scope, fence, or "
                    "failure model"},
        FailureCase{"bad_candidate_before_the_coordinates",
                    cover_with({"--candidate", "4", "x", "all", "--coordinates", "{p}",
                                "--coordinates", "{p}"}),
                    "invalid input: candidate cost x is not an integer"},
        FailureCase{"coordinate_files_per_state",
                    cover_with({"--coordinates", "{p}", "--coordinates", "{p}"}),
                    "invalid input: --coordinates needs one file per state, got 2 files for 1 "
                    "states"},
        FailureCase{"three_coordinates", cover_with({"--coordinates", "{d}/p3.txt"}),
                    "invalid input: {d}/p3.txt has a point with 3 coordinates instead of 2",
                    {{"p3.txt", "0 0 0\n2 0 0\n2 2 0\n0 2 0\n1 1 0\n"}}},
        FailureCase{"sensor_outside_the_fence", cover_with({"--coordinates", "{d}/far.txt"}),
                    "invalid input: coverage geometry: geometry places a sensor outside the "
                    "fence polygon",
                    {{"far.txt", "0 0\n2 0\n2 2\n0 2\n1 3\n"}}},
        FailureCase{"radius_graph_of_other_points", cover_with({"--coordinates", "{d}/wide.txt"}),
                    "invalid input: coverage geometry: coverage state differs from its complete "
                    "Euclidean radius graph",
                    {{"wide.txt", "0 0\n3 0\n3 3\n0 3\n1 1\n"}}},
        FailureCase{"oracle_limit_zero_after_every_input",
                    cover_with({"--oracle-limit", "0", "--candidate", "4", "3", "all",
                                "--coordinates", "{p}"}),
                    "invalid input: coverage synthesis search limits must be positive"},
        FailureCase{"modulus_not_prime", cover_with({"--modulus", "4"}),
                    "invalid input: coverage modulus must be a supported prime"},
        FailureCase{"candidate_sensor_above_the_count", cover_with({"--candidate", "9", "3", "all"}),
                    "invalid input: coverage actions exceed their limit or are not canonical "
                    "activations"},
        FailureCase{"candidate_state_beyond_the_states", cover_with({"--candidate", "4", "3", "1"}),
                    "invalid input: coverage actions exceed their limit or are not canonical "
                    "activations"},
        FailureCase{"artifact_over_its_limit", cover_with({"--max-artifact-bytes", "100"}),
                    "invalid input: coverage artifact exceeds its byte limit"}),
    CaseName{});

// Everything a run reports and writes is the library's for the same
// problem: the artifact's bytes, and the summary made of its fields.
class CoverageSuccess : public CoverageCommand {
 protected:
  // The problem that the words in cover describe, built without the command. The edge list is the
  // square's pairs no longer than 2, the four sides and four spokes; the diagonals at about 2.83
  // are left out. A change to the radii, the fence or the square must be made here too, or the
  // byte comparisons fail.
  static CoverageSpecification square_instance() {
    std::vector<CoverageState> states{
        CoverageState{{0, 1, 2, 3}, {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 0, 0}};
    return *CoverageSpecification::create(5, 2, *CoverageFence::create({0, 1, 2, 3}), {}, 0, 2.0,
                                          2.0, std::move(states), {});
  }

  // Rebuilds the line expected on standard output from the artifact's own fields. The state count
  // 1 and failure budget 0 are written into the text, so it suits the one-state square alone. The
  // byte count is passed separately because a geometry-bound file is larger than the artifact it
  // wraps.
  static std::string summary(const CoverageSynthesisArtifact& artifact, std::uint64_t bytes) {
    // A bound that is present prints as Some(3), for example, and a missing one as None.
    auto bound = [](const std::optional<std::uint64_t>& value) {
      return value ? fmt::format("Some({})", *value) : std::string("None");
    };
    return fmt::format(
        "certified finite relative coverage across 1 states and failure budget 0: {}, {} "
        "activations, cost bounds {} to {}, {} producer topology calls, {} proof topology "
        "checks, wrote {} bytes\n",
        status_text(artifact.status), artifact.selection.size(), bound(artifact.lower_bound),
        bound(artifact.upper_bound), artifact.oracle_calls, artifact.proof_checks, bytes);
  }
};

TEST_F(CoverageSuccess, DurizeriWithTheNote) {
  // The second round writes over the first round's file, so its comparison also shows that a
  // successful run replaces an existing output.
  for (const bool with_candidate : {true, false}) {
    std::vector<CoverageAction> actions;
    // What "4 3 all" should parse to: sensor 4 at cost 3, with "all" standing for the single state
    // 0.
    if (with_candidate) actions.push_back({4, 3, {0}});
    const CoverageSynthesisLimits limits{};
    auto artifact = CoverageSynthesisArtifact::build(square_instance(), actions, 1, limits);
    ASSERT_TRUE(artifact.has_value());
    // The limits are the library's defaults. The command is given no limit options, so identical
    // bytes also require its defaults to lead to the same artifact.
    const Bytes expected = *artifact->encode(limits);
    auto words = with_candidate ? cover_with({"--candidate", "4", "3", "all"}) : cover;
    const RunResult result = run_captured(arguments(words));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, summary(*artifact, expected.size()));
    EXPECT_EQ(result.err, note);
    const std::string file = read(path("out.bin"));
    EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
  }
}

// Without sensor 4 the corners are joined by the four sides alone. They form a loop with no
// triangle in it, so nothing can fill the square. That is a certified answer and not an error,
// hence status 0 and a written file.
TEST_F(CoverageSuccess, InfeasibleIsWrittenWithoutBounds) {
  const RunResult result = run_captured(arguments(cover));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(": infeasible, 0 activations, cost bounds None to None,"),
            std::string::npos)
      << result.out;
}

TEST_F(CoverageSuccess, KyvengeoWithoutTheNoteAndItsByteLimit) {
  const CoverageSynthesisLimits limits{};
  auto artifact =
      CoverageSynthesisArtifact::build(square_instance(), {{4, 3, {0}}}, 1, limits);
  ASSERT_TRUE(artifact.has_value());
  // Encoded for its size alone, which the last assertion compares with the limit used in the
  // refused run.
  const Bytes nested = *artifact->encode(limits);
  // The same five points as square_points, in the same order. They have to agree, since the
  // coordinates become part of the expected bytes.
  CoverageGeometry geometry{{{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}}};
  // The geometry wraps the finished coverage artifact, so the search result is the same as without
  // coordinates.
  auto bound = GeometryBoundCoverageArtifact::build(*artifact, geometry, limits, GeometryLimits{});
  ASSERT_TRUE(bound.has_value()) << bound.error().display();
  const Bytes expected = *bound->encode(limits, GeometryLimits{}, 1 << 30);
  const auto words = cover_with({"--candidate", "4", "3", "all", "--coordinates", "{p}"});
  const RunResult result = run_captured(arguments(words));
  EXPECT_EQ(result.status, 0) << result.err;
  // Status, bounds and call counts come from the inner artifact, the byte count from the whole
  // file.
  EXPECT_EQ(result.out, summary(*artifact, expected.size()));
  // With coordinates supplied the note about physical assumptions is no longer printed.
  EXPECT_EQ(result.err, "");
  const std::string file = read(path("out.bin"));
  EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
  // Room for the nested artifact but not for the whole.
  write("out.bin", "earlier");
  auto limited = words;
  // One byte less than the whole file needs, the tightest limit that must still be refused.
  limited.insert(limited.end(), {"--max-artifact-bytes", std::to_string(expected.size() - 1)});
  const RunResult refused = run_captured(arguments(limited));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "kyven: invalid input: coverage geometry: geometry-bound artifact exceeds its byte "
            "limit\n");
  EXPECT_EQ(read(path("out.bin")), "earlier");
  // Confirms the premise of the refused run: the inner artifact fits within the limit, so it is
  // the geometry-bound whole that goes over.
  ASSERT_LT(nested.size(), expected.size() - 1);
}

// ---- cover-affine ------------------------------------------------------

// The square's edges held still, the diagonal 0-2 shrinking into reach at
// t = 1: two states before and after it, whatever the candidates.
constexpr std::string_view trajectory =
    "0 1 2 0\n1 2 2 0\n2 3 2 0\n0 3 2 0\n0 4 1 0\n1 4 1 0\n2 4 1 0\n3 4 1 0\n0 2 3 -1\n";

// Trajectory columns are u, v, intercept and velocity, and an edge has length intercept + velocity
// * t. The diagonal "0 2 3 -1" therefore measures 3 at t = 0, 2 at t = 1 and 1 at t = 2. With a
// broadcast radius of 2 it comes into reach in the middle of the window from 0 to 2, while the
// other edges keep their lengths.
const std::vector<std::string> affine{
    "cover-affine", "{d}/t.txt", "{o}", "--vertices", "5", "--start", "0", "--end", "2",
    "--broadcast-radius", "2", "--sensing-radius", "2", "--fence", "0,1,2,3",
    "--max-activations", "1"};

class AffineFailures : public CoverageCommand, public testing::WithParamInterface<FailureCase> {
 protected:
  // The default trajectory is written during set-up so that a case can put its own t.txt in its
  // place.
  void SetUp() override {
    CoverageCommand::SetUp();
    write("t.txt", std::string(trajectory));
  }
};

TEST_P(AffineFailures, OneLineAndOutputAsItWas) {
  // Runs after SetUp, so a case file named t.txt replaces the default trajectory; the bad_line
  // case depends on that order.
  for (const auto& [name, content] : GetParam().files) write(name, content);
  write("out.bin", "earlier");
  const RunResult result = run_captured(arguments(GetParam().words));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kyven: " + fill(GetParam().message) + "\n");
  EXPECT_EQ(read(path("out.bin")), "earlier");
}

// Passes affine explicitly, because cover_with would otherwise extend the words for cover.
std::vector<std::string> affine_with(std::vector<std::string> more) {
  return cover_with(std::move(more), affine);
}

// The second line "0 1" has two of the four numbers needed. An end of 0 equals the start, and the
// window must have a length. Four vertices leave no room for endpoint 4 of the spokes. The short
// fence is reported ahead of the bad cost "x", which fixes the order of those two checks. Sensor 4
// counts as repeated even though the two candidates differ in cost and states.
INSTANTIATE_TEST_SUITE_P(
    Coverage, AffineFailures,
    testing::Values(
        FailureCase{"bad_line", affine_with({}), "invalid input: trajectory line 2 needs u, v, intercept, and velocity",
                    {{"t.txt", "0 1 2 0\n0 1\n"}}},
        FailureCase{"empty_window", changing(affine, "--end", "0"),
                    "invalid input: kinetic times must be finite with start below end"},
        FailureCase{"endpoint_above_the_count", changing(affine, "--vertices", "4"),
                    "invalid input: kinetic edge endpoints are invalid"},
        FailureCase{"bad_fence_before_a_bad_candidate",
                    changing(affine, "--fence", "0,1", {"--candidate", "4", "x", "all"}),
                    "invalid input: coverage fence requires at least three vertices"},
        FailureCase{"repeated_candidate",
                    affine_with({"--candidate", "4", "1", "all", "--candidate", "4", "2", "0"}),
                    "invalid input: --candidate repeats a sensor vertex"}),
    CaseName{});

TEST_F(CoverageCommand, AffineWritesTheLibrarysArtifact) {
  // The plain fixture provides the square's files and no trajectory, so this test writes its own.
  write("t.txt", std::string(trajectory));
  // The lines of the trajectory as values, in the same order; the two have to be kept in step for
  // the bytes to match.
  std::vector<kyven::kinetic::KineticEdge> edges{{0, 1, 2, 0}, {1, 2, 2, 0}, {2, 3, 2, 0},
                                                 {0, 3, 2, 0}, {0, 4, 1, 0}, {1, 4, 1, 0},
                                                 {2, 4, 1, 0}, {3, 4, 1, 0}, {0, 2, 3, -1}};
  auto filtration = kyven::kinetic::KineticFiltration::create(5, edges, {}, 0, 2);
  ASSERT_TRUE(filtration.has_value());
  // The base is given here already merged and sorted, as 0 to 4, while the command below receives
  // "4,0" and has to reach the same set from it and the fence.
  auto instance = CoverageSpecification::from_kinetic(
      *filtration, 0, 2, *CoverageFence::create({0, 1, 2, 3}), {}, 2, 2, 0, {0, 1, 2, 3, 4}, {});
  ASSERT_TRUE(instance.has_value());
  // The base holds the fence and 4 (given twice, once as a fence vertex).
  const CoverageSynthesisLimits limits{};
  // No actions are offered and none are needed: with sensor 4 in the base its four triangles fill
  // the square at each moment of the window, so the optimum is 0 activations at cost 0.
  auto artifact = CoverageSynthesisArtifact::build(*instance, {}, 1, limits);
  ASSERT_TRUE(artifact.has_value());
  const Bytes expected = *artifact->encode(limits);
  const RunResult result = run_captured(arguments(affine_with({"--base", "4,0"})));
  EXPECT_EQ(result.status, 0) << result.err;
  // The number of states is taken from the library's instance instead of being written out. The
  // call and check counts in the middle of the line are left uncompared; the start and the end are
  // pinned.
  EXPECT_TRUE(result.out.starts_with(fmt::format(
      "certified complete affine relative coverage across {} states and failure budget 0: "
      "optimal, 0 activations, cost bounds Some(0) to Some(0),",
      instance->states.size())))
      << result.out;
  EXPECT_TRUE(result.out.ends_with(fmt::format(", wrote {} bytes\n", expected.size())));
  EXPECT_EQ(result.err, note);
  const std::string file = read(path("out.bin"));
  EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
  // Guards the test's purpose: a single state would mean that the diagonal's arrival had not
  // divided the window.
  EXPECT_GT(instance->states.size(), 1u);
}

}  // namespace
}  // namespace coverage_command_cases
