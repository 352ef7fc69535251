#include "text/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/case_name.hpp"

namespace {

using namespace kyven::text;

const double inf = std::numeric_limits<double>::infinity();

struct IntegerCase {
  std::string name;
  std::string text;
  std::optional<std::uint64_t> value;
  std::string reason;
};

class UnsignedTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(UnsignedTest, ParsesOrGivesTheReason) {
  auto parsed = parse_u64(GetParam().text);
  if (GetParam().value) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, *GetParam().value);
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedTest,
    testing::Values(
        IntegerCase{"Zero", "0", 0, ""},
        IntegerCase{"LeadingPlus", "+12", 12, ""},
        IntegerCase{"LeadingZeros", "007", 7, ""},
        IntegerCase{"Max", "18446744073709551615", 18446744073709551615ULL, ""},
        IntegerCase{"Empty", "", std::nullopt, "cannot parse integer from empty string"},
        IntegerCase{"PlusOnly", "+", std::nullopt, "invalid digit found in string"},
        IntegerCase{"Negative", "-1", std::nullopt, "invalid digit found in string"},
        IntegerCase{"Fraction", "12.0", std::nullopt, "invalid digit found in string"},
        IntegerCase{"LeadingSpace", " 1", std::nullopt, "invalid digit found in string"},
        IntegerCase{"Underscore", "1_000", std::nullopt, "invalid digit found in string"},
        IntegerCase{"DoublePlus", "++1", std::nullopt, "invalid digit found in string"},
        IntegerCase{"MaxPlusOne", "18446744073709551616", std::nullopt,
                    "number too large to fit in target type"},
        // Digits are read left to right: the overflow comes first.
        IntegerCase{"OverflowBeforeBadDigit", "99999999999999999999x", std::nullopt,
                    "number too large to fit in target type"}),
    kyven::testing_support::CaseName());

TEST(SignedTest, RangeEndsAndReasons) {
  EXPECT_EQ(parse_i64("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("+9223372036854775807").value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_i64("-1").value(), -1);
  EXPECT_EQ(parse_i64("-9223372036854775809").error(), "number too small to fit in target type");
  EXPECT_EQ(parse_i64("9223372036854775808").error(), "number too large to fit in target type");
  EXPECT_EQ(parse_i64("-").error(), "invalid digit found in string");
  EXPECT_EQ(parse_i64("").error(), "cannot parse integer from empty string");
}

struct FloatCase {
  std::string name;
  std::string text;
  std::optional<double> value;
};

class FloatTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatTest, AcceptsTheStandardSyntaxOnly) {
  auto parsed = parse_f64(GetParam().text);
  if (GetParam().value) {
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(*parsed, *GetParam().value) << GetParam().text;
    EXPECT_EQ(std::signbit(*parsed), std::signbit(*GetParam().value)) << GetParam().text;
  } else {
    ASSERT_FALSE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed.error(), "invalid float literal");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatTest,
    testing::Values(
        FloatCase{"Exponent", "1e3", 1000.0},
        FloatCase{"Negative", "-1.5", -1.5},
        FloatCase{"PlusWithoutIntegerPart", "+.5", 0.5},
        FloatCase{"NoFractionDigits", "5.", 5.0},
        FloatCase{"CapitalNegativeExponent", "1E-2", 0.01},
        FloatCase{"PlusExponent", "2.5e+1", 25.0},
        FloatCase{"NegativeZero", "-0", -0.0},
        FloatCase{"Inf", "inf", inf},
        FloatCase{"NegativeInfinity", "-Infinity", -inf},
        FloatCase{"InfUpperCase", "INF", inf},
        FloatCase{"OverflowToInf", "1e400", inf},
        FloatCase{"OverflowToNegativeInf", "-1e400", -inf},
        FloatCase{"UnderflowToZero", "1e-400", 0.0},
        FloatCase{"HugeExponent", "1e99999999999999999999", inf},
        FloatCase{"TinyMantissaTinyExponent", "0.0000000000000000000000000000000000001e-300", 0.0},
        FloatCase{"SmallestSubnormal", "4.9e-324", 4.9e-324},
        FloatCase{"DotOnly", ".", std::nullopt},
        FloatCase{"ExponentOnly", "e5", std::nullopt},
        FloatCase{"EmptyExponent", "1e", std::nullopt},
        FloatCase{"TwoDots", "1.2.3", std::nullopt},
        FloatCase{"Hexadecimal", "0x10", std::nullopt},
        FloatCase{"TruncatedInfinity", "infin", std::nullopt},
        FloatCase{"NanPayload", "nan(1)", std::nullopt},
        FloatCase{"LeadingSpace", " 1", std::nullopt},
        FloatCase{"TrailingSpace", "1 ", std::nullopt},
        FloatCase{"DoubleMinus", "--1", std::nullopt},
        FloatCase{"DecimalComma", "1,5", std::nullopt}),
    kyven::testing_support::CaseName());

TEST(FloatWordsTest, NanInAnyCaseAndTheEmptyText) {
  EXPECT_TRUE(std::isnan(parse_f64("NaN").value()));
  EXPECT_TRUE(std::isnan(parse_f64("-nan").value()));
  EXPECT_EQ(parse_f64("").error(), "cannot parse float from empty string");
}

TEST(Utf8Test, FaultsAndDescriptions) {
  EXPECT_FALSE(utf8_fault("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80").has_value());
  struct Case {
    std::string bytes;
    std::string description;
  };
  for (const auto& [bytes, description] : std::vector<Case>{
           {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
           {"a\xC3(", "invalid utf-8 sequence of 1 bytes from index 1"},
           {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
           {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
           {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
           {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
           {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"}}) {
    auto fault = utf8_fault(bytes);
    ASSERT_TRUE(fault.has_value()) << description;
    EXPECT_EQ(fault->description(), description);
  }
}

TEST(Utf8Test, LossyReplacesEachInvalidSequence) {
  EXPECT_EQ(lossy("a\xFF" "b\xE2\x82" "c"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_EQ(lossy("end\xE2\x82"), "end\xEF\xBF\xBD");
  EXPECT_EQ(lossy("ok \xC3\xA9"), "ok \xC3\xA9");
}

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t0 1\xC2\xA0\r"), "0 1");
  EXPECT_EQ(trim("\xE3\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim(" \xC2\x85 "), "");
}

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
