/*
 * Holds the whole-text parsers and the in-place scanners of the number module to one grammar. A
 * parser takes a complete text and gives a value or a reason; a scanner reads the longest number
 * from a pointer and tells where it stopped. The two reader helpers turn a scan into a whole-token
 * read by demanding that it stop at the token's end, so a single table can drive both routes for
 * floats and unsigned integers. Signed integers go through their parser alone. Float values are
 * also compared bit for bit with std::from_chars on random and hand-picked decimals.
 */
#include "support/constants.hpp"
#include "text/number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "support/case_name.hpp"

namespace {

namespace number = kyven::text::number;

using kyven::testing_support::inf;
using kyven::testing_support::nan;

// The reasons are matched word for word. They view string literals, which live for the whole
// program, so the case structs can keep them as views.
constexpr std::string_view invalid_float = "invalid float literal";
constexpr std::string_view invalid_digit = "invalid digit found in string";
constexpr std::string_view too_large = "number too large to fit in target type";
constexpr std::string_view too_small = "number too small to fit in target type";

// A whole token as the readers take it: the longest number at its start,
// which must end where the token ends.
std::optional<double> reader_float(std::string_view token) {
  const char* const end = token.data() + token.size();
  number::Scan<double> scan = number::scan_f64(token.data(), end);
  // Two kinds of refusal meet here: for "1e" the scan stops after the 1, one byte short of the
  // end, and for "." it finds no number and gives a null stop. Neither equals the end of the
  // token.
  if (scan.stop != end) {
    return std::nullopt;
  }
  return scan.value;
}

std::optional<std::uint64_t> reader_index(std::string_view token) {
  const char* const end = token.data() + token.size();
  number::Scan<std::uint64_t> scan = number::scan_u64(token.data(), end);
  // An index too large for 64 bits must come out as none as well, so the scanner may not report a
  // stop at the end for 18446744073709551616.
  if (scan.stop != end) {
    return std::nullopt;
  }
  return scan.value;
}

// Bits are compared so that 0.0 and -0.0 differ, which == would hide. For NaN only the sign has to
// match, since the remaining bits may vary between NaNs of equal standing.
bool same_float(double a, double b) {
  return std::isnan(a) ? std::isnan(b) && std::signbit(a) == std::signbit(b)
                       : std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct FloatCase {
  std::string name;
  std::string text;
  std::optional<double> value;  // none: refused with the reason below
  // The default serves every refused text but the empty one, which has a reason of its own.
  std::string_view reason = invalid_float;
};

// The readers' tokens and the command line's option values and file fields
// follow one float grammar: each text is accepted by both with the same bits,
// or refused by both.
class FloatGrammarTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatGrammarTest, ReadersAndCommandLineAgree) {
  const FloatCase& c = GetParam();
  auto parsed = number::parse_f64(c.text);
  auto read = reader_float(c.text);
  if (c.value) {
    // The message after << is evaluated only when the assertion fails, which is just when an error
    // exists to be read. The refusing branch relies on the same thing when it prints the value.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(same_float(*parsed, *c.value)) << *parsed;
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(same_float(*read, *c.value)) << *read;
  } else {
    ASSERT_FALSE(parsed.has_value()) << *parsed;
    EXPECT_EQ(parsed.error(), c.reason);
    // The scanner gives no reason, so on this route only the refusal itself can be checked.
    EXPECT_FALSE(read.has_value()) << *read;
  }
}

// The exponent 99999999999999999999 does not fit in 64 bits, yet it must still lead to infinity.
// Underflow keeps the sign, so -0.0001e-400 is -0.0. In the long run back in range, 10^100000
// times 10^-99999 is 10: a reader that settled on infinity from the digits alone, before seeing
// the exponent, would fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, FloatGrammarTest,
    testing::Values(
        FloatCase{"Integer", "1", 1.0}, FloatCase{"TrailingPoint", "1.", 1.0},
        FloatCase{"LeadingPoint", ".5", 0.5}, FloatCase{"SignedLeadingPoint", "+.5", 0.5},
        FloatCase{"NegativeZero", "-0", -0.0}, FloatCase{"Exponent", "+1e5", 1e5},
        FloatCase{"CapitalExponent", "1E-3", 1e-3}, FloatCase{"PointThenExponent", "1.e2", 100.0},
        FloatCase{"ExponentSign", "2.5e+1", 25.0}, FloatCase{"LeadingZeros", "007.50", 7.5},
        FloatCase{"Inexact", "0.1", 0.1}, FloatCase{"Subnormal", "2.5e-310", 2.5e-310},
        FloatCase{"SmallestSubnormal", "4.9e-324", 4.9e-324}, FloatCase{"Inf", "inf", inf},
        FloatCase{"Infinity", "-Infinity", -inf}, FloatCase{"InfMixedCase", "iNF", inf},
        FloatCase{"Nan", "NaN", nan}, FloatCase{"SignedNan", "+nan", nan},
        FloatCase{"NegativeNan", "-nan", -nan}, FloatCase{"Overflow", "1e309", inf},
        FloatCase{"NegativeOverflow", "-1e309", -inf},
        FloatCase{"HugeExponent", "1000e99999999999999999999", inf},
        FloatCase{"Underflow", "1e-400", 0.0},
        FloatCase{"NegativeUnderflow", "-0.0001e-400", -0.0},
        FloatCase{"UnderflowAfterLeadingZeros",
                  "0.0000000000000000000000000000000000001e-300", 0.0},
        // Runs of digits far longer than any exact significand.
        FloatCase{"LongRunOverflows", "1" + std::string(100000, '0'), inf},
        FloatCase{"LongFractionUnderflows", "0." + std::string(100000, '0') + "1", 0.0},
        FloatCase{"LongRunBackInRange", "1" + std::string(100000, '0') + "e-99999", 10.0},
        FloatCase{"Empty", "", std::nullopt, "cannot parse float from empty string"},
        FloatCase{"ExponentWithoutDigits", "1e", std::nullopt},
        FloatCase{"ExponentSignOnly", "1e+", std::nullopt},
        FloatCase{"PointOnly", ".", std::nullopt}, FloatCase{"PlusOnly", "+", std::nullopt},
        FloatCase{"MinusOnly", "-", std::nullopt},
        FloatCase{"ExponentOnly", "e5", std::nullopt},
        FloatCase{"PointExponent", ".e1", std::nullopt},
        FloatCase{"Hexadecimal", "0x10", std::nullopt},
        FloatCase{"Underscore", "1_000", std::nullopt},
        FloatCase{"TwoPoints", "1.5.3", std::nullopt},
        FloatCase{"Comma", "1,5", std::nullopt},
        FloatCase{"TruncatedWord", "infinit", std::nullopt},
        FloatCase{"LongerWord", "info", std::nullopt},
        FloatCase{"NanPayload", "nan(1)", std::nullopt},
        FloatCase{"TwoSigns", "+-1", std::nullopt},
        FloatCase{"LeadingSpace", " 1", std::nullopt},
        FloatCase{"TrailingSpace", "1 ", std::nullopt},
        FloatCase{"ByteOrderMark", "\xEF\xBB\xBF" "1", std::nullopt}),
    kyven::testing_support::CaseName());

// Here text after the number is expected, and stop is the byte offset just past the number.
struct PrefixCase {
  std::string name;
  std::string text;
  std::ptrdiff_t stop;  // -1: no number at the start
};

// The readers scan a line in place: the longest number at the start, so that
// a token such as "1e" or "2x" is seen to go on past its number.
class FloatPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(FloatPrefixTest, LongestNumberAtTheStart) {
  const PrefixCase& c = GetParam();
  const char* const begin = c.text.data();
  number::Scan<double> scan = number::scan_f64(begin, begin + c.text.size());
  // Null is tested first because subtracting begin from a null pointer would have no meaning.
  EXPECT_EQ(scan.stop == nullptr ? -1 : scan.stop - begin, c.stop);
}

// An exponent without digits is given back whole, letter and sign: "2E-x" stops at 1, after the 2.
// A word cut short falls back to the shorter one, so "infinit" stops at 3, after "inf", while
// "-infinity," stops at 9, one sign and eight letters.
INSTANTIATE_TEST_SUITE_P(
    Texts, FloatPrefixTest,
    testing::Values(PrefixCase{"FollowedBySeparator", "1.5 2", 3},
                    PrefixCase{"ExponentWithoutDigits", "1e", 1},
                    PrefixCase{"ExponentSignWithoutDigits", "2E-x", 1},
                    PrefixCase{"TruncatedWord", "infinit", 3},
                    PrefixCase{"WholeWord", "-infinity,", 9},
                    PrefixCase{"SecondPoint", "1.5.3", 3}, PrefixCase{"Letter", "x1", -1},
                    PrefixCase{"SignOnly", "-", -1}),
    kyven::testing_support::CaseName());

// Every decimal must read as the general parser reads it, bit for bit,
// whichever route the scanner takes to the value.
TEST(FloatValueTest, SameBitsAsTheGeneralParser) {
  // The seed is fixed and the engine's output is laid down by the standard, so a failing token
  // comes up again on the next run.
  std::mt19937_64 random(11);
  auto digits = [&](int count) {
    std::string out;
    for (int k = 0; k < count; ++k) {
      out.push_back(static_cast<char>('0' + random() % 10));
    }
    return out;
  };
  for (int round = 0; round < 200000; ++round) {
    // Zero to 17 digits on each side of the point, so a token can hold up to 34 digits, more than
    // a 64-bit significand can carry.
    const int integer = static_cast<int>(random() % 18);
    const int fraction = static_cast<int>(random() % 18);
    std::string token = digits(integer);
    // When both counts are 0 the token would be empty, so a point and one digit are forced, as in
    // ".7". With integer digits and no fraction the point is left out.
    if (fraction > 0 || integer == 0) {
      token.push_back('.');
      token += digits(std::max(fraction, 1));
    }
    if (random() % 3 == 0) {
      // The exponent runs from -35 to 34. Nonzero values thus stay between about 1e-52 and 1e51,
      // well within the range of a double, so std::from_chars reports no range error and the
      // assertion on it holds.
      token += fmt::format("e{}", static_cast<int>(random() % 70) - 35);
    }
    double expected = 0.0;
    // std::from_chars takes no leading plus, and none is generated here.
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), expected);
    ASSERT_EQ(error, std::errc()) << token;
    // Confirms that the expected value covers the whole token and not just a prefix of it.
    ASSERT_EQ(end, token.data() + token.size());
    auto parsed = number::parse_f64(token);
    ASSERT_TRUE(parsed.has_value()) << token;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*parsed), std::bit_cast<std::uint64_t>(expected))
        << token;
  }
  // Around the largest exactly held significand and the largest exact power.
  for (const char* token : {"9007199254740992", "9007199254740993", "9007199254740991e22",
                            "9007199254740993e-22", "1e22", "1e23", "123456789e-22",
                            "0.000000000000000000000001", "4503599627370497.5",
                            "12345678901234567890", "1234567890123456789"}) {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one,
    // 9007199254740992. In the same way 4503599627370497.5 goes to 4503599627370498. 1e22 is the
    // largest power of ten a double holds exactly and 1e23 the first it does not, so a shortcut
    // that multiplies or divides by an exact power must end there.
    double expected = 0.0;
    std::from_chars(token, token + std::strlen(token), expected);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*number::parse_f64(token)),
              std::bit_cast<std::uint64_t>(expected))
        << token;
  }
}

// T is deduced from both the result and the expected value, so the two must have the same integer
// type. A failed ASSERT leaves only this helper, not the calling test, whose later checks still
// run.
template <class T>
void expect_value_or_reason(const std::expected<T, number::Reason>& parsed,
                            const std::optional<T>& value, std::string_view reason) {
  if (value) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, *value);
  } else {
    ASSERT_FALSE(parsed.has_value()) << *parsed;
    EXPECT_EQ(parsed.error(), reason);
  }
}

struct UnsignedCase {
  std::string name;
  std::string text;
  std::optional<std::uint64_t> value;
  // Stands for every refusal except the empty text and the overflows, which name their own reason.
  std::string_view reason = invalid_digit;
};

// Vertex indices of the triplet reader and unsigned option values and file
// fields of the command line: one grammar, refused with the common reasons.
class UnsignedGrammarTest : public testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedGrammarTest, ReadersAndCommandLineAgree) {
  const UnsignedCase& c = GetParam();
  expect_value_or_reason(number::parse_u64(c.text), c.value, c.reason);
  // Optionals are compared whole, so this one line checks the value when there is one and the
  // refusal when there is none.
  EXPECT_EQ(reader_index(c.text), c.value);
}

// Any nineteen-digit number fits, since 10^19 - 1 is below 2^64, but twenty digits may not:
// 18446744073709551615 does and 18446744073709551616 does not. Counting characters is no
// substitute for checking overflow, as the long run of zeros before 42 shows. A minus is refused
// even before 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnsignedGrammarTest,
    testing::Values(
        UnsignedCase{"Zero", "0", 0}, UnsignedCase{"Plus", "+3", 3},
        UnsignedCase{"LeadingZeros", "007", 7},
        UnsignedCase{"ManyLeadingZeros", "000000000000000000000000042", 42},
        UnsignedCase{"Largest", "18446744073709551615", 18446744073709551615ULL},
        UnsignedCase{"NineteenDigits", "9999999999999999999", 9999999999999999999ULL},
        UnsignedCase{"Empty", "", std::nullopt, "cannot parse integer from empty string"},
        UnsignedCase{"PlusOnly", "+", std::nullopt}, UnsignedCase{"Minus", "-1", std::nullopt},
        UnsignedCase{"MinusZero", "-0", std::nullopt},
        UnsignedCase{"Point", "12.0", std::nullopt},
        UnsignedCase{"Exponent", "1e3", std::nullopt},
        UnsignedCase{"LeadingSpace", " 1", std::nullopt},
        UnsignedCase{"Underscore", "1_000", std::nullopt},
        UnsignedCase{"TwoPluses", "++1", std::nullopt},
        UnsignedCase{"TwoToTheSixtyFour", "18446744073709551616", std::nullopt, too_large},
        UnsignedCase{"TwentyNines", "99999999999999999999", std::nullopt, too_large},
        // Digits are read left to right: the overflow comes first.
        UnsignedCase{"OverflowBeforeBadCharacter", "99999999999999999999x", std::nullopt,
                     too_large},
        UnsignedCase{"BadCharacterBeforeOverflow", "1x99999999999999999999", std::nullopt}),
    kyven::testing_support::CaseName());

// Signed texts have no scanner counterpart in these tests, so a case states only what the parser
// gives.
struct SignedCase {
  std::string name;
  std::string text;
  std::optional<std::int64_t> value;
  std::string_view reason = invalid_digit;
};

class SignedTest : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedTest, ValueOrReason) {
  const SignedCase& c = GetParam();
  expect_value_or_reason(number::parse_i64(c.text), c.value, c.reason);
}

// The largest magnitude depends on the sign: 2^63 after a minus, 2^63 - 1 otherwise. "-0" is plain
// 0 here, though the unsigned grammar refuses it. Only one sign is taken, so in "-+1" the plus is
// read as a bad digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, SignedTest,
    testing::Values(
        SignedCase{"MinusOne", "-1", -1}, SignedCase{"MinusZero", "-0", 0},
        SignedCase{"Smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        SignedCase{"Largest", "+9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        SignedCase{"BelowTheRange", "-9223372036854775809", std::nullopt, too_small},
        SignedCase{"AboveTheRange", "9223372036854775808", std::nullopt, too_large},
        // Past the signed range after nineteen digits, still within the
        // unsigned one: the overflow is found before the bad character.
        SignedCase{"OverflowBeforeBadCharacter", "-9999999999999999999x", std::nullopt,
                   too_small},
        SignedCase{"MinusOnly", "-", std::nullopt}, SignedCase{"TwoSigns", "-+1", std::nullopt},
        SignedCase{"Empty", "", std::nullopt, "cannot parse integer from empty string"}),
    kyven::testing_support::CaseName());

}  // namespace
