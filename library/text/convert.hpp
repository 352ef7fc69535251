#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Conversions of command-line words and text-file fields, shared by the
// option parser and the file readers so that both refuse the same texts with
// the same reasons ("invalid digit found in string", ...).
namespace kyven::text {

// The reason a number was refused; shown after the offending text.
using Reason = std::string;

// Decimal digits with one optional leading "+".
std::expected<std::uint64_t, Reason> parse_u64(std::string_view text);

// Decimal digits with one optional leading "+" or "-".
std::expected<std::int64_t, Reason> parse_i64(std::string_view text);

// Optional sign, then digits with an optional point (at least one digit in
// all) and an optional exponent, or inf, infinity or nan in any letter case.
// Magnitudes beyond the range become infinity or zero.
std::expected<double, Reason> parse_f64(std::string_view text);

// Where a byte string stops being UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; absent when the text ends inside a
  // sequence that could still have been completed.
  std::optional<std::size_t> error_length;

  // "invalid utf-8 sequence of 1 bytes from index 3",
  // "incomplete utf-8 byte sequence from index 3".
  std::string description() const;
};

// The first fault, or none for valid UTF-8.
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);

// The text with each invalid sequence replaced by U+FFFD, as paths and words
// are shown in messages.
std::string lossy(std::string_view bytes);

// Decodes one scalar value of valid UTF-8 at position and advances past it.
char32_t decode_at(std::string_view text, std::size_t& position);

// Unicode white space (the White_Space property).
bool is_unicode_space(char32_t c);

// The text without Unicode white space at both ends; text must be UTF-8.
std::string_view trim(std::string_view text);

}  // namespace kyven::text
