/*
 * Runs the `kinetic` command on small moving-edge lists over the time range 0 to 1 and compares
 * what it prints. The table cases use a capturing sink and check status and both streams in full.
 * The zigzag test supplies its own sink, which looks at the disk at the moment a line is printed,
 * because the order of publishing and printing can't be seen once the run is over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// `kyven kinetic`: the report is printed step by step, so a later failure
// leaves the earlier lines, and the zigzag file is published before its lines.
namespace {

using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::CaptureSink;

// Edge 0-1 stays at 1 and edge 1-2 grows as 2t over [0, 1]: they swap at
// 0.5, where 1-2 also crosses the scale 1.
constexpr std::string_view two_edges = "0 1 1 0\n1 2 0 2\n";
// A square whose closing edge 0-3 leaves the scale 1 at 0.5.
constexpr std::string_view square = "0 1 0 0\n1 2 0 0\n2 3 0 0\n0 3 0 2\n";

// `out` and `err` are compared whole, so an empty string means that nothing may be printed on that
// stream.
struct KineticCase {
  std::string name;
  std::string_view trajectory;
  std::vector<std::string> options;
  int status;
  std::string out;
  std::string err;
};

class KineticCommandTest : public kyven::testing_support::FileTest,
                           public testing::WithParamInterface<KineticCase> {};

// The time range is fixed at 0 to 1 for all cases; the options of a case follow it.
TEST_P(KineticCommandTest, PrintsItsReport) {
  const auto& c = GetParam();
  Arguments arguments{"kyven", "kinetic", write("edges.txt", std::string(c.trajectory)),
                      "--start", "0", "--end", "1"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  CaptureSink sink;
  EXPECT_EQ(kyven::cli::dispatch::run(arguments, sink), c.status);
  EXPECT_EQ(sink.out_text(), c.out);
  EXPECT_EQ(sink.err_text, c.err);
}

// In `square` three edges stay at 0, which gives the 3 persistent ties, one per pair. Edge 0-3 has
// length 2t and passes 1 at 0.5, which opens the loop and takes the rank from 1 to 0. The modulus
// and dimension cases expect empty output, so those checks must come before the first event line
// is printed. With 3 vertices the largest index is 2, so edge 0-3 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, KineticCommandTest,
    testing::Values(
        KineticCase{"CrossingBeforeSwap", two_edges, {"--vertices", "3", "--at", "1"}, 0,
                    "certified 1 isolated events and 0 persistent ties on [0, 1]\n"
                    "event 0.5 in [0.5, 0.5]: threshold (1, 2), order (0, 1) with (1, 2)\n",
                    ""},
        KineticCase{"ModulusCheckedBeforeTheTrajectory", two_edges,
                    {"--vertices", "3", "--at", "1", "--homology-dim", "1", "--modulus", "4"}, 1, "",
                    "kyven: invalid input: cohomology modulus must be a supported prime\n"},
        KineticCase{"DimensionCheckedBeforeTheTrajectory", two_edges,
                    {"--vertices", "3", "--at", "1", "--homology-dim", "9"}, 1, "",
                    "kyven: invalid input: cohomology dimension exceeds the limit 8\n"},
        KineticCase{"CohomologyAcrossTheEvent", square,
                    {"--vertices", "4", "--at", "1", "--homology-dim", "1"}, 0,
                    "certified 1 isolated events and 3 persistent ties on [0, 1]\n"
                    "event 0.5 in [0.5, 0.5]: threshold (0, 3)\n"
                    "H1 event 0.5: rank 1 to 0, relation rank 1\n",
                    ""},
        KineticCase{"VertexCountBelowAnEndpoint", square, {"--vertices", "3"}, 1, "",
                    "kyven: invalid input: kinetic edge endpoints are invalid\n"}),
    kyven::testing_support::CaseName());

class KineticZigzagTest : public kyven::testing_support::FileTest {};

TEST_F(KineticZigzagTest, PublishedBeforeItsLines) {
  const std::string input = write("square.txt", std::string(square));
  const std::string output = path("square.zz");
  Arguments arguments{"kyven",  "kinetic", input, "--vertices", "4",        "--start", "0",
                      "--end",  "1",       "--at", "1",         "--homology-dim", "1",
                      "--zigzag", output};
  // Notes whether the file is out when the zigzag summary is printed.
  struct Watching final : kyven::cli::output::Sink {
    std::string output;
    std::string out_text;
    // Stays true unless a text starting with "wrote" arrives while the file is absent.
    bool published_first = true;
    kyven::Result<void> out(std::string_view text) override {
      // Relies on the summary arriving at the start of its own `out` call; a summary joined to
      // earlier text would not be noticed here.
      if (text.starts_with("wrote")) {
        published_first = std::filesystem::exists(output);
      }
      out_text += text;
      return {};
    }
    kyven::Result<void> err(std::string_view) override { return {}; }
  } sink;
  sink.output = output;
  ASSERT_EQ(kyven::cli::dispatch::run(arguments, sink), 0);
  EXPECT_TRUE(sink.published_first);
  const std::string bytes = read(output);
  EXPECT_TRUE(bytes.starts_with("KYVENZZ"));
  // The single event at 0.5 splits the range into before, at and after: 3 nodes joined by 2
  // arrows. At 0.5 the edge 0-3 is exactly 1 and still within the scale, so the loop lives on
  // nodes 0 and 1, hence `[0..=1]`. The text stops at `id `, so the id itself is not fixed by the
  // test.
  EXPECT_TRUE(sink.out_text.contains(
      "wrote H1 kinetic zigzag with 3 nodes, 2 arrows, 1 interval spaces, 1 interval copies, and " +
      std::to_string(bytes.size()) + " bytes\nzigzag [0..=1] multiplicity 1 id "))
      << sink.out_text;
}

}  // namespace
