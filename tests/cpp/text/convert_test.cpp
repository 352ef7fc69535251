#include "text/convert.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.hpp"

namespace {

using namespace kyven::text;

struct PathCase {
  std::string name;
  std::string path;
  std::optional<std::string> file;
  std::string directory;
};

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, FileNameAndDirectory) {
  auto file = file_name(GetParam().path);
  ASSERT_EQ(file.has_value(), GetParam().file.has_value()) << GetParam().path;
  if (file) {
    EXPECT_EQ(*file, *GetParam().file);
    EXPECT_EQ(parent_directory(GetParam().path), GetParam().directory);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathTest,
    testing::Values(
        PathCase{"PlainName", "out.bin", "out.bin", "."},
        PathCase{"InDirectory", "out/h1.json", "h1.json", "out"},
        PathCase{"InRoot", "/abs", "abs", "/"},
        PathCase{"TrailingSlash", "a/b/", "b", "a"},
        PathCase{"TrailingDot", "a/b/.", "b", "a"},
        PathCase{"DotDirectory", "./x", "x", "."},
        PathCase{"DoubleSlash", "a//b", "b", "a"},
        PathCase{"RootOnly", "/", std::nullopt, ""},
        PathCase{"Empty", "", std::nullopt, ""},
        PathCase{"Dot", ".", std::nullopt, ""},
        PathCase{"DotDot", "..", std::nullopt, ""},
        PathCase{"EndsInDotDot", "a/..", std::nullopt, ""}),
    kyven::testing_support::CaseName());

}  // namespace
