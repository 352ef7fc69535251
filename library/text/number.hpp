#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

// The number grammar of the library, written once:
// - a 64-bit float is an optional sign, then either a decimal (digits with an
//   optional '.', at least one digit in all, then optionally 'e' or 'E', an
//   optional sign and at least one digit) or one of the words inf, infinity
//   and nan in any letter case; magnitudes beyond the finite floats become
//   infinity or zero of the text's sign;
// - an unsigned 64-bit integer is an optional '+' and decimal digits with a
//   value below 2^64;
// - a signed 64-bit integer is an optional sign and decimal digits with a
//   value in the signed range.
// The text readers scan numbers in place along a line (the scanners); the
// command line converts whole words and says why one is refused, in the
// words of the common integer and float parsers (the parsers). The parsers
// are built on the scanners, so a text is a number for one exactly when it is
// for the other, with the same value.
namespace kyven::text::number {

// Why a whole text is not a number; static text.
using Reason = std::string_view;

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type" (above the range) or "number too
// small to fit in target type" (a negative value below it). An overflow is
// reported before a bad character that follows it: digits are read left to
// right.
std::expected<std::uint64_t, Reason> parse_u64(std::string_view text);
std::expected<std::int64_t, Reason> parse_i64(std::string_view text);

// "cannot parse float from empty string" or "invalid float literal".
std::expected<double, Reason> parse_f64(std::string_view text);

template <class T>
struct Scan {
  const char* stop;  // just after the number; nullptr when none starts at p
  T value;
};

namespace detail {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Case-insensitive match of a lower-case ASCII word at p.
inline bool word_at(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size()) {
    return false;
  }
  for (std::size_t k = 0; k < word.size(); ++k) {
    if ((p[k] | 0x20) != word[k]) {
      return false;
    }
  }
  return true;
}

struct Digits {
  const char* stop;  // the first non-digit, or the digit that passed the limit
  std::uint64_t value;
  bool overflow;
};

// The decimal digits at p while their value stays at most limit, which is at
// least 10^18 - 1.
inline Digits scan_digits(const char* p, const char* end, std::uint64_t limit) {
  std::uint64_t value = 0;
  // Eighteen digits stay below every limit; only longer runs need the checks.
  const char* const unchecked = end - p > 18 ? p + 18 : end;
  while (p < unchecked && is_digit(*p)) {
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  while (p < end && is_digit(*p)) {
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(*p - '0'), &value) ||
        value > limit) {
      return {p, 0, true};
    }
    ++p;
  }
  return {p, value, false};
}

// The value of a syntactically valid decimal whose magnitude is beyond the
// finite floats: an overflow when its leading digit sits at a positive decimal
// exponent, else an underflow.
double out_of_range_value(const char* digits, const char* end);

// Powers of ten that are exact 64-bit floats (5^22 < 2^53).
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace detail

// The longest float at p; the caller decides whether its token ends at stop.
inline Scan<double> scan_f64(const char* p, const char* end) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* const digits = p;
  const char* q = p;
  // The digits as one integer, exact while there are at most 19 of them.
  std::uint64_t significand = 0;
  while (q < end && detail::is_digit(*q)) {
    significand = significand * 10 + static_cast<std::uint64_t>(*q - '0');
    ++q;
  }
  std::ptrdiff_t digit_count = q - p;
  std::ptrdiff_t fraction_digits = 0;
  if (q < end && *q == '.') {
    const char* fraction = q + 1;
    while (fraction < end && detail::is_digit(*fraction)) {
      significand = significand * 10 + static_cast<std::uint64_t>(*fraction - '0');
      ++fraction;
    }
    fraction_digits = fraction - (q + 1);
    digit_count += fraction_digits;
    if (digit_count > 0) {
      q = fraction;
    }
  }
  double value;
  if (digit_count == 0) {
    if (detail::word_at(p, end, "infinity")) {
      q = p + 8;
      value = __builtin_inf();
    } else if (detail::word_at(p, end, "inf")) {
      q = p + 3;
      value = __builtin_inf();
    } else if (detail::word_at(p, end, "nan")) {
      q = p + 3;
      value = __builtin_nan("");
    } else {
      return {nullptr, 0.0};
    }
    return {q, negative ? -value : value};
  }
  int exponent = 0;
  bool exponent_small = true;
  if (q < end && (*q | 0x20) == 'e') {
    const char* e = q + 1;
    bool exponent_negative = false;
    if (e < end && (*e == '+' || *e == '-')) {
      exponent_negative = *e == '-';
      ++e;
    }
    const char* exponent_digits = e;
    while (e < end && detail::is_digit(*e)) {
      if (exponent < 10000) {
        exponent = exponent * 10 + (*e - '0');
      } else {
        exponent_small = false;
      }
      ++e;
    }
    if (e > exponent_digits) {
      q = e;
      exponent = exponent_negative ? -exponent : exponent;
    } else {
      exponent = 0;
    }
  }
  // Exact operands and one correctly rounded operation: the nearest float,
  // as the general parser would give it.
  if (digit_count <= 19 && exponent_small && significand <= (std::uint64_t{1} << 53)) {
    const std::ptrdiff_t scale = exponent - fraction_digits;
    if (scale >= -22 && scale <= 22) {
      const auto exact = static_cast<double>(significand);
      value = scale < 0 ? exact / detail::exact_powers_of_ten[-scale]
                        : exact * detail::exact_powers_of_ten[scale];
      return {q, negative ? -value : value};
    }
  }
  auto [parsed_end, error] = std::from_chars(digits, q, value);
  if (error == std::errc::result_out_of_range) {
    value = detail::out_of_range_value(digits, q);
  } else if (error != std::errc() || parsed_end != q) {
    return {nullptr, 0.0};
  }
  return {q, negative ? -value : value};
}

// The unsigned integer at p; none when no digit follows the optional '+' or
// the value is 2^64 or more.
inline Scan<std::uint64_t> scan_u64(const char* p, const char* end) {
  if (p < end && *p == '+') {
    ++p;
  }
  detail::Digits digits = detail::scan_digits(p, end, UINT64_MAX);
  if (digits.overflow || digits.stop == p) {
    return {nullptr, 0};
  }
  return {digits.stop, digits.value};
}

}  // namespace kyven::text::number
