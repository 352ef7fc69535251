/*
 * Pins down which doubles a scalar grade accepts and how grades order, then the face check on a
 * graded simplicial complex. The first tests call from_value directly, while a small helper
 * unwraps its result to fill the grade maps. Each face case pairs such a map with the text
 * expected from validate_faces, and an empty text means success. Some maps hold two faults, so
 * they fix the scan order as well as the verdict.
 */
#include "filtration/simplex.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::filtration::ScalarGrade;
using kyven::filtration::simplex::GradeMap;
using kyven::filtration::simplex::validate_faces;

using kyven::testing_support::inf;
using kyven::testing_support::nan;

ScalarGrade grade(double value) { return ScalarGrade::from_value(value).value(); }

TEST(ScalarGradeTest, AcceptsFiniteNonNegativeValues) {
  for (double value : {0.0, 0.5, 1e-320, 1.7976931348623157e308}) {
    auto made = ScalarGrade::from_value(value);
    ASSERT_TRUE(made.has_value()) << value;
    EXPECT_EQ(made->value(), value);
  }
  // Doubles treat -0.0 and 0.0 as equal, so comparing values could not show a kept sign bit; the
  // bits must be zero too.
  auto zero = ScalarGrade::from_value(-0.0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->bits(), 0u);
  EXPECT_EQ(*zero, ScalarGrade{});
}

TEST(ScalarGradeTest, RefusesEverythingElse) {
  // -1e-320 is subnormal, so even the smallest step below zero counts as negative, unlike -0.0.
  for (double value : {nan, -nan, inf, -inf, -1.0, -1e-320}) {
    auto made = ScalarGrade::from_value(value);
    ASSERT_FALSE(made.has_value()) << value;
    EXPECT_EQ(made.error().display(),
              "filtered complex: a scalar grade must be finite and non-negative");
  }
}

TEST(ScalarGradeTest, OrdersLikeTheValues) {
  // 1e-320 is subnormal; flushing it to zero would make these two grades equal.
  EXPECT_LT(grade(0.0), grade(1e-320));
  EXPECT_LT(grade(1e-320), grade(2.0));
  EXPECT_LT(grade(2.0), grade(1e300));
  EXPECT_EQ(grade(-0.0), grade(0.0));
}

struct FaceCase {
  const char* name;
  GradeMap grades;
  const char* message;  // empty: valid
};

class ValidateFacesTest : public testing::TestWithParam<FaceCase> {};

TEST_P(ValidateFacesTest, ReportsTheFirstFault) {
  auto checked = validate_faces(GetParam().grades);
  if (std::string(GetParam().message).empty()) {
    // The streamed text is evaluated only when the expectation fails, so error() is not read on a
    // valid result.
    EXPECT_TRUE(checked.has_value()) << checked.error().message;
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, GetParam().message);
  }
}

// Equal grades pass, as in the edge case where both vertices and the edge sit at 1. A face may not
// exceed its coface: vertex [1] at 1 against edge [0, 1] at 0.5 fails. The last case lists [1, 2,
// 3] before [0, 1, 2] and both lack faces, yet [0, 1, 2] is reported, because keys and not
// insertion decide.
INSTANTIATE_TEST_SUITE_P(
    Faces, ValidateFacesTest,
    testing::Values(
        FaceCase{"Empty", {}, ""},
        FaceCase{"EdgeWithItsVertices",
                 {{{0}, grade(1)}, {{1}, grade(1)}, {{0, 1}, grade(1)}},
                 ""},
        // The face without the first vertex is tried first.
        FaceCase{"FaceWithoutTheFirstVertexFirst",
                 {{{0}, grade(0)},
                  {{1}, grade(0)},
                  {{2}, grade(0)},
                  {{0, 1}, grade(0)},
                  {{0, 1, 2}, grade(0)}},
                 "simplex [0, 1, 2] is missing the face [1, 2]"},
        FaceCase{"MissingMiddleFace",
                 {{{0}, grade(0)},
                  {{1}, grade(0)},
                  {{2}, grade(0)},
                  {{0, 1}, grade(0)},
                  {{1, 2}, grade(0)},
                  {{0, 1, 2}, grade(0)}},
                 "simplex [0, 1, 2] is missing the face [0, 2]"},
        FaceCase{"FaceAfterItsCoface",
                 {{{0}, grade(0)}, {{1}, grade(1)}, {{0, 1}, grade(0.5)}},
                 "face [1] appears after its coface [0, 1]"},
        // Lexicographic order interleaves dimensions: [0, 1] comes before
        // [0, 1, 2], whose missing face would otherwise be reported.
        FaceCase{"LexicographicOrderAcrossDimensions",
                 {{{0}, grade(0)},
                  {{1}, grade(1)},
                  {{2}, grade(0)},
                  {{0, 1}, grade(0.5)},
                  {{0, 1, 2}, grade(2)}},
                 "face [1] appears after its coface [0, 1]"},
        FaceCase{"FirstFaultInKeyOrder",
                 {{{1}, grade(0)}, {{2}, grade(0)}, {{3}, grade(0)}, {{1, 2, 3}, grade(0)},
                  {{0}, grade(0)}, {{0, 1, 2}, grade(0)}},
                 "simplex [0, 1, 2] is missing the face [1, 2]"}),
    kyven::testing_support::CaseName());

}  // namespace
