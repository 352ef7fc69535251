/*
 * Checks the command line of collapse-portfolio from typed words to the filled options struct, and
 * from there to the list of candidates to run. Each test goes through parse_portfolio_words, which
 * yields either the struct or an outcome with a status and a text. Accepted lines are compared
 * field by field, rejected ones by status alone, and help by a few fragments, so rewording a
 * message does not break these tests but changing a default does.
 */
#include "cli/args/portfolio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/portfolio.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::cli::args;
using kyven::collapse::portfolio::model::PortfolioCandidate;

// Adds the program name, which the parser expects as the first word.
std::expected<CollapsePortfolioCli, ParseOutcome> parse_portfolio_words(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "kyven collapse-portfolio");
  return parse_collapse_portfolio(rest);
}

// Gives the two required paths and nothing else, so the other fields show their defaults. The
// threshold and the work limit have none and stay empty, which keeps "not given" apart from any
// number.
TEST(PortfolioTableTest, DefaultsAsTyped) {
  auto cli = parse_portfolio_words({"in.txt", "out.kpor"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->input, "in.txt");
  EXPECT_EQ(cli->output, "out.kpor");
  EXPECT_EQ(cli->candidates, (std::vector<CandidateArg>{CandidateArg::Serial, CandidateArg::Rounds,
                                                        CandidateArg::Adaptive}));
  EXPECT_EQ(cli->threshold, std::nullopt);
  EXPECT_EQ(cli->score, ScoreArg::Columns);
  EXPECT_EQ(cli->dim, 1u);
  EXPECT_EQ(cli->threads, 4u);
  EXPECT_EQ(cli->adaptive_objective, ObjectiveArg::H1);
  EXPECT_EQ(cli->adaptive_work_limit, std::nullopt);
  EXPECT_EQ(cli->max_cliques, 100000000u);
  EXPECT_EQ(cli->max_artifact_bytes, 1073741824u);
}

// Any --candidate replaces the whole default; occurrences append in order,
// and every rounds and adaptive entry takes the shared settings.
TEST(PortfolioTableTest, CandidatesInCommandLineOrder) {
  auto cli = parse_portfolio_words({"in", "out", "--candidate", "adaptive", "--candidate", "rounds,serial",
                          "--threads", "7", "--adaptive-objective", "h2",
                          "--adaptive-work-limit", "12"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  // The settings come after the candidates on the command line and still reach them, because the
  // list is built from the finished struct: 7 goes to rounds, H2 and 12 to adaptive, and serial
  // takes neither.
  const auto candidates = kyven::cli::portfolio::candidates_of(*cli);
  EXPECT_EQ(candidates,
            (std::vector<PortfolioCandidate>{
                PortfolioCandidate::adaptive(kyven::core::model::CollapseObjective::H2, 12),
                PortfolioCandidate::rounds(7), PortfolioCandidate::serial()}));
}

struct PortfolioUsageCase {
  const char* name;
  std::vector<std::string> words;
};

class PortfolioUsageTest : public testing::TestWithParam<PortfolioUsageCase> {};

// Looks only at the status, so a case must be wrong in a single way or it could pass for another
// reason.
TEST_P(PortfolioUsageTest, IsAUsageError) {
  auto cli = parse_portfolio_words(GetParam().words);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status(), 2);
}

// A trailing comma leaves an empty last name, which is refused like the empty one in the middle.
// Repeating --score fails even with the same value. The dimension is attached with "=" so that
// "-1" is read as its value and not as an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortfolioUsageTest,
    testing::Values(PortfolioUsageCase{"EmptyName", {"in", "out", "--candidate", "serial,,rounds"}},
                    PortfolioUsageCase{"TrailingComma", {"in", "out", "--candidate", "serial,"}},
                    PortfolioUsageCase{"OrderedIsNoCandidate", {"in", "out", "--candidate", "ordered"}},
                    PortfolioUsageCase{"CapitalisedScore", {"in", "out", "--score", "Columns"}},
                    PortfolioUsageCase{"ObjectiveH3", {"in", "out", "--adaptive-objective", "h3"}},
                    PortfolioUsageCase{"NoOutput", {"in"}},
                    PortfolioUsageCase{"RepeatedScore", {"in", "out", "--score", "edges", "--score", "edges"}},
                    PortfolioUsageCase{"NegativeDimension", {"in", "out", "--dim=-1"}}),
    kyven::testing_support::CaseName());

// Help arrives on the error side with status 0. Only the opening line and some fragments are
// checked, leaving the layout free to change.
TEST(PortfolioTableTest, HelpShowsTheTable) {
  auto cli = parse_portfolio_words({"--help"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status(), 0);
  const std::string& help = cli.error().text;
  EXPECT_TRUE(help.starts_with("Select and certify the best declared collapse schedule\n"));
  for (const char* shown : {"--candidate <CANDIDATES>", "[default: serial,rounds,adaptive]",
                            "--max-cliques <N>", "[default: 100000000]",
                            "Largest accepted output artifact"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
