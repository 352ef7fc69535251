/*
 * Turns text into integers and floats with fixed wordings for refusals, and checks, repairs,
 * decodes and trims UTF-8. The integer parsers take off the sign and share one digit loop, which
 * reports overflow as an empty reason that each parser replaces with its own words. The float
 * parser checks the grammar itself before it calls std::from_chars, then settles out-of-range
 * results by the literal's order of magnitude. Decoding and trimming do no validation, so text
 * from outside must pass utf8_fault or lossy first. Nothing is kept between calls.
 */
#include "text/convert.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kyven::text {

namespace {

// None of these reasons may become empty, because an empty reason is the overflow mark of
// accumulate_digits.
constexpr std::string_view empty_integer = "cannot parse integer from empty string";
constexpr std::string_view invalid_digit = "invalid digit found in string";
constexpr std::string_view too_large = "number too large to fit in target type";
constexpr std::string_view too_small = "number too small to fit in target type";
constexpr std::string_view empty_float = "cannot parse float from empty string";
constexpr std::string_view invalid_float = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths are settled first, so the loop can index both texts with one counter.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Digits are checked and accumulated left to right, so an overflow is
// reported before a bad character that follows it, as users of the common
// integer parsers expect.
template <class Accumulate>
std::expected<void, Reason> accumulate_digits(std::string_view digits, Accumulate&& accumulate) {
  // The parsers refuse an empty text earlier, so this catches a sign with nothing after it, such
  // as "+".
  if (digits.empty()) {
    return std::unexpected(Reason(invalid_digit));
  }
  for (char c : digits) {
    if (!is_digit(c)) {
      return std::unexpected(Reason(invalid_digit));
    }
    if (!accumulate(static_cast<unsigned>(c - '0'))) {
      // The empty reason means overflow. Only the caller knows the sign, and so whether to say too
      // large or too small.
      return std::unexpected(Reason());
    }
  }
  return {};
}

// The decimal order of magnitude of a float literal that the converter found
// out of range: positive means too large (infinity), otherwise too small
// (zero). The exponent saturates, so any length of digits is handled.
bool overflows(std::string_view literal) {
  std::size_t position = 0;
  // The order is the power of ten p that writes the number as 0.d... times 10^p with d not zero:
  // "123.4" gives 3, and "0.004" gives -2 for its two zeros after the point.
  std::int64_t order = 0;
  bool seen_nonzero = false;
  bool after_point = false;
  for (; position < literal.size(); ++position) {
    char c = literal[position];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (!is_digit(c)) {
      break;
    }
    if (!seen_nonzero) {
      if (c != '0') {
        seen_nonzero = true;
        if (!after_point) {
          order = 1;
        }
      } else if (after_point) {
        --order;
      }
    } else if (!after_point) {
      ++order;
    }
  }
  std::int64_t exponent = 0;
  if (position < literal.size()) {
    ++position;  // 'e' or 'E'
    bool negative = false;
    if (position < literal.size() && (literal[position] == '+' || literal[position] == '-')) {
      negative = literal[position] == '-';
      ++position;
    }
    constexpr std::int64_t cap = std::int64_t{1} << 60;
    for (; position < literal.size(); ++position) {
      // The characters here are known to be digits because is_decimal_literal has passed. Once the
      // value reaches a tenth of the cap it jumps to the cap and stays there, so the
      // multiplication cannot overflow.
      exponent = exponent >= cap / 10 ? cap : exponent * 10 + (literal[position] - '0');
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  // The sign is enough because the literal is already known to be out of range: "1e400" gives 1 +
  // 400 = 401, too large, and "1e-400" gives 1 - 400 = -399, too small.
  return order + exponent > 0;
}

// True when text is digits with an optional point (at least one digit in
// all) and an optional exponent with at least one digit.
bool is_decimal_literal(std::string_view text) {
  std::size_t position = 0;
  std::size_t digits = 0;
  while (position < text.size() && is_digit(text[position])) {
    ++position;
    ++digits;
  }
  if (position < text.size() && text[position] == '.') {
    ++position;
    while (position < text.size() && is_digit(text[position])) {
      ++position;
      ++digits;
    }
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." fails.
  if (digits == 0) {
    return false;
  }
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    ++position;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      ++position;
    }
    std::size_t exponent_digits = 0;
    while (position < text.size() && is_digit(text[position])) {
      ++position;
      ++exponent_digits;
    }
    if (exponent_digits == 0) {
      return false;
    }
  }
  return position == text.size();
}

// Continuation bytes have 10 as their top two bits, which is the range 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Only "+" is taken off, so "-5" is refused as an invalid digit, not as too small.
std::expected<std::uint64_t, Reason> parse_u64(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(Reason(empty_integer));
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  auto status = accumulate_digits(text, [&](unsigned digit) {
    // The product must fit before the digit is added. For 18446744073709551616 the last product
    // ends in 610 and fits, and adding 6 passes the maximum, which ends in 615.
    return !__builtin_mul_overflow(value, 10, &value) && !__builtin_add_overflow(value, digit, &value);
  });
  if (!status) {
    return std::unexpected(status.error().empty() ? Reason(too_large) : status.error());
  }
  return value;
}

std::expected<std::int64_t, Reason> parse_i64(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(Reason(empty_integer));
  }
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  auto status = accumulate_digits(text, [&](unsigned digit) {
    auto step = static_cast<std::int64_t>(digit);
    if (__builtin_mul_overflow(value, 10, &value)) {
      return false;
    }
    // Negative numbers are built by subtracting, so -9223372036854775808 is reached although its
    // magnitude has no positive counterpart in the type.
    return negative ? !__builtin_sub_overflow(value, step, &value)
                    : !__builtin_add_overflow(value, step, &value);
  });
  if (!status) {
    if (!status.error().empty()) {
      return std::unexpected(status.error());
    }
    return std::unexpected(Reason(negative ? too_small : too_large));
  }
  return value;
}

std::expected<double, Reason> parse_f64(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(Reason(empty_float));
  }
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off by hand because std::from_chars does not accept a leading "+". A second
  // sign, as in "+-1", then fails the grammar check.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    // The sign is copied into the NaN, as multiplying a NaN by -1 is not certain to set its sign
    // bit.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  // std::from_chars would accept forms such as "nan(1)", which this check keeps out.
  if (!is_decimal_literal(body)) {
    return std::unexpected(Reason(invalid_float));
  }
  double magnitude = 0.0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
  // In this case std::from_chars leaves magnitude unchanged and does not say which end of the
  // range was passed.
  if (error == std::errc::result_out_of_range) {
    magnitude = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::unexpected(Reason(invalid_float));
  }
  // Multiplying keeps the sign of zero, so "-0" gives negative zero.
  return sign * magnitude;
}

std::string Utf8Fault::description() const {
  if (error_length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length,
                       valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    } else {
      // A stray continuation byte, 0xC0, 0xC1 or a byte above 0xF4 cannot begin a sequence, so it
      // is a fault of length 1.
      return Utf8Fault{i, 1};
    }
    // The second byte's range depends on the first, which rules out overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first == 0xE0) {
      low = 0xA0;
    } else if (first == 0xED) {
      high = 0x9F;
    } else if (first == 0xF0) {
      low = 0x90;
    } else if (first == 0xF4) {
      high = 0x8F;
    }
    for (std::size_t k = 1; k < width; ++k) {
      // The bytes so far fitted and the text has run out, so the sequence is incomplete, not
      // invalid.
      if (i + k >= size) {
        return Utf8Fault{i, std::nullopt};
      }
      const unsigned char byte = data[i + k];
      const bool fits = k == 1 ? byte >= low && byte <= high : is_continuation(byte);
      if (!fits) {
        // The fault covers the k bytes that fitted and leaves out the one that did not: E2 28 has
        // length 1, and 28 can then be read as a character of its own.
        return Utf8Fault{i, k};
      }
    }
    i += width;
  }
  return std::nullopt;
}

std::string lossy(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  while (!bytes.empty()) {
    auto fault = utf8_fault(bytes);
    if (!fault) {
      result.append(bytes);
      break;
    }
    result.append(bytes.substr(0, fault->valid_up_to));
    result.append("\xEF\xBF\xBD");
    if (!fault->error_length) {
      break;  // the text ends inside a sequence
    }
    // The fault length is at least 1, so each round shortens the text and the loop ends.
    bytes.remove_prefix(fault->valid_up_to + *fault->error_length);
  }
  return result;
}

// The position must be inside the text and at the first byte of a valid sequence, since neither
// bounds nor byte ranges are checked.
char32_t decode_at(std::string_view text, std::size_t& position) {
  const auto first = static_cast<unsigned char>(text[position]);
  if (first < 0x80) {
    ++position;
    return first;
  }
  std::size_t width = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for widths 2, 3 and 4.
  // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  char32_t value = first & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    value = (value << 6) | (static_cast<unsigned char>(text[position + k]) & 0x3F);
  }
  position += width;
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The result is a view into the same bytes, so it lives no longer than they do. Text made only of
// white space leaves begin equal to end and gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!is_unicode_space(decode_at(text, next))) {
      break;
    }
    begin = next;
  }
  // Step back over continuation bytes to find where the last character starts.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    std::size_t next = start;
    if (!is_unicode_space(decode_at(text, next))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kyven::text
