#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 as the text readers need it: whole windows validated once, the few
// non-ASCII characters of a line decoded where they occur, and the lossy form
// that turns an operating-system path into a display name.
namespace kyven::text::utf8 {

struct Decoded {
  char32_t code_point;
  // The character's length; for an invalid sequence, the length of its
  // longest prefix that could have begun a character (at least 1).
  std::uint32_t length;
  bool valid;
};

// Decodes the character at p; requires p < end.
Decoded decode(const char* p, const char* end);

// The length of the longest valid prefix.
std::size_t valid_up_to(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return valid_up_to(bytes) == bytes.size(); }

// Every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);

}  // namespace kyven::text::utf8
