/*
 * Runs the bipersistence command in-process on small hand-made graphs and checks its exit status,
 * its two output streams and the files it leaves. A shared fixture writes the claim files, builds
 * the command line and decodes the artifact read back from disk, so a run has to come before any
 * look at the artifact or report. Parameterised success cases compare report, summary line and
 * artifact with stored expectations, while parameterised failure cases expect one message and
 * neither output file. Single tests cover merged claims, equality with the library's own build,
 * point cloud input and the order of checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/model.hpp"
#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"
#include "support/graphs.hpp"
#include "support/reference.hpp"

// `kyven bipersistence` from a graph file to its artifact, report and
// summary line: the report byte for byte, the claims counted as the artifact
// keeps them, and every failure one line with no file.
// Named, so that its names stay apart from those of the other units
// compiled with it.
namespace bipersistence_command_test {

using kyven::cli::dispatch::Arguments;
using kyven::cli::fixtures::CaptureSink;
using kyven::bipersistence::artifact::BipersistenceArtifact;

// Edges 0-1 at 1, 1-2 at 2 and 0-2 at 3: scales 0, 1, 2, 3 and minimum
// degrees 2, 1, 0, H1 zero everywhere.
constexpr std::string_view triangle = "0 1 1\n1 2 2\n0 2 3\n";
// The 4-cycle with unit weights: one class at scale 1 wherever every vertex
// is kept (minimum degree 2 and below).
constexpr std::string_view four_cycle = "0 1 1\n1 2 1\n2 3 1\n0 3 1\n";
// Two loops born at different scales and densities, joined by a chord at 3:
// a class of the first meets unique, ambiguous and absent extensions.
constexpr std::string_view two_loops =
    "0 1 1\n1 2 1\n2 3 1\n0 3 1\n3 4 2\n4 5 2\n2 5 2\n0 2 3\n";

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;

// File names are fixed: the graph is g.txt and the artifact out.kbp in the test's directory, so a
// second run within one test would write to the same paths.
class BipersistenceCommandTest : public kyven::testing_support::FileTest {
 protected:
  // The region holds the grades (1,1) and (1,2); the cocycle gives edge 0-1 the coefficient 1. On
  // the 4-cycle that lone edge sums to 1 around the loop, so it is no coboundary and names a real
  // class. UnreadableInputBeforeTheGrid compares the whole directory listing with these two names,
  // so a file added here has to be added there as well.
  void SetUp() override {
    FileTest::SetUp();
    write("region.txt", "# two grades\n1 1\n1 2\n");
    write("cocycle.txt", "0 1 1\n");
  }

  // "{d}" in a text stands for the test's directory.
  std::string in_directory(const std::string& text) const {
    // The text is known only at run time, hence fmt::runtime in place of a compile-time checked
    // format. As it is parsed as a format string, a literal brace in an option or an expected
    // message must be doubled.
    return fmt::format(fmt::runtime(text), fmt::arg("d", dir_.string()));
  }

  // Runs the command on a graph file.
  RunResult run(std::string_view graph, std::vector<std::string> options) {
    // The input is declared sparse here, so graphs passed in are lines of two vertices and a
    // weight. A test with other input, such as the point cloud, calls the dispatcher directly.
    Arguments arguments{"kyven", "bipersistence", write("g.txt", std::string(graph)),
                        path("out.kbp"), "--format", "sparse"};
    for (auto& word : options) {
      arguments.push_back(in_directory(word));
    }
    return run_captured(std::move(arguments));
  }

  // The six counts stand in the order of the printed line, which is also the order of
  // GoldenCase::counts. They share one type, so swapped arguments compile and show up only as a
  // failed comparison.
  std::string summary(std::uint64_t nodes, std::uint64_t covers, std::uint64_t rectangles,
                      std::uint64_t regions, std::uint64_t atlases, std::uint64_t families) const {
    return fmt::format(
        "wrote degree-Rips H1 module with {} nodes, {} cover maps, {} rectangle claims, {} "
        "connected-region claims, {} class atlases, and {} circular families to {}\n",
        nodes, covers, rectangles, regions, atlases, families, path("out.kbp"));
  }

  static std::string golden(const std::string& name) {
    return read(kyven::testing_support::data_path("bipersistence/" + name));
  }

  BipersistenceArtifact artifact() const {
    const std::string bytes = read(path("out.kbp"));
    auto decoded = BipersistenceArtifact::decode(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, {});
    // The message is streamed only when the expectation fails, so error() is not called on a
    // decoded value. After a failed decode the test goes on with an empty artifact instead of
    // reading a value that is not there.
    EXPECT_TRUE(decoded.has_value()) << decoded.error().display();
    return decoded ? std::move(*decoded) : BipersistenceArtifact{};
  }
};

struct GoldenCase {
  const char* name;
  std::string_view graph;
  std::vector<std::string> options;
  const char* report;
  // In the order summary() takes them. A grid of s scales and d degrees has s*d nodes and (s-1)*d
  // + s*(d-1) cover maps: the triangle has 4 scales and 3 degrees, so 12 nodes and 3*3 + 4*2 = 17
  // cover maps.
  std::uint64_t counts[6];
};

class BipersistenceReportTest : public BipersistenceCommandTest,
                                public testing::WithParamInterface<GoldenCase> {};

TEST_P(BipersistenceReportTest, MatchesItsGoldenFile) {
  const auto& c = GetParam();
  std::vector<std::string> options = c.options;
  // The parameter is const, so its options are copied before the report path is added. Cases
  // therefore list only what sets them apart.
  options.insert(options.end(), {"--report", "{d}/report.json"});
  auto result = run(c.graph, options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto& n = c.counts;
  EXPECT_EQ(result.out, summary(n[0], n[1], n[2], n[3], n[4], n[5]));
  EXPECT_EQ(read(path("report.json")), golden(c.report));
  // The artifact is decoded on its own, so a summary line that agrees with the expectation but not
  // with the file still fails. Nodes, rectangles and circular families are compared this way; the
  // other three counts are checked through the printed line.
  const auto decoded = artifact();
  EXPECT_EQ(decoded.nodes.size(), n[0]);
  EXPECT_EQ(decoded.rectangles.size(), n[2]);
  EXPECT_EQ(decoded.circular_families.size(), n[5]);
}

// FourCycleClaims shows how options become counts. Its grid is 2 scales by 4 degrees, so 8 nodes
// and 1*4 + 2*3 = 10 cover maps. Two rectangles and one region give 2 and 1; one --class and one
// --class-cocycle give 2 atlases, and --circular adds a family for each, so the last count is 2
// too. TwoLoopsCircular has 4 scales and 6 degrees: 24 nodes and 3*6 + 4*5 = 38 cover maps.
INSTANTIATE_TEST_SUITE_P(
    Cases, BipersistenceReportTest,
    testing::Values(
        GoldenCase{"Triangle", triangle, {}, "triangle.json", {12, 17, 0, 0, 0, 0}},
        GoldenCase{"TriangleClaims",
                   triangle,
                   {"--rectangle", "0", "0", "3", "2", "--rectangle", "1", "1", "1", "1",
                    "--region", "{d}/region.txt"},
                   "triangle_claims.json",
                   {12, 17, 2, 1, 0, 0}},
        GoldenCase{"FourCycle", four_cycle, {}, "four_cycle.json", {8, 10, 0, 0, 0, 0}},
        GoldenCase{"FourCycleClaims",
                   four_cycle,
                   {"--rectangle", "1", "1", "1", "3", "--rectangle", "0", "0", "1", "3",
                    "--region", "{d}/region.txt", "--class", "1", "1", "0",
                    "--class-cocycle", "1", "3", "{d}/cocycle.txt", "--circular"},
                   "four_cycle_claims.json",
                   {8, 10, 2, 1, 2, 2}},
        GoldenCase{"TwoLoopsCircular", two_loops, {"--class", "1", "3", "0", "--circular"},
                   "two_loops_circular.json", {24, 38, 0, 0, 1, 1}}),
    kyven::testing_support::CaseName());

// The summary counts the artifact's claims: a rectangle given twice is one
// claim, the same class twice one atlas, and atlases follow grade order
// whatever the order of the options.
TEST_F(BipersistenceCommandTest, ClaimsCountedAsTheArtifactKeepsThem) {
  // Classes are asked for at (1,2), (1,1) and (1,2) again, so three options leave two atlases. The
  // two equal rectangles leave one claim.
  auto result = run(four_cycle, {"--rectangle", "1", "1", "1", "3", "--rectangle", "1", "1", "1",
                                 "3", "--class", "1", "2", "0", "--class", "1", "1", "0",
                                 "--class", "1", "2", "0", "--threads", "0", "--report",
                                 "{d}/report.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, summary(8, 10, 1, 0, 2, 0));
  const std::string report = read(path("report.json"));
  const auto first = report.find("{\"base\":[1,1]");
  const auto second = report.find("{\"base\":[1,2]");
  // Both positions are tested against npos first: it is the largest value of its type, so a
  // missing second atlas would otherwise pass as coming after the first.
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second)
      << report;
  // Without --circular the report still ends with the list of families, left empty.
  EXPECT_TRUE(report.ends_with("\"circular_families\": [\n  ]\n}\n")) << report;
}

// The command's file is the artifact the library makes from the same graph
// and the same records, byte for byte.
TEST_F(BipersistenceCommandTest, ArtifactOfTheSameRecords) {
  namespace claims = kyven::bipersistence::artifact;
  // These options and the library calls below must stay in step, claim by claim. No modulus is
  // given, so the command's default has to be the 47 passed to build().
  auto result = run(two_loops, {"--rectangle", "1", "3", "3", "5", "--region", "{d}/region.txt",
                                "--class", "1", "3", "0", "--circular", "--tolerance", "1e-9"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The same eight edges as two_loops, written out as values. A change to one has to be made in
  // the other, or the byte comparison at the end fails.
  const auto graph = kyven::testing_support::graph_of(
      6, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {3, 4, 2.0}, {4, 5, 2.0},
          {2, 5, 2.0}, {0, 2, 3.0}});
  const auto bifiltration = kyven::bifiltration::DegreeRipsBifiltration::from_graph(graph, {});
  ASSERT_TRUE(bifiltration.has_value());
  const claims::BipersistenceArtifactLimits limits;
  auto built = BipersistenceArtifact::build(*bifiltration, 47, limits);
  ASSERT_TRUE(built.has_value());
  // Bound by reference, so the record calls below add their claims to the artifact held in built,
  // which is then encoded.
  auto& [expected, module] = *built;
  ASSERT_TRUE(claims::record_rectangle(expected, module, {1, 3}, {3, 5}, limits));
  auto region = kyven::bipersistence::BipersistenceRegion::create({{1, 1}, {1, 2}});
  ASSERT_TRUE(region && claims::record_region(expected, module, *region, limits));
  // One term, class index 0 with coefficient 1, as --class 1 3 0 selects it at the grade (1,3).
  const std::vector<kyven::bipersistence::BipersistenceTerm> terms{{0, 1}};
  auto atlas = module.class_atlas({1, 3}, terms);
  ASSERT_TRUE(atlas && claims::record_class_atlas(expected, module, *atlas, limits));
  kyven::circular::model::CircularCoordinateOptions options;
  // Mirrors --tolerance 1e-9, which differs from the command's default of 1e-10. The other fields
  // keep the library's defaults.
  options.tolerance = 1e-9;
  ASSERT_TRUE(claims::record_circular_family(expected, module, *atlas, options, limits));
  auto bytes = expected.encode(limits);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read(path("out.kbp")), std::string(bytes->begin(), bytes->end()));
}

// A declared grid without --threshold reads a point cloud at its last
// scale: of the points 0, 1 and 3 on a line only the pair at 1 is an edge.
TEST_F(BipersistenceCommandTest, PointCloudReadAtTheLastScale) {
  // The distances are 1, 2 and 3. With the last scale at 1, the pair at distance 1 is just
  // included, so the limit itself counts as within range.
  const std::string points = write("points.csv", "0,0\n1,0\n3,0\n");
  CaptureSink sink;
  ASSERT_EQ(kyven::cli::dispatch::run({"kyven", "bipersistence", points, path("out.kbp"),
                                       "--scale", "0.5", "--scale", "1", "--minimum-degree", "1",
                                       "--minimum-degree", "0"},
                                      sink),
            0)
      << sink.err_text;
  const auto decoded = artifact();
  // The point at 3 has no edge up to scale 1 but remains a vertex.
  EXPECT_EQ(decoded.vertex_count, 3u);
  ASSERT_EQ(decoded.source_edges.size(), 1u);
  EXPECT_EQ(decoded.source_edges[0].weight, 1.0);
  EXPECT_EQ(decoded.scales, (std::vector<double>{0.5, 1.0}));
}

// The grid's own check comes after the input is read.
TEST_F(BipersistenceCommandTest, UnreadableInputBeforeTheGrid) {
  CaptureSink sink;
  const std::string missing = path("missing.txt");
  // A --scale without any --minimum-degree is an error of its own, as HalfDeclaredGrid shows. Here
  // the missing input is reported instead, which fixes the order of the two checks.
  EXPECT_EQ(kyven::cli::dispatch::run({"kyven", "bipersistence", missing, path("out.kbp"),
                                       "--format", "sparse", "--scale", "1"},
                                      sink),
            1);
  EXPECT_EQ(sink.err_text,
            "kyven: io error: " + missing + ": No such file or directory (os error 2)\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"cocycle.txt", "region.txt"}));
}

struct FailureCase {
  const char* name;
  std::string_view graph;
  std::vector<std::string> options;
  // Files written beside the graph first: name, content.
  std::vector<std::pair<std::string, std::string>> files;
  // Without the leading "kyven: " and the line end, which the test adds. "{d}" is replaced here as
  // in the options.
  std::string message;
};

class BipersistenceFailureTest : public BipersistenceCommandTest,
                                 public testing::WithParamInterface<FailureCase> {};

// One line on standard error, nothing on standard output, neither file.
TEST_P(BipersistenceFailureTest, EndsWithOneLineAndNoFile) {
  const auto& c = GetParam();
  for (const auto& [name, content] : c.files) {
    write(name, content);
  }
  std::vector<std::string> options = c.options;
  // A report is asked for in each case, so that its absence afterwards means something.
  options.insert(options.end(), {"--report", "{d}/report.json"});
  auto result = run(c.graph, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kyven: " + in_directory(c.message) + "\n");
  // The listing is searched for the two output names instead of being compared whole, because the
  // cases leave different input files behind.
  for (const auto& name : names()) {
    EXPECT_TRUE(name != "out.kbp" && name != "report.json") << name;
  }
}

// Several cases settle which error wins. With --circular and no class, a bad rectangle is reported
// first; a malformed cocycle file is reported before its grade (2,0), which lies outside the grid.
// RegionAboveTheByteLimit expects 9 bytes though region.txt has 21: the number is the limit 8 plus
// one, not the file's size. The 6-byte cocycle file passes under a limit of 5, and the artifact is
// what exceeds it. In CoboundaryCocycle, 1 on edge 0-1 and -1 on 1-2 are the coboundary of vertex
// 1, hence zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, BipersistenceFailureTest,
    testing::Values(
        FailureCase{"HalfDeclaredGrid", triangle, {"--scale", "1", "--scale", "2"}, {},
                    "invalid input: a declared grid needs both --scale and --minimum-degree "
                    "values"},
        FailureCase{"ThresholdBesideTheLastScale", triangle,
                    {"--scale", "0.5", "--scale", "1", "--minimum-degree", "1", "--minimum-degree",
                     "0", "--threshold", "2"},
                    {},
                    "invalid input: a degree-Rips grid threshold must equal its last scale"},
        FailureCase{"ScalesNotAscending", triangle,
                    {"--scale", "1", "--scale", "0.5", "--minimum-degree", "0"}, {},
                    "invalid input: bifiltration scales must be finite, non-negative, and "
                    "strictly increasing"},
        FailureCase{"ModulusFourAtBuild", triangle, {"--modulus", "4"}, {},
                    "invalid input: cohomology modulus must be a supported prime"},
        FailureCase{"SwappedCorners", triangle, {"--rectangle", "2", "0", "1", "3"}, {},
                    "invalid input: a bipersistence rectangle needs comparable corners"},
        FailureCase{"LaterRectangleSwapped", triangle,
                    {"--rectangle", "0", "0", "1", "1", "--rectangle", "0", "1", "0", "0"}, {},
                    "invalid input: a bipersistence rectangle needs comparable corners"},
        FailureCase{"RegionThirdLineThreeFields", triangle, {"--region", "{d}/bad.txt"},
                    {{"bad.txt", "# a\n# b\n0 1 2\n"}},
                    "invalid input: region line 3 needs scale and density indices"},
        FailureCase{"RegionMinusOne", triangle, {"--region", "{d}/bad.txt"},
                    {{"bad.txt", "-1 0\n"}},
                    "invalid input: invalid region scale index \"-1\": invalid digit found in "
                    "string"},
        FailureCase{"RegionOfCommentsOnly", triangle, {"--region", "{d}/bad.txt"},
                    {{"bad.txt", "# nothing\n\n"}},
                    "invalid input: a bipersistence region needs at least one grade"},
        FailureCase{"RegionAboveTheByteLimit", triangle,
                    {"--region", "{d}/region.txt", "--max-artifact-bytes", "8"}, {},
                    "invalid input: bipersistence region has 9 bytes, above the limit 8"},
        FailureCase{"CircularWithoutAClass", four_cycle, {"--circular"}, {},
                    "invalid input: --circular requires at least one --class or --class-cocycle"},
        FailureCase{"CircularWithoutAClassAfterTheClaims", four_cycle,
                    {"--circular", "--rectangle", "1", "0", "0", "0"}, {},
                    "invalid input: a bipersistence rectangle needs comparable corners"},
        FailureCase{"CocycleFilesNotBoundByTheArtifactLimit", four_cycle,
                    {"--class-cocycle", "1", "1", "{d}/cocycle.txt", "--max-artifact-bytes", "5"},
                    {},
                    "invalid input: bipersistence artifact exceeds its byte limit"},
        FailureCase{"CircularOverZ2", four_cycle,
                    {"--modulus", "2", "--class", "1", "1", "0", "--circular"}, {},
                    "invalid input: automatic circular families require an odd prime modulus"},
        FailureCase{"CoboundaryCocycle", four_cycle,
                    {"--class-cocycle", "1", "1", "{d}/zero.txt"},
                    {{"zero.txt", "0 1 1\n1 2 -1\n"}},
                    "invalid input: a selected degree-Rips cocycle is cohomologically zero"},
        FailureCase{"CocycleGradePastTheGrid", four_cycle,
                    {"--class-cocycle", "2", "0", "{d}/cocycle.txt"}, {},
                    "invalid input: bipersistence grade is outside the finite parameter grid"},
        FailureCase{"CocycleFileBeforeTheGrid", four_cycle,
                    {"--class-cocycle", "2", "0", "{d}/bad.txt"}, {{"bad.txt", "0 1\n"}},
                    "invalid input: {d}/bad.txt:1: expected u v coefficient"},
        FailureCase{"CocycleScaleIndex", four_cycle,
                    {"--class-cocycle", "x", "0", "{d}/cocycle.txt"}, {},
                    "invalid input: invalid class cocycle scale index \"x\": invalid digit "
                    "found in string"},
        FailureCase{"ArtifactAboveItsByteLimit", four_cycle, {"--max-artifact-bytes", "100"}, {},
                    "invalid input: bipersistence artifact exceeds its byte limit"}),
    kyven::testing_support::CaseName());

}  // namespace bipersistence_command_test
