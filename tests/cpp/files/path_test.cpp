/*
 * Table tests for splitting a path into file name and parent directory, and for the form in which
 * a path is shown in messages. Each table row becomes one named test case.
 */
#include "files/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace kyven::files;

// An empty name means that the path has no file name; directory is then not compared.
struct PathCase {
  std::string case_name;
  std::string path;
  std::optional<std::string> name;
  std::string directory;
};

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, FileNameAndDirectory) {
  auto name = file_name(GetParam().path);
  // Stops the case on a mismatch, so that the expected name is dereferenced below only when it is
  // there.
  ASSERT_EQ(name.has_value(), GetParam().name.has_value()) << GetParam().path;
  if (name) {
    EXPECT_EQ(*name, *GetParam().name);
    EXPECT_EQ(parent_directory(GetParam().path), GetParam().directory);
  }
}

// A trailing slash or dot is passed over, so "a/b/" names b in a, while a path ending in ".." has
// no name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathTest,
    testing::Values(PathCase{"BareName", "out.bin", "out.bin", "."},
                    PathCase{"InADirectory", "out/h1.json", "h1.json", "out"},
                    PathCase{"InTheRoot", "/abs", "abs", "/"},
                    PathCase{"TrailingSlash", "a/b/", "b", "a"},
                    PathCase{"TrailingDot", "a/b/.", "b", "a"},
                    PathCase{"LeadingDot", "./x", "x", "."},
                    PathCase{"DoubleSlash", "a//b", "b", "a"},
                    PathCase{"Root", "/", std::nullopt, ""},
                    PathCase{"Empty", "", std::nullopt, ""},
                    PathCase{"Dot", ".", std::nullopt, ""},
                    PathCase{"DotDot", "..", std::nullopt, ""},
                    PathCase{"EndsInDotDot", "a/..", std::nullopt, ""}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.case_name; });

struct ShownCase {
  std::string name;
  std::string path;
  std::string shown;
};

class DisplayNameTest : public testing::TestWithParam<ShownCase> {};

// Ordinary names show byte for byte; a name never brings a line break, a NUL
// or an escape sequence into a message.
TEST_P(DisplayNameTest, ShownAsMessagesShowIt) {
  EXPECT_EQ(display_name(GetParam().path), GetParam().shown);
}

// The Nul row gives its length, as the string would otherwise end at the NUL. A backslash is shown
// unchanged, and the byte FF, which is not UTF-8, becomes the replacement character U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Paths, DisplayNameTest,
    testing::Values(ShownCase{"Plain", "out/h1 (copy).json", "out/h1 (copy).json"},
                    ShownCase{"Backslash", R"(C:\data\x.pts)", R"(C:\data\x.pts)"},
                    ShownCase{"Newline", "x\nnope.ldm", R"(x\nnope.ldm)"},
                    ShownCase{"Nul", std::string("a\0b", 3), R"(a\0b)"},
                    ShownCase{"Escape", "\x1B]0;title\x07", R"(\u{1b}]0;title\u{7})"},
                    ShownCase{"NotUtf8", "\xFF.ldm", "\xEF\xBF\xBD.ldm"}),
    [](const testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

}  // namespace
