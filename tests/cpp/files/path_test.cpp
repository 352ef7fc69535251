#include "files/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace kyven::files;

struct PathCase {
  std::string path;
  std::optional<std::string> name;
  std::string directory;
};

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, FileNameAndDirectory) {
  auto name = file_name(GetParam().path);
  ASSERT_EQ(name.has_value(), GetParam().name.has_value()) << GetParam().path;
  if (name) {
    EXPECT_EQ(*name, *GetParam().name);
    EXPECT_EQ(parent_directory(GetParam().path), GetParam().directory);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathTest,
    testing::Values(PathCase{"out.bin", "out.bin", "."}, PathCase{"out/h1.json", "h1.json", "out"},
                    PathCase{"/abs", "abs", "/"}, PathCase{"a/b/", "b", "a"},
                    PathCase{"a/b/.", "b", "a"}, PathCase{"./x", "x", "."},
                    PathCase{"a//b", "b", "a"}, PathCase{"/", std::nullopt, ""},
                    PathCase{"", std::nullopt, ""}, PathCase{".", std::nullopt, ""},
                    PathCase{"..", std::nullopt, ""}, PathCase{"a/..", std::nullopt, ""}));

}  // namespace
