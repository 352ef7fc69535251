/*
 * Checks the readers of point clouds, lower distance matrices and sparse triplets against real
 * files on disk. Tables of small inputs pin down the accepted syntax and the exact error text,
 * each input read with one and with three threads. Generated files of many lines then check that
 * cutting the text into chunks changes neither the values nor which error is reported. The last
 * test drives the window loop and the point sink directly, with sizes small enough that points,
 * line numbers and errors have to be carried across many windows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/matrices.hpp"
#include "io/points.hpp"
#include "io/window.hpp"
#include "core/memory.hpp"
#include <fmt/format.h>

#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "temp_files.hpp"

namespace {

using kyven::distances::Points;
using kyven::distances::Triplet;
namespace points = kyven::io::points;
namespace matrices = kyven::io::matrices;

using kyven::testing_support::inf;

// Expected: the values, or the error's display text with "{}" for the path.
struct PointCase {
  std::string_view name;
  std::string_view content;
  Points points;
  // Left out by the cases that must succeed; when it is set, points is not compared.
  std::string_view error = {};
};

class PointReaderTest : public testing::TestWithParam<PointCase> {};

TEST_P(PointReaderTest, ReadsOrReports) {
  TempFiles files;
  const std::string path = files.write("points.txt", GetParam().content);
  // One thread and three must give the same outcome, so an error case goes on to the next count
  // instead of returning.
  for (std::uint64_t threads : {1, 3}) {
    auto read = points::read_point_cloud(path, threads);
    if (!GetParam().error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().display(), with_path(GetParam().error, path));
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, GetParam().points);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PointReaderTest,
    testing::Values(
        PointCase{"EmptyFile", "", {}},
        PointCase{"CommentsAndBlankLines", "# only\n\n   \n\t# more\n", {}},
        PointCase{"CommasAndSpaces", "1, 2,3\n1 2 3\n", {{1, 2, 3}, {1, 2, 3}}},
        PointCase{"RepeatedCommasAndEmptyRow", "1,,2\n,,,\n-3,.5\n", {{1, 2}, {-3, 0.5}}},
        PointCase{"CrlfLines", "1 2\r\n\r\n3 4\r\n", {{1, 2}, {3, 4}}},
        PointCase{"NoFinalNewline", "1 2\n3 4", {{1, 2}, {3, 4}}},
        PointCase{"LoneCarriageReturnIsWhiteSpace", "1 2\r3 4\r", {{1, 2, 3, 4}}},
        PointCase{"UnicodeWhiteSpace", "1\xC2\xA0" "2\xE3\x80\x80" "3\n", {{1, 2, 3}}},
        PointCase{"Infinities", "inf -INF 1e999\n", {{inf, -inf, inf}}},
        PointCase{"NotANumber", "1 2 x\n", {}, R"(invalid input: {}:1: not a number: "x")"},
        PointCase{"EmptyExponent", "1 2e\n", {}, R"(invalid input: {}:1: not a number: "2e")"},
        PointCase{"ShortRow", "1 2 3\n4 5\n", {},
                  "invalid input: {}:2: point has 2 coordinates, expected 3"},
        PointCase{"BadNumberBeforeRowLength", "1 2 3\n4 5 6 7 x\n", {},
                  R"(invalid input: {}:2: not a number: "x")"},
        PointCase{"NoTrailingComments", "1 2 # note\n", {},
                  R"(invalid input: {}:1: not a number: "#")"},
        PointCase{"LineNumberCountsComments", "# a\n# b\n\n1 y\n", {},
                  R"(invalid input: {}:4: not a number: "y")"},
        PointCase{"ByteOrderMarkIsNotWhiteSpace", "\xEF\xBB\xBF" "1 2\n", {},
                  R"(invalid input: {}:1: not a number: "\u{feff}1")"},
        PointCase{"QuoteAndBackslashEscaped", "1 2\n3 \"q\\\n", {},
                  R"(invalid input: {}:2: not a number: "\"q\\")"},
        PointCase{"CombiningMarkEscaped", "1 x\xCC\x81\n", {},
                  R"(invalid input: {}:1: not a number: "x\u{301}")"}),
    kyven::testing_support::CaseName());

// Kept out of the table because NaN is unequal to itself, so comparing whole point sets would fail
// even on a correct read.
TEST(PointReaderTest, NanCoordinatesAreRead) {
  TempFiles files;
  auto read = points::read_point_cloud(files.write("nan.txt", "nan inf\n"), 1);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_TRUE(std::isnan((*read)[0][0]));
  EXPECT_EQ((*read)[0][1], inf);
}

// The points remember the file, as messages show it, and their lines.
TEST(PointReaderTest, PointsRememberTheirLines) {
  TempFiles files;
  const std::string path = files.write("tab\tname.pts", "# header\n1 2\n3 4\n\n\n5 6\r\n7 8");
  for (std::uint64_t threads : {1, 3}) {
    auto read = points::read_point_cloud(path, threads);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    const kyven::distances::PointSource* source = read->source();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->name(), files.path("tab\\tname.pts"));
    const std::uint64_t lines[] = {2, 3, 6, 7};
    for (std::uint64_t point = 0; point < 4; ++point) {
      EXPECT_EQ(source->line(point), lines[point]) << point;
    }
  }
}

struct LowerCase {
  std::string_view name;
  std::string_view content;
  // The number of points, not of values: n points have n(n-1)/2 condensed entries.
  std::uint64_t n;
  std::vector<double> values;
  std::string_view error = {};
};

class LowerReaderTest : public testing::TestWithParam<LowerCase> {};

TEST_P(LowerReaderTest, ReadsOrReports) {
  TempFiles files;
  const std::string path = files.write("lower.txt", GetParam().content);
  // The thread count must not change the outcome, whether that is a matrix or an error.
  for (std::uint64_t threads : {1, 3}) {
    auto read = matrices::read_lower_distance_matrix(path, threads);
    if (!GetParam().error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().display(), with_path(GetParam().error, path));
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->n, GetParam().n);
    EXPECT_EQ(read->values, GetParam().values);
  }
}

// Only the sequence of numbers matters, not the row breaks: "1 2 3" on one line gives the same 3
// points as a proper triangle. No numbers at all means one point, which has no pairs. Four numbers
// fit no n, as 3 points need 3 and 4 points need 6. A bad token is reported by its line, counting
// the leading blank one, but NaN and negative entries by condensed index from 0, so -2, the second
// number, is at index 1.
INSTANTIATE_TEST_SUITE_P(
    Files, LowerReaderTest,
    testing::Values(
        LowerCase{"Rows", "\n1\n2 3\n", 3, {1, 2, 3}},
        LowerCase{"OneLine", "1 2 3", 3, {1, 2, 3}},
        LowerCase{"TrailingCommasAndCrlf", "1,\r\n2,3,\r\n", 3, {1, 2, 3}},
        LowerCase{"EmptyFileIsOnePoint", "", 1, {}},
        LowerCase{"OnlyComments", "# only comments\n#\n", 1, {}},
        LowerCase{"Infinity", "inf\n", 2, {inf}},
        LowerCase{"NotTriangular", "1 2 3 4\n", 0, {},
                  "invalid input: condensed length 4 is not n(n-1)/2 for any n"},
        LowerCase{"NotANumber", "\n1\n2 x\n", 0, {}, R"(invalid input: {}:3: not a number: "x")"},
        LowerCase{"Nan", "nan\n", 0, {}, "invalid distance: NaN at condensed index 0"},
        LowerCase{"Negative", "1\n-2 3\n", 0, {},
                  "invalid distance: negative entry -2 at condensed index 1"}),
    kyven::testing_support::CaseName());

struct TripletCase {
  std::string_view name;
  std::string_view content;
  // One more than the largest index used, so "+3 4 1" gives 5 points although three of them have
  // no edge.
  std::uint64_t n;
  // Each pair is written with its smaller index first, whichever way round the file has it: "9 0
  // 1" is expected as {0, 9, 1}.
  std::vector<Triplet> edges;
  std::string_view error = {};
};

class TripletReaderTest : public testing::TestWithParam<TripletCase> {};

TEST_P(TripletReaderTest, ReadsOrReports) {
  TempFiles files;
  const std::string path = files.write("triplets.txt", GetParam().content);
  // Both the merged edges and the choice of error have to hold for either thread count.
  for (std::uint64_t threads : {1, 3}) {
    auto read = matrices::read_sparse_matrix(path, threads);
    if (!GetParam().error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().display(), with_path(GetParam().error, path));
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->n, GetParam().n);
    EXPECT_EQ(read->edges(), GetParam().edges);
  }
}

// The order of checks shows in the errors: first the field count, then the fields from left to
// right, then the index range. So "0 x" is short of a field rather than a bad index, and an x
// distance wins over the index 18446744073709551615. That index, 2^64 - 1, still parses but is out
// of range, while 2^64 does not parse. A repeated pair merges if its distances agree and is an
// error if they differ. Index 4294967295 would need 4294967296 points, one above the limit.
// Messages that say "triplet" count from 0.
INSTANTIATE_TEST_SUITE_P(
    Files, TripletReaderTest,
    testing::Values(
        TripletCase{"Spaces", "0 1 0.5\n", 2, {{0, 1, 0.5}}},
        TripletCase{"CommasNoFinalNewline", "0,1,0.5", 2, {{0, 1, 0.5}}},
        TripletCase{"PaddedCommasCrlf", " 0 , 1 , 0.5 \r\n", 2, {{0, 1, 0.5}}},
        TripletCase{"PlusSign", "+3 4 1\n", 5, {{3, 4, 1}}},
        TripletCase{"EmptyFile", "", 0, {}},
        TripletCase{"OnlyComments", "# c\n\n", 0, {}},
        TripletCase{"LargestIndexSetsSize", "9 0 1\n2 1 2\n", 10, {{0, 9, 1}, {1, 2, 2}}},
        TripletCase{"RepeatsMergeUnicodeWhiteSpace", "1 0 2\n0 1 2\n1\xC2\xA0" "0\xC2\xA0" "2\n", 2,
                    {{0, 1, 2}}},
        TripletCase{"TwoFields", "0 1\n", 0, {},
                    "invalid input: {}:1: expected 'i j d', got 2 fields"},
        TripletCase{"FourFields", "0 1 2\n0 1 2 3\n", 0, {},
                    "invalid input: {}:2: expected 'i j d', got 4 fields"},
        TripletCase{"NoFields", ",,\n", 0, {},
                    "invalid input: {}:1: expected 'i j d', got 0 fields"},
        TripletCase{"NoTrailingComments", "1 2 3 # note\n", 0, {},
                    "invalid input: {}:1: expected 'i j d', got 5 fields"},
        TripletCase{"FieldCountBeforeValues", "0 x\n", 0, {},
                    "invalid input: {}:1: expected 'i j d', got 2 fields"},
        TripletCase{"NegativeIndex", "-1 2 1\n", 0, {},
                    R"(invalid input: {}:1: not a vertex index: "-1")"},
        TripletCase{"FractionalIndex", "1.0 2 1\n", 0, {},
                    R"(invalid input: {}:1: not a vertex index: "1.0")"},
        TripletCase{"BadSecondIndex", "0 x 1\n", 0, {},
                    R"(invalid input: {}:1: not a vertex index: "x")"},
        TripletCase{"BadDistance", "0 1 x\n", 0, {}, R"(invalid input: {}:1: not a number: "x")"},
        TripletCase{"FirstBadFieldReported", "x 1 y\n", 0, {},
                    R"(invalid input: {}:1: not a vertex index: "x")"},
        TripletCase{"IndexOutOfRange", "18446744073709551615 0 1\n", 0, {},
                    "invalid input: {}:1: vertex index out of range"},
        TripletCase{"BadDistanceBeforeIndexRange", "0 18446744073709551615 x\n", 0, {},
                    R"(invalid input: {}:1: not a number: "x")"},
        TripletCase{"IndexOverflow", "18446744073709551616 0 1\n", 0, {},
                    R"(invalid input: {}:1: not a vertex index: "18446744073709551616")"},
        TripletCase{"NegativeDistance", "0 1 -2\n", 0, {},
                    "invalid distance: triplet 0: distance must be finite and non-negative, got -2"},
        TripletCase{"NanDistance", "0 1 nan\n", 0, {},
                    "invalid distance: triplet 0: distance must be finite and non-negative, got NaN"},
        TripletCase{"SelfDistance", "2 2 1\n", 0, {},
                    "invalid input: triplet 0: self-distance for vertex 2"},
        TripletCase{"ConflictingPair", "0 1 1\n# c\n1 0 2\n", 0, {},
                    "invalid input: conflicting distances for pair (0, 1): 1 vs 2"},
        TripletCase{"TooManyPoints", "0 4294967295 1\n", 0, {},
                    "invalid input: sparse matrix holds at most 4294967295 points, got 4294967296"}),
    kyven::testing_support::CaseName());

TEST(TripletReaderTest, HugeVertexIndexIsAnErrorNotAnAbort) {
  // 2^37 bytes is 128 GiB; with that much memory the rows might fit and the expected error would
  // not come.
  if (kyven::core::memory::physical_bytes() >= (std::uint64_t{1} << 37)) {
    GTEST_SKIP() << "this machine could hold the rows";
  }
  TempFiles files;
  // Index 4294967294 makes 4294967295 points, exactly the most allowed, so the count check passes
  // and the memory needed for the rows has to be what stops the read.
  auto read = matrices::read_sparse_matrix(files.write("huge.txt", "0 4294967294 1\n"), 2);
  ASSERT_FALSE(read.has_value());
  // rfind from position 0 is a prefix test; the size that follows in the message is left open.
  EXPECT_EQ(read.error().message().rfind("sparse matrix rows needs ", 0), 0u)
      << read.error().display();
}

// Files past the parallel threshold are cut into chunks: results and the
// first error must not depend on the thread count.
class ChunkedReadTest : public testing::Test {
 protected:
  // Counts the header too: the loop below writes lines - 1 triplets after it.
  static constexpr int lines = 120000;  // about 2 MiB

  // Builds the file with some lines replaced, each given as its line number from 1 and its text
  // without the newline. Triplet k stands on line k + 1, below the header; for k = 100 it is "100
  // 1100 3.9". The first index stays below 1000 and the second is above it and different for every
  // k, so there are no self-distances, repeats or conflicts unless a replacement adds them.
  static std::string triplet_file(std::initializer_list<std::pair<int, std::string>> replaced) {
    std::string text = "# generated\n";
    for (int k = 1; k < lines; ++k) {
      auto it = std::find_if(replaced.begin(), replaced.end(),
                             [&](const auto& r) { return r.first == k + 1; });
      if (it != replaced.end()) {
        text += it->second + "\n";
      } else {
        text += fmt::format("{} {} {}.{}\n", k % 1000, 1000 + k, k % 97, k % 13);
      }
    }
    return text;
  }

  TempFiles files;
};

TEST_F(ChunkedReadTest, TripletsAgreeAtOneAndEightThreads) {
  const std::string path = files.write("big.txt", triplet_file({}));
  auto one = matrices::read_sparse_matrix(path, 1);
  auto eight = matrices::read_sparse_matrix(path, 8);
  ASSERT_TRUE(one.has_value()) << one.error().display();
  ASSERT_TRUE(eight.has_value());
  // The largest index is 1000 + 119999, so the size is 121000.
  EXPECT_EQ(one->n, 1000u + lines);
  // Comparing the stored arrays themselves also catches a difference in the order of neighbors,
  // not just in the set of edges.
  EXPECT_EQ(one->offsets, eight->offsets);
  EXPECT_EQ(one->neighbors, eight->neighbors);
  EXPECT_EQ(one->distances, eight->distances);
}

TEST_F(ChunkedReadTest, FirstErrorInFileOrderAtEveryThreadCount) {
  // Errors in what become the third and the seventh of eight chunks.
  const std::string path =
      files.write("bad.txt", triplet_file({{lines * 3 / 8, "1 2"}, {lines * 7 / 8, "1 2 z"}}));
  // The two bad lines, 45000 and 105000, fail in different ways, so the text alone tells which one
  // was reported. A thread that reaches the later one first must not win. The doubled braces leave
  // a {} for with_path to fill in.
  const std::string expected =
      with_path(fmt::format("invalid input: {{}}:{}: expected 'i j d', got 2 fields", lines * 3 / 8), path);
  for (std::uint64_t threads : {1, 2, 8}) {
    auto read = matrices::read_sparse_matrix(path, threads);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), expected) << threads;
  }
}

TEST_F(ChunkedReadTest, PointDimensionAcrossChunks) {
  std::string text;
  for (int k = 0; k < lines; ++k) {
    text += k == lines - 10 ? "1 2\n" : fmt::format("{} {} {}\n", k, k + 0.25, -k);
  }
  const std::string path = files.write("points.txt", text);
  for (std::uint64_t threads : {1, 8}) {
    auto read = points::read_point_cloud(path, threads);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(),
              with_path(fmt::format("invalid input: {{}}:{}: point has 2 coordinates, expected 3",
                                    lines - 9),
                        path));
  }
  // This finds the planted row and no other: the generated rows end in a negative number, or in
  // 0.25 0 for k = 0, so none contains "1 2" right before a newline.
  text.replace(text.find("1 2\n"), 4, "1 2 3\n");
  const std::string fixed = files.write("fixed.txt", text);
  auto one = points::read_point_cloud(fixed, 1);
  auto eight = points::read_point_cloud(fixed, 8);
  ASSERT_TRUE(one.has_value()) << one.error().display();
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(one->size(), static_cast<std::size_t>(lines));
  EXPECT_EQ(*one, *eight);
}

TEST_F(ChunkedReadTest, LowerTriangleAgreesAtOneAndEightThreads) {
  // 700 points: 244650 numbers in rows of growing length.
  std::string text;
  // Row 0 has no entries and leaves a blank line, which the reader skips; the other rows hold 1 to
  // 699 numbers.
  for (int row = 0; row < 700; ++row) {
    for (int col = 0; col < row; ++col) {
      text += fmt::format("{}{}", col == 0 ? "" : " ", (row * 7 + col) % 101 + 0.5);
    }
    text += "\n";
  }
  const std::string path = files.write("lower.txt", text);
  auto one = matrices::read_lower_distance_matrix(path, 1);
  auto eight = matrices::read_lower_distance_matrix(path, 8);
  ASSERT_TRUE(one.has_value()) << one.error().display();
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(one->n, 700u);
  EXPECT_EQ(one->values, eight->values);
  // The last number in the file, 5591 % 101 + 0.5 = 36.5, checks the position of entries against
  // the formula and not just one thread count against another.
  EXPECT_EQ(one->get(699, 698), (699 * 7 + 698) % 101 + 0.5);
}

// Many small windows, each cut into chunks, through the reader thread: the
// sink's merge across windows and chunks.
TEST(SinkTest, ManyChunkedWindows) {
  TempFiles files;
  std::string text;
  for (int k = 0; k < 3000; ++k) {
    // Every tenth line is a comment, which leaves 2700 points out of 3000 lines and makes point
    // numbers and line numbers drift apart.
    text += k % 10 == 0 ? "# c\n" : fmt::format("{} {}\n", k, 0.5 * k);
  }
  const std::string path = files.write("many.txt", text);
  const kyven::io::WindowSizes sizes{512, 64, 4096};
  // Keeps the points of the first run, with one thread, as the baseline for the later ones.
  std::optional<Points> first;
  for (std::uint64_t threads : {1, 2, 5}) {
    // A sink gathers state over a whole read, so each run gets a new one. The pool is declared
    // before the sink that is built on it and is therefore destroyed after it.
    kyven::core::pool::CallPool pool(threads);
    points::PointSink sink(pool);
    // Lowered so that even these small windows are cut into chunks.
    sink.chunks.parallel_threshold = 128;
    auto read = kyven::io::window::for_each_window(
        path, threads,
        [&](std::uint64_t line, std::string_view window) { return sink.window(path, line, window); },
        sizes);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    // The coordinates come out as one flat sequence, merged over the windows; the count and the
    // dimension stay in the sink and are needed to turn it back into points.
    auto coordinates = sink.coordinates.take(sink.chunks, "points");
    ASSERT_TRUE(coordinates.has_value());
    ASSERT_EQ(sink.count, 2700u);
    ASSERT_EQ(sink.dimension, 2u);
    // Every point's line, whatever the windows and chunks.
    std::uint64_t point = 0;
    for (std::uint64_t k = 0; k < 3000; ++k) {
      if (k % 10 != 0) {
        ASSERT_EQ(sink.source.line(point++), k + 1) << "threads " << threads;
      }
    }
    auto points = Points::from_coordinates(std::move(*coordinates), sink.count, 2);
    // Point 8 comes from k = 9, which was written as "9 4.5".
    EXPECT_EQ(points.point(8)[0], 9.0);
    EXPECT_EQ(points.point(8)[1], 4.5);
    if (first) {
      EXPECT_EQ(points, *first);
    } else {
      first = std::move(points);
    }
  }
  text.replace(text.find("2001 1000.5"), 11, "2001 1000.5 9");
  const std::string bad = files.write("bad.txt", text);
  for (std::uint64_t threads : {1, 2, 5}) {
    kyven::core::pool::CallPool pool(threads);
    points::PointSink sink(pool);
    sink.chunks.parallel_threshold = 128;
    auto read = kyven::io::window::for_each_window(
        bad, threads,
        [&](std::uint64_t line, std::string_view window) { return sink.window(bad, line, window); },
        sizes);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(),
              with_path("invalid input: {}:2002: point has 3 coordinates, expected 2", bad));
  }
}

}  // namespace
