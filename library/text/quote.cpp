#include "text/quote.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace kyven::text {

namespace {

// Which characters besides the control and unprintable ones get escaped.
enum class Escaping : std::uint8_t {
  // A debug string: also the quote, the backslash and combining marks, which
  // would otherwise end the string or merge with the quote before them.
  Debug,
  // Plain text: nothing else.
  Controls,
};

void append_escaped(std::string& out, std::string_view text, Escaping escaping) {
  const bool debug = escaping == Escaping::Debug;
  const char* p = text.data();
  const char* const end = p + text.size();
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
        out += debug ? "\\\"" : "\"";
        break;
      case U'\\':
        out += debug ? "\\\\" : "\\";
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
        if ((debug && utf8::is_grapheme_extend(c)) || !utf8::is_printable(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(p, decoded.length);
        }
    }
    p += decoded.length;
  }
}

}  // namespace

std::string quoted(std::string_view token) {
  std::string out;
  out.reserve(token.size() + 2);
  out.push_back('"');
  append_escaped(out, token, Escaping::Debug);
  out.push_back('"');
  return out;
}

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, Escaping::Controls);
  return out;
}

}  // namespace kyven::text
