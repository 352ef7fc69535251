#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one UTF-8 layer of the library (text/text.hpp lists the module's
// headers): whole windows and files validated once, the few non-ASCII
// characters of a line decoded where they occur, the description of the
// first fault, Unicode white space, and the lossy form that turns a path or
// a word into display text.
namespace kyven::text::utf8 {

struct Decoded {
  char32_t code_point;
  // The character's length; for an invalid sequence, the length of its
  // longest prefix that could have begun a character (at least 1).
  std::uint32_t length;
  bool valid;
  // Invalid only because the bytes ended inside a sequence that could still
  // have been completed.
  bool truncated;
};

// Decodes the character at p; requires p < end.
Decoded decode(const char* p, const char* end);

// The length of the longest valid prefix.
std::size_t valid_up_to(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return valid_up_to(bytes) == bytes.size(); }

// Where a byte string stops being UTF-8.
struct Fault {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; absent when the bytes end inside a
  // sequence that could still have been completed.
  std::optional<std::size_t> error_length;

  // "invalid utf-8 sequence of 1 bytes from index 3",
  // "incomplete utf-8 byte sequence from index 3".
  std::string description() const;
};

// The first fault, or none for valid UTF-8.
std::optional<Fault> first_fault(std::string_view bytes);

// Every invalid sequence replaced by U+FFFD: how paths and words are shown.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t code_point);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  if (c < 0x80) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  }
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);

// The length of the white-space character at p, or 0 when another character
// (or an invalid sequence) is there; requires p < end.
std::size_t white_space_length(const char* p, const char* end);

// The text without white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace kyven::text::utf8
