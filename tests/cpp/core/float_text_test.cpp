/*
 * Checks the text that display makes of a double: fixed values with their exact text, the largest
 * and smallest magnitudes, and random bit patterns that from_chars has to read back unchanged. No
 * exponent form is accepted for the random values, and NaN gives the same text with either sign.
 * The last test turns to total_less, walking a list of special values and comparing neighbouring
 * pairs both ways.
 */
#include "core/float_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/order.hpp"
#include "support/case_name.hpp"

namespace {

using kyven::core::float_text::display;

struct DisplayCase {
  const char* name;
  double value;
  const char* text;
};

class DisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, ShortestPositionalText) {
  EXPECT_EQ(display(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DisplayTest,
    testing::Values(
        DisplayCase{"Half", 0.5, "0.5"},
        DisplayCase{"Two", 2.0, "2"},
        DisplayCase{"MinusOne", -1.0, "-1"},
        DisplayCase{"Zero", 0.0, "0"},
        DisplayCase{"NegativeZero", -0.0, "-0"},
        DisplayCase{"Inf", std::numeric_limits<double>::infinity(), "inf"},
        DisplayCase{"NegativeInf", -std::numeric_limits<double>::infinity(), "-inf"},
        DisplayCase{"Nan", std::numeric_limits<double>::quiet_NaN(), "NaN"},
        DisplayCase{"NegativeNan", -std::numeric_limits<double>::quiet_NaN(), "NaN"},
        DisplayCase{"TenMillionthIsPositional", 1e-7, "0.0000001"},
        DisplayCase{"Tenth", 0.1, "0.1"},
        DisplayCase{"ThreeDecimals", 123.456, "123.456"},
        DisplayCase{"TenToThe21IsPositional", 1e21, "1000000000000000000000"},
        DisplayCase{"OneThird", 1.0 / 3.0, "0.3333333333333333"},
        DisplayCase{"SumWithRoundingError", 0.1 + 0.2, "0.30000000000000004"}),
    kyven::testing_support::CaseName());

TEST(DisplayTest, LargeValuesArePlacedPositionally) {
  EXPECT_EQ(display(1e300), "1" + std::string(300, '0'));
  // The largest double is about 1.8e308, so its integer part has 309 digits and no fraction
  // follows.
  EXPECT_EQ(display(std::numeric_limits<double>::max()).size(), 309u);
  std::string tiny = display(std::numeric_limits<double>::denorm_min());
  // The smallest double is about 4.94e-324, and the single digit 5 is enough to tell it from its
  // neighbours. That digit stands at decimal place 324, behind 323 zeros.
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
}

TEST(DisplayTest, ReadsBackToTheSameValue) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int k = 0; k < 20000; ++k) {
    // Drawing bits instead of numbers spreads the values over all exponents and both signs. About
    // one pattern in 2048 is an infinity or a NaN and is skipped.
    double value = std::bit_cast<double>(bits(random));
    if (!std::isfinite(value)) {
      continue;
    }
    std::string text = display(value);
    ASSERT_EQ(text.find('e'), std::string::npos) << text;
    double back = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ptr, text.data() + text.size());
    // Bits are compared because == would let -0.0 pass for 0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

TEST(TotalOrderTest, OrdersSpecialValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Strictly ascending: the sign of a NaN puts it at one end or the other, and -0.0 comes before
  // 0.0.
  const double ordered[] = {-nan, -inf, -1.0, -0.0, 0.0, 1e-300, 1.0, inf, nan};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(kyven::core::order::total_less(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(kyven::core::order::total_less(ordered[i + 1], ordered[i])) << i;
  }
}

}  // namespace
