#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// A point cloud at an infinite threshold keeps every pair: each command that
// reads one answers as it does for the complete graph of its distances, the
// same lines, the same refusals and the same artifact bytes.
namespace {

using kyven::cli::dispatch::Arguments;

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;

struct InfinityCase {
  std::string name;
  // "{in}" is the input, "{fmt}" its format, "{o}" the run's output, "{d}"
  // the directory (with the atlas and collapse artifacts of the graph).
  std::vector<std::string> arguments;
  friend void PrintTo(const InfinityCase& c, std::ostream* out) { *out << c.name; }
};

class PointCloudAtInfinityTest : public kyven::testing_support::FileTest,
                                 public testing::WithParamInterface<InfinityCase> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // The corners of the unit square, and every pair of them with the
    // distance the point reader computes.
    write("square.pts", "0 0\n1 0\n1 1\n0 1\n");
    const double diagonal = std::sqrt(2.0);
    write("square.txt", fmt::format("0 1 1\n0 2 {0}\n0 3 1\n1 2 1\n1 3 {0}\n2 3 1\n", diagonal));
    write("rows.txt", "0 1 1\n");
    for (const Arguments& made :
         {Arguments{"kyven", path("square.txt"), "--format", "sparse", "--threshold", "inf",
                    "--atlas", path("atlas.bin")},
          Arguments{"kyven", path("square.txt"), "--format", "sparse", "--threshold", "inf",
                    "--collapse-edges", "--collapse-certificate", path("collapse.bin")}}) {
      auto result = run_captured(made);
      ASSERT_EQ(result.status, 0) << result.err;
    }
  }

  // The case's run on one input; out names its output file.
  RunResult run_on(const std::string& input, const std::string& format, const std::string& out) {
    Arguments arguments;
    for (std::string word : GetParam().arguments) {
      using Fill = std::pair<std::string_view, std::string>;
      for (const auto& [key, value] :
           {Fill{"{in}", input}, Fill{"{fmt}", format}, Fill{"{o}", out},
            Fill{"{d}", dir_.string()}, Fill{"{r}", path("rows.txt")}}) {
        if (auto at = word.find(key); at != std::string::npos) {
          word.replace(at, key.size(), value);
        }
      }
      arguments.push_back(word);
    }
    return run_captured(arguments);
  }
};

TEST_P(PointCloudAtInfinityTest, AnswersAsTheCompleteGraph) {
  const auto cloud = run_on(path("square.pts"), "point-cloud", path("cloud.out"));
  const auto graph = run_on(path("square.txt"), "sparse", path("graph.out"));
  EXPECT_EQ(cloud.status, graph.status) << cloud.err << graph.err;
  EXPECT_EQ(cloud.out, graph.out);
  if (graph.status != 0) {
    EXPECT_EQ(cloud.err, graph.err);
  }
  EXPECT_EQ(std::filesystem::exists(dir_ / "cloud.out"),
            std::filesystem::exists(dir_ / "graph.out"));
  EXPECT_EQ(read(path("cloud.out")), read(path("graph.out")));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PointCloudAtInfinityTest,
    testing::Values(
        InfinityCase{"Diagram", {"kyven", "{in}", "--format", "{fmt}", "--threshold", "inf"}},
        InfinityCase{"Atlas",
                     {"kyven", "{in}", "--format", "{fmt}", "--threshold", "inf", "--atlas",
                      "{o}"}},
        InfinityCase{"Representatives",
                     {"kyven", "{in}", "--format", "{fmt}", "--threshold", "inf",
                      "--representatives", "{o}"}},
        InfinityCase{"CollapseCertificate",
                     {"kyven", "{in}", "--format", "{fmt}", "--threshold", "inf",
                      "--collapse-edges", "--collapse-certificate", "{o}"}},
        InfinityCase{"Interface",
                     {"kyven", "interface", "{in}", "{o}", "--format", "{fmt}", "--threshold",
                      "inf"}},
        InfinityCase{"VerifyAtlas",
                     {"kyven", "verify-atlas", "{in}", "{d}/atlas.bin", "--format", "{fmt}"}},
        InfinityCase{"VerifyCollapse",
                     {"kyven", "verify-collapse", "{in}", "{d}/collapse.bin", "--format", "{fmt}",
                      "--threshold", "inf"}},
        InfinityCase{"Cohomology",
                     {"kyven", "cohomology", "{in}", "--at", "inf", "--homology-dim", "1",
                      "--format", "{fmt}"}},
        InfinityCase{"Circular",
                     {"kyven", "circular", "{in}", "{r}", "{o}", "--at", "inf", "--format",
                      "{fmt}"}},
        InfinityCase{"Bipersistence",
                     {"kyven", "bipersistence", "{in}", "{o}", "--format", "{fmt}", "--threshold",
                      "inf"}}),
    kyven::testing_support::CaseName());

}  // namespace
