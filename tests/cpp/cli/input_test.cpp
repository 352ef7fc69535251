#include "cli/input.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/case_name.hpp"

namespace {

namespace fs = std::filesystem;
using kyven::cli::args::InputFormat;
using namespace kyven::cli::input;

const double inf = std::numeric_limits<double>::infinity();

// A fresh directory per test, removed afterwards.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kyven-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  static std::string read(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }

  // Every name in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  std::string temporary(const std::string& name, int attempt) const {
    return path(fmt::format(".{}.{}.{}.tmp", name, ::getpid(), attempt));
  }

  fs::path dir_;
};

struct FormatCase {
  std::string name;
  std::string path;
  InputFormat format;
};

class InferFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(InferFormatTest, FromTheFileName) {
  EXPECT_EQ(infer_format(GetParam().path), GetParam().format) << GetParam().path;
}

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

using BoundedReadTest = FileTest;

TEST_F(BoundedReadTest, FileOfExactlyTheLimitIsRead) {
  auto file = write("a.bin", "0123456789");
  auto bytes = read_bounded_artifact(file, 10, "persistence atlas");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "0123456789");
  EXPECT_TRUE(read_bounded_artifact(write("empty", ""), 0, "persistence atlas")->empty());
  EXPECT_EQ(read_bounded_artifact(file, std::numeric_limits<std::uint64_t>::max(), "x")->size(),
            10u);
}

TEST_F(BoundedReadTest, OverTheLimitCountsLimitPlusOne) {
  for (std::size_t size : {11, 100000}) {
    auto file = write("big.bin", std::string(size, 'x'));
    auto bytes = read_bounded_artifact(file, 10, "persistence atlas");
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().display(),
              "invalid input: persistence atlas has 11 bytes, above the limit 10");
  }
}

TEST_F(BoundedReadTest, LargeFileReadWhole) {
  std::string content;
  for (int k = 0; k < 300000; ++k) {
    content += static_cast<char>('a' + k % 26);
  }
  auto bytes = read_bounded_artifact(write("large", content), 1073741824, "collapse artifact");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
}

TEST_F(BoundedReadTest, OpenAndReadFailures) {
  auto missing = read_bounded_artifact(path("missing"), 10, "interface shard");
  EXPECT_EQ(missing.error().display(),
            "io error: cannot open interface shard " + path("missing") +
                ": No such file or directory (os error 2)");
  auto directory = read_bounded_artifact(dir_.string(), 10, "interface shard");
  EXPECT_EQ(directory.error().display(),
            "io error: cannot read interface shard " + dir_.string() +
                ": Is a directory (os error 21)");
  auto nul = read_bounded_artifact(std::string("a\0b", 3), 10, "interface shard");
  EXPECT_EQ(nul.error().message(),
            std::string("cannot open interface shard a\0b", 31) +
                ": file name contained an unexpected NUL byte");
}

using PublishTest = FileTest;

TEST_F(PublishTest, NewFileAndReplacementLeaveNoTemporary) {
  auto target = path("out.bin");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("first")));
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("second, longer")));
  EXPECT_EQ(read(target), "second, longer");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("")));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(PublishTest, ModeFollowsTheCreationMask) {
  mode_t previous = ::umask(027);
  auto published = write_via_temporary(path("masked"), std::string_view("x"));
  ::umask(previous);
  ASSERT_TRUE(published);
  struct stat info{};
  ASSERT_EQ(::stat(path("masked").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PublishTest, BareNameGoesToTheCurrentDirectory) {
  auto previous = fs::current_path();
  fs::current_path(dir_);
  auto published = write_via_temporary("bare.txt", std::string_view("here"));
  fs::current_path(previous);
  ASSERT_TRUE(published);
  EXPECT_EQ(read(path("bare.txt")), "here");
  EXPECT_EQ(names(), std::vector<std::string>{"bare.txt"});
}

TEST_F(PublishTest, PathsWithoutAFileName) {
  for (std::string target : {std::string("/"), std::string(""), dir_.string() + "/..",
                             std::string("."), std::string("..")}) {
    auto published = write_via_temporary(target, std::string_view("x"));
    ASSERT_FALSE(published.has_value()) << target;
    EXPECT_EQ(published.error().display(),
              "invalid input: output path " + target + " has no file name");
  }
}

TEST_F(PublishTest, StaleTemporaryIsSkippedAndKept) {
  write(".out.bin." + std::to_string(::getpid()) + ".0.tmp", "stale");
  auto target = path("out.bin");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("fresh")));
  EXPECT_EQ(read(target), "fresh");
  EXPECT_EQ(read(temporary("out.bin", 0)), "stale");
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(PublishTest, AllTemporaryNamesTaken) {
  auto target = write("out.bin", "old");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ofstream(temporary("out.bin", attempt)) << "stale";
  }
  auto published = write_via_temporary(target, std::string_view("new"));
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().display(),
            "io error: cannot create a temporary file for output " + target);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names().size(), 101u);
}

TEST_F(PublishTest, MissingDirectoryFailsAtCreation) {
  auto target = path("no-such-dir/out.bin");
  auto published = write_via_temporary(target, std::string_view("x"));
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().display(), "io error: cannot create output file " + target +
                                             ": No such file or directory (os error 2)");
  EXPECT_TRUE(names().empty());
}

int refuse_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// A rename that fails over an existing file leaves that file alone: it is
// neither removed nor replaced, and the temporary file is gone.
TEST_F(PublishTest, FailedRenameKeepsTheExistingFile) {
  auto target = write("out.bin", "precious");
  auto published = detail::write_via_temporary(
      target, std::span(reinterpret_cast<const std::uint8_t*>("new"), 3), &refuse_rename);
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().display(), "io error: cannot write output file " + target +
                                             ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(read(target), "precious");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(PublishTest, DirectoryInTheWayIsReportedAndKept) {
  auto target = path("taken");
  fs::create_directories(dir_ / "taken" / "inner");
  auto published = write_via_temporary(target, std::string_view("x"));
  ASSERT_FALSE(published.has_value());
  EXPECT_TRUE(published.error().display().starts_with("io error: cannot write output file " +
                                                      target + ": "));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inner"));
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

// A write that runs out of room fails the publish before the rename: the old
// output stays as it was. The file-size limit is set in a child process.
TEST_F(PublishTest, FailedWriteKeepsTheOutput) {
  auto target = write("out.bin", "old");
  auto publish_under_limit = [&target] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto published = write_via_temporary(target, std::string(1000, 'x'));
    bool reported = !published.has_value() &&
                    published.error().display() == "io error: cannot write output file " +
                                                       target + ": File too large (os error 27)";
    std::_Exit(reported ? 0 : 1);
  };
  EXPECT_EXIT(publish_under_limit(),
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

using PhaseTest = FileTest;

TEST_F(PhaseTest, OneLinePerVertex) {
  ASSERT_TRUE(write_phases(path("p"), std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(read(path("p")), "0 0\n1 0.5\n");
  ASSERT_TRUE(write_phases(path("q"), std::vector<double>{0.25, 0.0000001, 1.0 / 3.0}));
  EXPECT_EQ(read(path("q")), "0 0.25\n1 0.0000001\n2 0.3333333333333333\n");
  ASSERT_TRUE(write_phases(path("empty"), std::vector<double>{}));
  EXPECT_TRUE(fs::exists(path("empty")));
  EXPECT_EQ(read(path("empty")), "");
}

struct TrajectoryCase {
  std::string name;
  std::string content;
  std::vector<AffineEdgeRow> rows;
  std::string error;
};

class TrajectoryTest : public FileTest, public testing::WithParamInterface<TrajectoryCase> {};

TEST_P(TrajectoryTest, RowsOrTheFirstBadLine) {
  auto rows = read_kinetic_edges(write("t.txt", GetParam().content), 1 << 20);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    EXPECT_EQ(*rows, GetParam().rows);
  } else {
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().display(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrajectoryTest,
    testing::Values(
        TrajectoryCase{"CommentAfterRow", "0 1 2.5 -1 # comment\n", {{0, 1, 2.5, -1.0}}, ""},
        TrajectoryCase{"CrlfAndNoFinalNewline", "0 1 2 3\r\n# c\n\n+4\t5  inf  -0.5",
                       {{0, 1, 2, 3}, {4, 5, inf, -0.5}}, ""},
        TrajectoryCase{"UnicodeSpaceSeparates", "0\xC2\xA0" "1 2 3\n", {{0, 1, 2, 3}}, ""},
        TrajectoryCase{"Empty", "", {}, ""},
        TrajectoryCase{"PhysicalLineNumber", "# header\n\n0 1 2.5\n", {},
                       "invalid input: trajectory line 3 needs u, v, intercept, and velocity"},
        TrajectoryCase{"CommaIsNoSeparator", "0,1,2,3\n", {},
                       "invalid input: trajectory line 1 needs u, v, intercept, and velocity"},
        TrajectoryCase{"NegativeVertex", "0 1 0 0\n-1 2 0 0\n", {},
                       "invalid input: trajectory line 2 has an invalid vertex: invalid digit "
                       "found in string"},
        TrajectoryCase{"SecondVertexTooLarge", "0 18446744073709551616 0 0\n", {},
                       "invalid input: trajectory line 1 has an invalid vertex: number too large "
                       "to fit in target type"},
        TrajectoryCase{"BadIntercept", "0 1 x y\n", {},
                       "invalid input: trajectory line 1 has an invalid coefficient: invalid "
                       "float literal"},
        TrajectoryCase{"BadVelocity", "0 1 1 1..\n", {},
                       "invalid input: trajectory line 1 has an invalid coefficient: invalid "
                       "float literal"},
        TrajectoryCase{"NotUtf8", "0 1\xFF 2 3\n", {},
                       "invalid input: trajectory is not UTF-8: invalid utf-8 sequence of 1 "
                       "bytes from index 3"}),
    kyven::testing_support::CaseName());

TEST_F(FileTest, TrajectoryOverTheLimit) {
  auto rows = read_kinetic_edges(write("t.txt", "0 1 2 3\n"), 4);
  EXPECT_EQ(rows.error().display(),
            "invalid input: affine trajectory has 5 bytes, above the limit 4");
  auto missing = read_kinetic_edges(path("none"), 4);
  EXPECT_TRUE(missing.error().display().starts_with("io error: cannot open affine trajectory "));
}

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
    if (expected.starts_with(":")) {
      expected = "invalid input: " + file + expected;
    }
    EXPECT_EQ(rows.error().display(), expected);
  }
}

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
