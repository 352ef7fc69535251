#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "support/tally.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// One command, one run: however many steps read the input, collapse it,
// solve it and cross-check their proofs against the engine, a command builds
// at most one worker pool, solves its graph once and collapses it at most
// once.
namespace {

using kyven::cli::fixtures::run_captured;
using kyven::core::tally::Counts;

// Points of a wobbly circle, every pair within 0.5 listed: one long H1 bar,
// enough edges that the reader and the engine have something to share.
std::string circle_graph() {
  constexpr int n = 40;
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < n; ++i) {
    const double angle = 2 * M_PI * i / n;
    const double radius = 1.0 + 0.05 * ((i * 7) % 5);
    points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
  }
  std::string text;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const double d = std::hypot(points[i].first - points[j].first,
                                  points[i].second - points[j].second);
      if (d < 0.5) {
        text += fmt::format("{} {} {}\n", i, j, d);
      }
    }
  }
  return text;
}

struct CountCase {
  std::string name;
  // "{g}" is the graph file, "{d}" the directory.
  std::vector<std::string> arguments;
  Counts expected;

  friend void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }
};

class CallCounts : public kyven::testing_support::FileTest,
                   public testing::WithParamInterface<CountCase> {};

TEST_P(CallCounts, OnePoolOneSolveOneCollapse) {
  const std::string graph = write("g.txt", circle_graph());
  std::vector<std::string> arguments{"kyven"};
  for (const std::string& argument : GetParam().arguments) {
    arguments.push_back(fmt::format(fmt::runtime(argument), fmt::arg("g", graph),
                                    fmt::arg("d", dir_.string())));
  }
  const Counts before = kyven::core::tally::counts();
  const auto result = run_captured(arguments);
  const Counts made = kyven::core::tally::since(before);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(made, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CallCounts,
    testing::Values(
        CountCase{"diagram", {"{g}", "--format", "sparse", "--threads", "3"}, {1, 1, 0}},
        CountCase{"diagram_collapsed",
                  {"{g}", "--format", "sparse", "--threads", "3", "--collapse-edges"},
                  {1, 1, 1}},
        CountCase{"atlas",
                  {"{g}", "--format", "sparse", "--threads", "3", "--atlas", "{d}/g.atl"},
                  {1, 1, 0}},
        CountCase{"atlas_collapsed",
                  {"{g}", "--format", "sparse", "--threads", "3", "--atlas", "{d}/g.atl",
                   "--collapse-edges", "--collapse-certificate", "{d}/g.col"},
                  {1, 1, 1}},
        CountCase{"interface",
                  {"interface", "{g}", "{d}/g.kri", "--format", "sparse", "--threads", "3"},
                  {1, 1, 0}}),
    kyven::testing_support::CaseName{});

}  // namespace
