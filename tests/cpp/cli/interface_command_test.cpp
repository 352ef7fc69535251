/*
 * Tests the interface subcommand at two levels. The table and usage tests call its parser directly
 * and look at the option record or the usage error. The run tests pass complete command lines
 * through run_captured, with inputs and certificates in the fixture's directory, and check status,
 * output text and the files left behind. Values that parse but make no valid certificate therefore
 * show up in the run tests with status 1, not among the usage errors with status 2.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/args/interface.hpp"
#include "cli/capture_sink.hpp"
#include "cli/dispatch.hpp"
#include "relative_interface/model.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// `kyven interface`: its option record, and a run from a graph file to one
// published certificate and its summary line.
namespace {

using kyven::cli::dispatch::Arguments;
namespace args = kyven::cli::args;

std::expected<args::InterfaceCli, args::ParseOutcome> parse_interface_words(
    std::vector<std::string> rest) {
  // The parser expects the program name as its first word, in the joined form that dispatch hands
  // to a subcommand.
  rest.insert(rest.begin(), "kyven interface");
  return args::parse_interface(rest);
}

TEST(InterfaceTableTest, DefaultsAsTyped) {
  auto cli = parse_interface_words({"g.txt", "out.kri"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  EXPECT_EQ(cli->input, "g.txt");
  EXPECT_EQ(cli->output, "out.kri");
  EXPECT_EQ(cli->format, std::nullopt);
  EXPECT_EQ(cli->threshold, std::nullopt);
  // These defaults match what the triangle run below relies on: its summary names dimension 1, and
  // its certificate equals one built from default parameters with no protected vertices.
  EXPECT_EQ(cli->dim, 1u);
  EXPECT_EQ(cli->modulus, 2u);
  EXPECT_TRUE(cli->protected_vertices.empty());
  EXPECT_EQ(cli->threads, 1u);
}

// Order and repeats reach the library, which judges them.
TEST(InterfaceTableTest, ProtectKeepsOrderAndRepeats) {
  auto cli = parse_interface_words({"g", "o", "--protect", "5", "--protect", "2", "--protect",
                                    "5", "--threads", "0", "--modulus", "47", "--dim", "2",
                                    "--threshold", "1.5", "--format", "sparse"});
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  // The parser neither sorts nor removes repeats. The same list is refused in the DuplicateProtect
  // run, by the certificate code.
  EXPECT_EQ(cli->protected_vertices, (std::vector<std::uint64_t>{5, 2, 5}));
  EXPECT_EQ(cli->threads, 0u);
  EXPECT_EQ(cli->modulus, 47u);
  EXPECT_EQ(cli->dim, 2u);
  EXPECT_EQ(cli->threshold, 1.5);
  EXPECT_EQ(cli->format, args::InputFormat::Sparse);
}

struct InterfaceUsageCase {
  const char* name;
  std::vector<std::string> words;
};

class InterfaceUsageTest : public testing::TestWithParam<InterfaceUsageCase> {};

TEST_P(InterfaceUsageTest, IsAUsageError) {
  auto cli = parse_interface_words(GetParam().words);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status(), 2);
}

// Unlike --protect, --dim may be given only once. 4294967296 is 2^32, one more than a 32-bit
// modulus can hold. The negative values are joined with "=" so that they are read as values and
// not as options of their own. Naming the input as the output is refused while parsing, before a
// run could write over it.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceUsageTest,
    testing::Values(InterfaceUsageCase{"NoOutput", {"in"}},
                    InterfaceUsageCase{"DimTwice", {"in", "out", "--dim", "1", "--dim", "2"}},
                    InterfaceUsageCase{"FieldNameAsOption", {"in", "out", "--protected", "1"}},
                    InterfaceUsageCase{"NegativeModulus", {"in", "out", "--modulus=-1"}},
                    InterfaceUsageCase{"ModulusAbove32Bits", {"in", "out", "--modulus", "4294967296"}},
                    InterfaceUsageCase{"ThresholdNotANumber", {"in", "out", "--threshold", "x"}},
                    InterfaceUsageCase{"NegativeVertex", {"in", "out", "--protect=-1"}},
                    InterfaceUsageCase{"OutputIsInput", {"in", "in"}}),
    kyven::testing_support::CaseName());

TEST(InterfaceTableTest, HelpShowsAboutAndAfterHelp) {
  auto cli = parse_interface_words({"--help"});
  // Help comes back on the error side of the result, like a usage error, and only its status of 0
  // tells them apart.
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status(), 0);
  const std::string& help = cli.error().text;
  EXPECT_TRUE(help.starts_with("Build a checked filtered chain core relative to protected vertices\n"));
  for (const char* shown : {"--protect <VERTEX>", "Vertex retained as part of the separator",
                            "--modulus <P>", "[default: 2]", "Worker budget for input parsing",
                            "Check the result with: kyven-check CERTIFICATE"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
}

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;

// The triangle 0-1 (1), 1-2 (2), 0-2 (3): the triangle cancels against its
// longest edge, the three vertices and two short edges stay.
constexpr std::string_view triangle_text = "0 1 1\n1 2 2\n0 2 3\n";
// A hexagon, so that vertices up to 5 exist.
constexpr std::string_view hexagon_text = "0 1 1\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n0 5 1\n";

class InterfaceRunTest : public kyven::testing_support::FileTest {
 protected:
  RunResult run(std::vector<std::string> words) {
    // Unlike parse_interface_words, this passes two separate words, so the run also covers the
    // lookup of the subcommand.
    words.insert(words.begin(), {"kyven", "interface"});
    return run_captured(std::move(words));
  }
};

TEST_F(InterfaceRunTest, TriangleGivesTheLibraryBytesAndTheSummary) {
  const std::string input = write("t.txt", std::string(triangle_text));
  const std::string output = path("t.kri");
  auto result = run({input, output, "--format", "sparse"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string bytes = read(output);

  // The expected bytes come from the library, given the same three edges in memory, so the test
  // pins that the command adds or changes nothing and needs no stored certificate.
  const std::vector<kyven::distances::Triplet> triplets{{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}};
  auto graph = kyven::distances::SparseDistanceMatrix::from_triplets(3, triplets);
  ASSERT_TRUE(graph.has_value());
  using kyven::relative_interface::RelativeInterfaceCertificate;
  auto built = RelativeInterfaceCertificate::build(*graph, kyven::core::model::RipsParameters{}, {},
                                                   kyven::certificate::standard_limits);
  ASSERT_TRUE(built.has_value());
  auto expected = built->encode(kyven::certificate::standard_limits);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(bytes, std::string(expected->begin(), expected->end()));
  // The input cells are 3 vertices, 3 edges and 1 triangle, so the triangle counts although the
  // dimension is 1. One cancellation removes two cells, the triangle and its longest edge, which
  // leaves 7 - 2 = 5.
  EXPECT_EQ(result.out,
            fmt::format("wrote relative interface through dimension 1 with 7 input cells, 1 "
                        "cancellations, 5 retained cells, and {} bytes\n",
                        bytes.size()));
}

// --threads reaches only the reader: the bytes and the summary stay.
TEST_F(InterfaceRunTest, ThreadsChangeNothing) {
  const std::string input = write("h.txt", std::string(hexagon_text));
  auto one = run({input, path("one.kri"), "--format", "sparse", "--protect", "0", "--threads", "1"});
  auto eight =
      run({input, path("eight.kri"), "--format", "sparse", "--protect", "0", "--threads", "8"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(eight.status, 0) << eight.err;
  // The summary includes the byte count, so equal text already means certificates of equal size;
  // the next check compares their contents.
  EXPECT_EQ(one.out, eight.out);
  EXPECT_EQ(read(path("one.kri")), read(path("eight.kri")));
}

// A lower-distance matrix at a threshold is the graph of its pairs within it.
TEST_F(InterfaceRunTest, MatrixAtThresholdEqualsItsPairs) {
  // Row i holds the distances from vertex i to the vertices before it, so the last row gives 0-3
  // at 4, 1-3 at 5 and 2-3 at 6. At 4.5 the last two drop out, and the four pairs left are the
  // ones listed in the sparse file.
  const std::string matrix = write("m.ldm", "1\n2 3\n4 5 6\n");
  const std::string pairs = write("p.txt", "0 1 1\n0 2 2\n1 2 3\n0 3 4\n");
  auto dense = run({matrix, path("m.kri"), "--threshold", "4.5"});
  auto sparse = run({pairs, path("p.kri"), "--format", "sparse", "--threshold", "4.5"});
  ASSERT_EQ(dense.status, 0) << dense.err;
  ASSERT_EQ(sparse.status, 0) << sparse.err;
  EXPECT_EQ(dense.out, sparse.out);
  EXPECT_EQ(read(path("m.kri")), read(path("p.kri")));
}

struct InterfaceFailureCase {
  const char* name;
  std::vector<std::string> options;
  std::string line;
};

// Inherits the run helper and the file fixture, and adds the options and the expected line as
// parameters.
class InterfaceFailureTest : public InterfaceRunTest,
                             public testing::WithParamInterface<InterfaceFailureCase> {};

// One line, status 1, and no OUTPUT.
TEST_P(InterfaceFailureTest, ReportsOneLineAndWritesNothing) {
  const std::string input = write("h.txt", std::string(hexagon_text));
  std::vector<std::string> words{input, path("out.kri"), "--format", "sparse"};
  words.insert(words.end(), GetParam().options.begin(), GetParam().options.end());
  auto result = run(words);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().line);
  // The input must be the only file left, which rules out a partly written certificate as well as
  // a leftover temporary file.
  EXPECT_EQ(names(), std::vector<std::string>{"h.txt"});
}

// These options all parse, and the certificate code refuses them. The hexagon has vertices 0 to 5,
// so 6 is the first one outside. Modulus 4 fits the option's type but is not prime, so it gives no
// coefficient field.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceFailureTest,
    testing::Values(
        InterfaceFailureCase{"DuplicateProtect",
                             {"--protect", "5", "--protect", "2", "--protect", "5"},
                             "kyven: invalid input: reduction certificate: protected vertex list "
                             "contains a duplicate\n"},
        InterfaceFailureCase{"ProtectOutside",
                             {"--protect", "6"},
                             "kyven: invalid input: reduction certificate: protected vertex is "
                             "outside the interface scope\n"},
        InterfaceFailureCase{"ModulusFour",
                             {"--modulus", "4"},
                             "kyven: invalid input: reduction certificate: relative interface "
                             "dimension or coefficient field is invalid\n"},
        InterfaceFailureCase{"NegativeThreshold",
                             {"--threshold=-1"},
                             "kyven: invalid input: reduction certificate: relative interface "
                             "threshold must be non-negative\n"}),
    kyven::testing_support::CaseName());

TEST_F(InterfaceRunTest, UnreadableInputIsTheReadersError) {
  auto result = run({path("missing.txt"), path("out.kri"), "--format", "sparse"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("kyven: ")) << result.err;
  // The output must not be created before the input has been read, so the directory stays empty.
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace
