/*
 * Pins down how text becomes numbers and how raw bytes are checked, repaired and trimmed as UTF-8.
 * The integer and float tables each pair a text with a value or with nothing, and one test body
 * per table takes the accepting or the refusing branch by that. Refusals are compared by their
 * exact wording, so rewording a message in the library fails here as much as a wrong value does.
 * The remaining tests call the functions directly on byte strings written as hex escapes.
 */
#include "text/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kyven::text;

const double inf = std::numeric_limits<double>::infinity();

// An empty value means the text must be refused; reason is compared only then, so accepted cases
// leave it blank.
struct IntegerCase {
  std::string text;
  std::optional<std::uint64_t> value;
  std::string reason;
};

class UnsignedTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(UnsignedTest, ParsesOrGivesTheReason) {
  auto parsed = parse_u64(GetParam().text);
  if (GetParam().value) {
    // ASSERT rather than EXPECT, because the next line dereferences the result and must not run
    // without a value.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, *GetParam().value);
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), GetParam().reason);
  }
}

// The upper end is 2^64 - 1 = 18446744073709551615; one more must be refused as too large, not
// wrapped to 0. A plus sign and leading zeros are part of the grammar, while a minus counts as an
// invalid digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedTest,
    testing::Values(IntegerCase{"0", 0, ""}, IntegerCase{"+12", 12, ""},
                    IntegerCase{"007", 7, ""},
                    IntegerCase{"18446744073709551615", 18446744073709551615ULL, ""},
                    IntegerCase{"", std::nullopt, "cannot parse integer from empty string"},
                    IntegerCase{"+", std::nullopt, "invalid digit found in string"},
                    IntegerCase{"-1", std::nullopt, "invalid digit found in string"},
                    IntegerCase{"12.0", std::nullopt, "invalid digit found in string"},
                    IntegerCase{" 1", std::nullopt, "invalid digit found in string"},
                    IntegerCase{"1_000", std::nullopt, "invalid digit found in string"},
                    IntegerCase{"++1", std::nullopt, "invalid digit found in string"},
                    IntegerCase{"18446744073709551616", std::nullopt,
                                "number too large to fit in target type"},
                    // Digits are read left to right: the overflow comes first.
                    IntegerCase{"99999999999999999999x", std::nullopt,
                                "number too large to fit in target type"}));

// The signed range is lopsided: -2^63 fits but +2^63 does not, so 9223372036854775808 is accepted
// only with its minus. The sign also picks the reason, too small below the range and too large
// above it.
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
  std::string text;
  std::optional<double> value;
};

class FloatTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatTest, AcceptsTheStandardSyntaxOnly) {
  auto parsed = parse_f64(GetParam().text);
  if (GetParam().value) {
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(*parsed, *GetParam().value) << GetParam().text;
    // -0.0 == 0.0 holds, so the equality above cannot tell "-0" read as 0.0 from the right answer;
    // the sign bit can.
    EXPECT_EQ(std::signbit(*parsed), std::signbit(*GetParam().value)) << GetParam().text;
  } else {
    ASSERT_FALSE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed.error(), "invalid float literal");
  }
}

// Values out of range are accepted, not refused: 1e400 becomes infinity and 1e-400 becomes zero.
// NaN has no place in this table, since it never equals itself and the equality check would fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatTest,
    testing::Values(FloatCase{"1e3", 1000.0}, FloatCase{"-1.5", -1.5}, FloatCase{"+.5", 0.5},
                    FloatCase{"5.", 5.0}, FloatCase{"1E-2", 0.01}, FloatCase{"2.5e+1", 25.0},
                    FloatCase{"-0", -0.0}, FloatCase{"inf", inf}, FloatCase{"-Infinity", -inf},
                    FloatCase{"INF", inf}, FloatCase{"1e400", inf}, FloatCase{"-1e400", -inf},
                    FloatCase{"1e-400", 0.0}, FloatCase{"1e99999999999999999999", inf},
                    FloatCase{"0.0000000000000000000000000000000000001e-300", 0.0},
                    FloatCase{"4.9e-324", 4.9e-324}, FloatCase{".", std::nullopt},
                    FloatCase{"e5", std::nullopt}, FloatCase{"1e", std::nullopt},
                    FloatCase{"1.2.3", std::nullopt}, FloatCase{"0x10", std::nullopt},
                    FloatCase{"infin", std::nullopt}, FloatCase{"nan(1)", std::nullopt},
                    FloatCase{" 1", std::nullopt}, FloatCase{"1 ", std::nullopt},
                    FloatCase{"--1", std::nullopt}, FloatCase{"1,5", std::nullopt}));

TEST(FloatWordsTest, NanInAnyCaseAndTheEmptyText) {
  EXPECT_TRUE(std::isnan(parse_f64("NaN").value()));
  EXPECT_TRUE(std::isnan(parse_f64("-nan").value()));
  EXPECT_EQ(parse_f64("").error(), "cannot parse float from empty string");
}

TEST(Utf8Test, FaultsAndDescriptions) {
  // Well-formed sequences of two, three and four bytes (U+00E9, U+20AC, U+1F600) must give no
  // fault.
  EXPECT_FALSE(utf8_fault("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80").has_value());
  struct Case {
    std::string bytes;
    std::string description;
  };
  // The reported length counts the bytes that still made a valid start: in E2 82 ( two bytes fit
  // before the parenthesis breaks the sequence, so 2. After ED the byte A0 is already out of
  // range, so a surrogate counts 1. A sequence cut off by the end of the text is incomplete and
  // has no length.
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
  // E2 82 is two bytes but one broken sequence, so it yields a single U+FFFD (EF BF BD). The
  // literals are split because a hex escape takes in every hex digit after it, and "b" and "c" are
  // hex digits.
  EXPECT_EQ(lossy("a\xFF" "b\xE2\x82" "c"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_EQ(lossy("end\xE2\x82"), "end\xEF\xBF\xBD");
  EXPECT_EQ(lossy("ok \xC3\xA9"), "ok \xC3\xA9");
}

// White space is judged by code point, not by byte: U+00A0, U+3000, U+2028 and U+0085 all go,
// while the space inside "0 1" stays and a two-byte letter is left whole. Text made only of white
// space trims to nothing.
TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t0 1\xC2\xA0\r"), "0 1");
  EXPECT_EQ(trim("\xE3\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim(" \xC2\x85 "), "");
}

}  // namespace
