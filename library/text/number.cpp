/*
 * Parses a whole text as an integer or a float, with constant texts as the reasons for refusal.
 * Each parser hands a range of characters to a scanner and then requires that the scan stopped at
 * the end of the text, so trailing characters are refused. A separate helper chooses infinity or
 * zero for a float literal outside the range.
 */
#include "text/number.hpp"

#include <limits>

namespace kyven::text::number {

namespace {

constexpr Reason empty_integer = "cannot parse integer from empty string";
constexpr Reason invalid_digit = "invalid digit found in string";
constexpr Reason too_large = "number too large to fit in target type";
constexpr Reason too_small = "number too small to fit in target type";
constexpr Reason empty_float = "cannot parse float from empty string";
constexpr Reason invalid_float = "invalid float literal";

}  // namespace

std::expected<std::uint64_t, Reason> parse_u64(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(empty_integer);
  }
  const char* p = text.data();
  const char* const end = p + text.size();
  if (*p == '+') {
    ++p;
  }
  detail::Digits digits = detail::scan_digits(p, end, std::numeric_limits<std::uint64_t>::max());
  // Overflow is tested before the stop position, so it is the reason given when both would apply.
  if (digits.overflow) {
    return std::unexpected(too_large);
  }
  // The pointer is already past the sign, so a scan that stops where it began means there was no
  // digit, as in "+".
  if (digits.stop == p || digits.stop != end) {
    return std::unexpected(invalid_digit);
  }
  return digits.value;
}

std::expected<std::int64_t, Reason> parse_i64(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(empty_integer);
  }
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The magnitude of the most negative value is one more than the largest.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  detail::Digits digits = detail::scan_digits(p, end, negative ? largest + 1 : largest);
  if (digits.overflow) {
    return std::unexpected(negative ? too_small : too_large);
  }
  if (digits.stop == p || digits.stop != end) {
    return std::unexpected(invalid_digit);
  }
  // The negation is done unsigned, where it wraps: the magnitude 2^63 stays 2^63 and converts to
  // the most negative value without signed overflow.
  return static_cast<std::int64_t>(negative ? 0 - digits.value : digits.value);
}

std::expected<double, Reason> parse_f64(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(empty_float);
  }
  const char* const end = text.data() + text.size();
  Scan<double> scan = scan_f64(text.data(), end);
  if (scan.stop != end) {
    return std::unexpected(invalid_float);
  }
  return scan.value;
}

namespace detail {

// Expects an unsigned literal already known to be well formed and out of range, so only the
// direction is left to find. "12e400" gives 2 + 400 = 402 and infinity; "0.004e-400" gives -2 -
// 400 = -402 and zero.
double out_of_range_value(const char* digits, const char* end) {
  // Decimal exponent of the leading non-zero digit, relative to the point.
  std::int64_t exponent = 0;
  const char* p = digits;
  while (p < end && *p == '0') {
    ++p;
  }
  bool leading_found = false;
  while (p < end && is_digit(*p)) {
    leading_found = true;
    ++exponent;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    // Zeros after the point lower the exponent only when no non-zero digit came before it: "5.001"
    // stays at 1.
    if (!leading_found) {
      while (p < end && *p == '0') {
        --exponent;
        ++p;
      }
    }
    while (p < end && is_digit(*p)) {
      ++p;
    }
  }
  // Setting bit 0x20 turns "E" into "e", so one comparison covers both.
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      negative = *p == '-';
      ++p;
    }
    // Saturates far beyond any float's range and any text's length.
    constexpr std::int64_t cap = std::int64_t{1} << 60;
    std::int64_t written = 0;
    for (; p < end; ++p) {
      written = written >= cap / 10 ? cap : written * 10 + (*p - '0');
    }
    exponent += negative ? -written : written;
  }
  return exponent > 0 ? __builtin_inf() : 0.0;
}

}  // namespace detail

}  // namespace kyven::text::number
