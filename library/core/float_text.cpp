/*
 * Writes doubles as plain decimal text by taking the shortest scientific digits and placing the
 * decimal point by hand. write_display does the work in the caller's buffer, which must have room
 * for max_display_length characters; display wraps the result in a string, and debug builds on
 * display.
 */
#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kyven::core::float_text {

char* write_display(char* out, double value) {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (std::isinf(value)) {
    if (value < 0) {
      *out++ = '-';
    }
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  // std::to_chars in fixed form prints the exact binary expansion of large
  // values; the scientific form gives the shortest round-trip digits, which
  // are then placed around the decimal point here.
  char scientific[64];
  auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                              std::chars_format::scientific);
  const char* cursor = scientific;
  const char* end = result.ptr;
  // The sign is taken from the text, not from a comparison with zero, so -0.0 keeps its minus.
  if (*cursor == '-') {
    *out++ = '-';
    ++cursor;
  }
  char digits[32];
  std::size_t count = 0;
  while (cursor != end && *cursor != 'e') {
    if (*cursor != '.') {
      digits[count++] = *cursor;
    }
    ++cursor;
  }
  int exponent = 0;
  if (cursor != end) {
    ++cursor;  // 'e'
    bool negative = *cursor == '-';
    ++cursor;  // sign, always present
    int magnitude = 0;
    std::from_chars(cursor, end, magnitude);
    exponent = negative ? -magnitude : magnitude;
  }
  // The value is 0.d1d2...dk times 10^(exponent + 1).
  const long point = static_cast<long>(exponent) + 1;
  const long length = static_cast<long>(count);
  // Below one: 0.00125 has digits 125 and exponent -3, so point is -2 and two zeros go between
  // "0." and the digits.
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (long i = 0; i < -point; ++i) {
      *out++ = '0';
    }
    std::memcpy(out, digits, count);
    return out + count;
  }
  // Whole numbers: 1500 has digits 15 and point 4, so two zeros follow; zero has the digit 0 and
  // point 1 and gets none.
  if (point >= length) {
    std::memcpy(out, digits, count);
    out += count;
    for (long i = length; i < point; ++i) {
      *out++ = '0';
    }
    return out;
  }
  // The point falls inside the digits: 12.5 has digits 125 and point 2, giving 12, the dot, then
  // 5.
  std::memcpy(out, digits, static_cast<std::size_t>(point));
  out += point;
  *out++ = '.';
  std::memcpy(out, digits + point, static_cast<std::size_t>(length - point));
  return out + (length - point);
}

std::string display(double value) {
  char buffer[max_display_length];
  char* end = write_display(buffer, value);
  return std::string(buffer, end);
}

std::string debug(double value) {
  std::string text = display(value);
  if (std::isfinite(value) && text.find('.') == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace kyven::core::float_text
