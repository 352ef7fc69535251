#include "text/quote.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace kyven::text {

std::string quoted(std::string_view token) {
  std::string out;
  out.reserve(token.size() + 2);
  out.push_back('"');
  const char* p = token.data();
  const char* const end = p + token.size();
  while (p < end) {
    utf8::Decoded decoded = utf8::decode(p, end);
    if (!decoded.valid) {
      utf8::append(out, U'\uFFFD');
      p += decoded.length;
      continue;
    }
    const char32_t c = decoded.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      default:
        if (utf8::is_grapheme_extend(c) || !utf8::is_printable(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(p, decoded.length);
        }
    }
    p += decoded.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace kyven::text
