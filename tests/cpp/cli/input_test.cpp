/*
 * Checks how the command line's input helpers turn file names and file contents into typed values.
 * Format inference works on the name alone; the other tests go through real files made by the
 * FileTest fixture, reading a graph or cocycle rows from them or writing phases to them. Failures
 * are compared by their full display text, including the path and line number where the message
 * has one.
 */
#include "cli/input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>

#include "support/constants.hpp"
#include "support/file_test.hpp"

#include "support/case_name.hpp"

namespace {

namespace fs = std::filesystem;
using kyven::circular::model::CocycleRow;
using kyven::cli::args::InputFormat;
using namespace kyven::cli::input;
using kyven::testing_support::FileTest;

using kyven::testing_support::inf;

struct FormatCase {
  std::string name;
  std::string path;
  InputFormat format;
};

class InferFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(InferFormatTest, FromTheFileName) {
  EXPECT_EQ(infer_format(GetParam().path), GetParam().format) << GetParam().path;
}

// Only the extension of the last path component counts, in either letter case, and a trailing
// slash is ignored. A leading dot starts a hidden name, not an extension, so ".csv" has none while
// ".a.pts" has "pts". Names that match no point-cloud extension fall back to LowerDistance, even
// "graph.sparse": a triplet file needs its format given.
INSTANTIATE_TEST_SUITE_P(
    Cases, InferFormatTest,
    testing::Values(FormatCase{"Csv", "a.csv", InputFormat::PointCloud},
                    FormatCase{"CsvUpperCase", "A.CSV", InputFormat::PointCloud},
                    FormatCase{"PtsInDirectory", "dir/cloud.pts", InputFormat::PointCloud},
                    FormatCase{"XyzMixedCase", "x.Xyz", InputFormat::PointCloud},
                    FormatCase{"LastExtensionCsv", "a.tar.csv", InputFormat::PointCloud},
                    FormatCase{"CsvWithTrailingSlash", "cloud.csv/", InputFormat::PointCloud},
                    FormatCase{"HiddenPts", ".a.pts", InputFormat::PointCloud},
                    FormatCase{"TxtUpperCase", "m.TXT", InputFormat::LowerDistance},
                    FormatCase{"NoExtension", "m", InputFormat::LowerDistance},
                    FormatCase{"HiddenFileNamedCsv", ".csv", InputFormat::LowerDistance},
                    FormatCase{"CsvxExtension", "a.csvx", InputFormat::LowerDistance},
                    FormatCase{"CsExtension", "a.cs", InputFormat::LowerDistance},
                    FormatCase{"EmptyExtension", "a.", InputFormat::LowerDistance},
                    FormatCase{"CsvDirectoryOnly", "dir.csv/data", InputFormat::LowerDistance},
                    FormatCase{"SparseExtension", "graph.sparse", InputFormat::LowerDistance},
                    FormatCase{"NotUtf8Extension", "a.\xFF\xFE\xFD", InputFormat::LowerDistance},
                    FormatCase{"NonAsciiExtension", "a.cs\xC3\xA9", InputFormat::LowerDistance},
                    FormatCase{"EndsInDotDot", "a/..", InputFormat::LowerDistance},
                    FormatCase{"Root", "/", InputFormat::LowerDistance},
                    FormatCase{"Empty", "", InputFormat::LowerDistance}),
    kyven::testing_support::CaseName());

using PhaseTest = FileTest;

TEST_F(PhaseTest, OneLinePerVertex) {
  ASSERT_TRUE(write_phases(path("p"), std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(read(path("p")), "0 0\n1 0.5\n");
  // Small values are spelled out without an exponent, and 1/3 gets the 16 digits that are enough
  // to read the same double back.
  ASSERT_TRUE(write_phases(path("q"), std::vector<double>{0.25, 0.0000001, 1.0 / 3.0}));
  EXPECT_EQ(read(path("q")), "0 0.25\n1 0.0000001\n2 0.3333333333333333\n");
  // No phases still means a file, only an empty one.
  ASSERT_TRUE(write_phases(path("empty"), std::vector<double>{}));
  EXPECT_TRUE(fs::exists(path("empty")));
  EXPECT_EQ(read(path("empty")), "");
}

// Points 0, 1 and 3 on a line in each format: their graph keeps the pairs
// within the threshold, else within the enclosing radius (2), and a triplet
// file keeps every listed edge.
struct ProofInputCase {
  std::string name;
  std::string file;
  std::string content;
  // Without a value the format is inferred from the file name.
  std::optional<InputFormat> format;
  // Without a value the enclosing radius takes its place.
  std::optional<double> threshold;
  std::uint64_t edges;
};

class ProofInputTest : public FileTest, public testing::WithParamInterface<ProofInputCase> {};

TEST_P(ProofInputTest, GraphOfTheInput) {
  const auto& c = GetParam();
  const std::string file = write(c.file, c.content);
  // The edge count must not depend on the thread count, and 0 is accepted as one.
  for (std::uint64_t threads : {0, 1, 4}) {
    auto graph = read_proof_input(file, c.format, threads, c.threshold);
    ASSERT_TRUE(graph.has_value()) << graph.error().display();
    EXPECT_EQ(graph->n, 3u);
    EXPECT_EQ(graph->edge_count(), c.edges) << threads;
  }
}

// The distances are 1, 2 and 3. The farthest neighbour of the middle point is at 2 and that of
// each end at 3, so the enclosing radius is 2 and keeps two edges. MatrixAtThreshold puts the
// threshold exactly on a distance, which shows that the bound is inclusive.
INSTANTIATE_TEST_SUITE_P(
    Formats, ProofInputTest,
    testing::Values(
        ProofInputCase{"PointsAtThreshold", "p.pts", "0\n1\n3\n", {}, 1.5, 1},
        ProofInputCase{"PointsWithinRadius", "p.csv", "0\n1\n3\n", {}, {}, 2},
        ProofInputCase{"MatrixAtThreshold", "m.txt", "1\n3 2\n", {}, 1.0, 1},
        ProofInputCase{"MatrixWithinRadius", "m.txt", "1\n3 2\n", {}, {}, 2},
        ProofInputCase{"PointsByFormat", "p.txt", "0\n1\n3\n", InputFormat::PointCloud, 5.0, 3},
        ProofInputCase{"TripletsIgnoreThreshold", "g.txt", "0 1 1\n1 2 2\n0 2 3\n",
                       InputFormat::Sparse, 1.0, 3}),
    [](const testing::TestParamInfo<ProofInputCase>& info) { return info.param.name; });

using PointRoadTest = FileTest;

// Every point-cloud road names the two lines of a distance that overflows.
TEST_F(PointRoadTest, ProofInputRefusesAnOverflowingDistance) {
  // The outer points are 2e308 apart, beyond the largest double of about 1.8e308, while each lies
  // a finite 1e308 from the middle one.
  const std::string far = write("far.csv", "1e308,0\n0,0\n-1e308,0\n");
  for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{inf}}) {
    auto graph = read_proof_input(far, std::nullopt, 1, threshold);
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().display(),
              "invalid input: " + far + ":3: non-finite distance to the point on line 1");
  }
  // A finite threshold drops the overflowing pair instead of refusing it; the two pairs at exactly
  // 1e308 stay.
  auto apart = read_proof_input(far, std::nullopt, 1, 1e308);
  ASSERT_TRUE(apart.has_value()) << apart.error().display();
  EXPECT_EQ(apart->edge_count(), 2u);
}

// An empty error means that the read must succeed and give rows; otherwise rows is not looked at.
struct CocycleCase {
  std::string name;
  std::string content;
  std::uint32_t modulus;
  std::vector<CocycleRow> rows;
  std::string error;  // after "{path}:" when it names a line
};

class CocycleTest : public FileTest, public testing::WithParamInterface<CocycleCase> {};

TEST_P(CocycleTest, RowsOrTheFirstBadLine) {
  auto file = write("c.txt", GetParam().content);
  auto rows = read_circular_cocycle_bounded(file, GetParam().modulus, 1 << 20);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    EXPECT_EQ(*rows, GetParam().rows);
  } else {
    ASSERT_FALSE(rows.has_value());
    std::string expected = GetParam().error;
    // A leading colon marks an error tied to a line. The file's path is known only once the test
    // has written it, so the prefix is added here.
    if (expected.starts_with(":")) {
      expected = "invalid input: " + file + expected;
    }
    EXPECT_EQ(rows.error().display(), expected);
  }
}

// Coefficients are signed and reduced to 0 up to modulus - 1: with 47, -1 gives 46 and 95 = 2 * 47
// + 1 gives 1. The lowest 64-bit value still parses and one below it does not. Endpoints take no
// minus sign, not even in "-0". A zero modulus is reported only once a row has parsed, so a bad
// field on that row wins and a file without rows passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CocycleTest,
    testing::Values(
        CocycleCase{"ThreeSpellings", "0 1 -1\n0,1,-1\n0, 1, -1\n", 47,
                    {{0, 1, 46}, {0, 1, 46}, {0, 1, 46}}, ""},
        CocycleCase{"Residues", "2 3 47\n3 4 +95\r\n4 5 -9223372036854775808", 47,
                    {{2, 3, 0}, {3, 4, 1}, {4, 5, 11}}, ""},
        CocycleCase{"EmptyPiecesDropped", "0,,1 1 # c\n", 2, {{0, 1, 1}}, ""},
        CocycleCase{"TwoFields", "# c\n0 1\n", 47, {}, ":2: expected u v coefficient"},
        CocycleCase{"VerticalTabIsNoSeparator", "0\v1 1\n", 47, {},
                    ":1: expected u v coefficient"},
        CocycleCase{"BadFirst", "-0 1 1\n", 47, {},
                    ":1: invalid first endpoint: invalid digit found in string"},
        CocycleCase{"BadSecond", "0 x 1\n", 47, {},
                    ":1: invalid second endpoint: invalid digit found in string"},
        CocycleCase{"CoefficientTooSmall", "0 1 -9223372036854775809\n", 47, {},
                    ":1: invalid coefficient: number too small to fit in target type"},
        CocycleCase{"ZeroModulusOnFirstRow", "0 1 1\n", 0, {},
                    "invalid input: circular modulus must be positive"},
        CocycleCase{"BadFieldBeforeZeroModulus", "0 1 z\n", 0, {},
                    ":1: invalid coefficient: invalid digit found in string"},
        CocycleCase{"ZeroModulusWithoutRows", "# only a comment\n\n", 0, {}, ""},
        CocycleCase{"NotUtf8", "\xC3", 2, {},
                    "invalid input: cocycle is not UTF-8: incomplete utf-8 byte sequence from "
                    "index 0"}),
    kyven::testing_support::CaseName());

}  // namespace
