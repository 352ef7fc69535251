// The affine trajectory reader: rows, comments, line ends and separators,
// the first bad line, and the byte limit.

#include "io/affine.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"

namespace {

using kyven::io::affine::AffineEdgeRow;
using kyven::io::affine::read_affine_edges;
using kyven::testing_support::FileTest;

using kyven::testing_support::inf;
using kyven::testing_support::error_display;

// An empty error marks a case that must succeed and yield rows; otherwise rows is not looked at.
struct TrajectoryCase {
  std::string name;
  std::string content;
  std::vector<AffineEdgeRow> rows;
  std::string error;
};

// FileTest already is a test fixture, so the parameter comes in through WithParamInterface rather
// than a second fixture base.
class TrajectoryTest : public FileTest, public testing::WithParamInterface<TrajectoryCase> {};

TEST_P(TrajectoryTest, RowsOrTheFirstBadLine) {
  // The limit of 1048576 bytes is far above every content below, so only parsing decides the
  // outcome.
  auto rows = read_affine_edges(write("t.txt", GetParam().content), 1 << 20);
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
  // The file has 8 bytes, yet the message says 5: the count reported is the limit plus one, not
  // the file size.
  auto rows = read_affine_edges(write("t.txt", "0 1 2 3\n"), 4);
  EXPECT_EQ(error_display(rows),
            "invalid input: affine trajectory has 5 bytes, above the limit 4");
  // Only the start is compared, so the test does not depend on how the message goes on after it.
  auto missing = read_affine_edges(path("none"), 4);
  EXPECT_TRUE(error_display(missing).starts_with("io error: cannot open affine trajectory "));
}

}  // namespace
