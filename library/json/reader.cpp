/*
 * Pulls values out of one JSON text with a single cursor, at_, and builds no tree. The scalar
 * reads skip white space, check the value's spelling and leave the cursor just past it. Containers
 * are opened by begin_array or begin_object and then walked with next_element or next_key, which
 * share the started_ stack, one flag per open container, to know when a comma is due. The caller
 * has to read each announced element or member value before it asks for the next one. Failures are
 * noted as byte offsets and turned into line and column when the Error is built.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "text/number.hpp"
#include "text/utf8.hpp"

namespace kyven::json {

std::string Error::display() const {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

std::optional<double> nearest_double(std::string_view text) {
  // The decimal rule is the readers' (text/number.hpp): the nearest float,
  // a magnitude beyond the largest float infinite and one below the smallest
  // a signed zero. A JSON number never spells an infinity, so an infinite
  // value is one out of range.
  const auto value = text::number::parse_f64(text);
  if (!value || std::isinf(*value)) {
    return std::nullopt;
  }
  return *value;
}

namespace {

// The four bytes JSON counts as white space; std::isspace would also let through form feed and
// vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A read whose value is not wanted.
template <class T>
Read<void> drop(Read<T> read) {
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return {};
}

// Returns -1 for a byte that is no hexadecimal digit, which the caller must test before it shifts
// the value in.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

Position Reader::position(std::size_t offset) const {
  // An offset past the end is reported as the end, where the EOF errors point.
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  Position place;
  place.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  place.column = 1 + offset - (line_start == std::string_view::npos ? 0 : line_start + 1);
  return place;
}

Error Reader::error_at(std::size_t offset, std::string message) const {
  return Error{std::move(message), position(offset)};
}

void Reader::skip_space() {
  while (at_ < text_.size() && is_space(text_[at_])) {
    ++at_;
  }
}

Read<Kind> Reader::peek() {
  skip_space();
  if (at_ == text_.size()) {
    return std::unexpected(error_at(at_, "EOF while parsing a value"));
  }
  // Only the first byte decides: "nul" is told as Null here and fails later, in null().
  switch (text_[at_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Boolean;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (text_[at_] == '-' || is_digit(text_[at_])) {
        return Kind::Number;
      }
      return std::unexpected(error_at(at_, "expected value"));
  }
}

Read<void> Reader::expect_literal(std::string_view word) {
  // substr clips at the end of the text, so a cut-off word compares unequal instead of reading out
  // of bounds. What follows the word is not looked at: "nullx" reads as null and leaves the x for
  // the next call.
  if (text_.substr(at_, word.size()) != word) {
    return std::unexpected(error_at(at_, "expected value"));
  }
  at_ += word.size();
  return {};
}

Read<void> Reader::null() {
  skip_space();
  return expect_literal("null");
}

Read<bool> Reader::boolean() {
  skip_space();
  if (at_ < text_.size() && text_[at_] == 't') {
    if (auto read = expect_literal("true"); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return true;
  }
  // Whatever does not begin with t ends up here, so a value of another kind, or none at all, fails
  // with "expected value".
  if (auto read = expect_literal("false"); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return false;
}

Read<Number> Reader::number() {
  skip_space();
  // The scan runs on k, and at_ moves only once the whole number has passed; every failure points
  // at the number's first byte.
  const std::size_t start = at_;
  auto invalid = [&] { return std::unexpected(error_at(start, "invalid number")); };
  std::size_t k = at_;
  // Advances k over a run of digits and returns how many there were; zero means that required
  // digits are missing, as in "1." or "1e+".
  auto digits = [&] {
    const std::size_t first = k;
    while (k < text_.size() && is_digit(text_[k])) {
      ++k;
    }
    return k - first;
  };
  if (k < text_.size() && text_[k] == '-') {
    ++k;
  }
  // A leading zero must be the whole integer part: "0.5" goes on to its fraction, "01" is refused.
  if (k < text_.size() && text_[k] == '0') {
    ++k;
    if (k < text_.size() && is_digit(text_[k])) {
      return invalid();
    }
  } else if (digits() == 0) {
    return invalid();
  }
  Number number;
  if (k < text_.size() && text_[k] == '.') {
    ++k;
    number.integral = false;
    if (digits() == 0) {
      return invalid();
    }
  }
  if (k < text_.size() && (text_[k] == 'e' || text_[k] == 'E')) {
    ++k;
    number.integral = false;
    if (k < text_.size() && (text_[k] == '+' || text_[k] == '-')) {
      ++k;
    }
    if (digits() == 0) {
      return invalid();
    }
  }
  // A view into the document, not a copy, so it is valid only as long as the text the reader was
  // given.
  number.text = text_.substr(start, k - start);
  at_ = k;
  return number;
}

Read<std::string> Reader::string() {
  skip_space();
  std::string out;
  if (auto read = parse_string_into(out); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

// Expects the cursor on the opening quote, since it skips no white space, and leaves it past the
// closing one. It appends to out, which holds the part decoded so far when it fails.
Read<void> Reader::parse_string_into(std::string& out) {
  if (at_ == text_.size() || text_[at_] != '"') {
    return std::unexpected(error_at(at_, "expected a string"));
  }
  ++at_;
  const char* const end = text_.data() + text_.size();
  // A \u escape: four hexadecimal digits at k, or none.
  auto code_unit = [&](std::size_t k) -> std::optional<char32_t> {
    // Checked before the loop so that an escape cut off by the end of the text is refused and not
    // read beyond it.
    if (k + 4 > text_.size()) {
      return std::nullopt;
    }
    char32_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[k + i]);
      if (digit < 0) {
        return std::nullopt;
      }
      // Each digit pushes the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
      unit = unit << 4 | static_cast<char32_t>(digit);
    }
    return unit;
  };
  while (true) {
    // The plain run up to the next quote, backslash, control or non-ASCII
    // byte is copied at once.
    std::size_t run = at_;
    while (run < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[run]);
      if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) {
        break;
      }
      ++run;
    }
    out.append(text_.substr(at_, run - at_));
    at_ = run;
    if (at_ == text_.size()) {
      return std::unexpected(error_at(at_, "EOF while parsing a string"));
    }
    const auto byte = static_cast<unsigned char>(text_[at_]);
    if (byte == '"') {
      ++at_;
      return {};
    }
    if (byte < 0x20) {
      return std::unexpected(error_at(at_, "control character in a string"));
    }
    if (byte >= 0x80) {
      // A non-ASCII character is checked and copied whole, its length taken from the decoder,
      // before the plain run resumes behind it.
      const auto decoded = text::utf8::decode(text_.data() + at_, end);
      if (!decoded.valid) {
        return std::unexpected(error_at(at_, "invalid UTF-8 in a string"));
      }
      out.append(text_.substr(at_, decoded.length));
      at_ += decoded.length;
      continue;
    }
    // A backslash.
    const std::size_t escape = at_;
    if (at_ + 1 == text_.size()) {
      return std::unexpected(error_at(at_ + 1, "EOF while parsing a string"));
    }
    const char kind = text_[at_ + 1];
    at_ += 2;
    // In these cases continue restarts the outer loop; only u breaks out of the switch to the code
    // below.
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::unexpected(error_at(escape, "invalid escape"));
    }
    const auto unit = code_unit(at_);
    if (!unit) {
      return std::unexpected(error_at(escape, "invalid escape"));
    }
    at_ += 4;
    char32_t code_point = *unit;
    // A pair has to start with its high half, so a low one met first has no partner.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return std::unexpected(error_at(escape, "lone surrogate in a \\u escape"));
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      // A high surrogate must be followed by the escape of a low one.
      const auto low = text_.substr(at_, 2) == "\\u" ? code_unit(at_ + 2) : std::nullopt;
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return std::unexpected(error_at(escape, "lone surrogate in a \\u escape"));
      }
      // Six bytes: the backslash, the u and the four digits of the second escape.
      at_ += 6;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
    }
    text::utf8::append(out, code_point);
  }
}

Read<void> Reader::open(char bracket) {
  skip_space();
  if (at_ == text_.size() || text_[at_] != bracket) {
    return std::unexpected(error_at(at_, fmt::format("expected `{}`", bracket)));
  }
  // The stack's size is the number of containers open now, so a limit of 2 admits "[[" and refuses
  // a third bracket. Testing before the push keeps the stack within the limit, and with it the
  // recursion of skip().
  if (started_.size() >= max_depth_) {
    return std::unexpected(
        error_at(at_, fmt::format("nesting deeper than {} levels", max_depth_)));
  }
  ++at_;
  started_.push_back(false);
  return {};
}

Read<void> Reader::begin_array() { return open('['); }

Read<void> Reader::begin_object() { return open('{'); }

// Needs an open container, as it uses started_.back() unchecked. In "[1,2]" the first call wants
// no comma and sets the flag, the second consumes the comma, and the third finds the bracket and
// pops the flag.
Read<bool> Reader::next_item(char close, std::string_view container) {
  skip_space();
  if (at_ == text_.size()) {
    return std::unexpected(error_at(at_, fmt::format("EOF while parsing {}", container)));
  }
  if (text_[at_] == close) {
    // end_ keeps the bracket's own offset, while at_ steps past it; typed readers place "missing
    // field" and "invalid length" there.
    end_ = at_++;
    started_.pop_back();
    return false;
  }
  if (started_.back()) {
    if (text_[at_] != ',') {
      return std::unexpected(error_at(at_, fmt::format("expected `,` or `{}`", close)));
    }
    ++at_;
    skip_space();
    // Without this test "[1,]" would announce an element, and the caller would get a vaguer error
    // from reading it.
    if (at_ < text_.size() && text_[at_] == close) {
      return std::unexpected(error_at(at_, "trailing comma"));
    }
  }
  started_.back() = true;
  return true;
}

Read<bool> Reader::next_element() { return next_item(']', "an array"); }

Read<std::optional<Key>> Reader::next_key() {
  auto more = next_item('}', "an object");
  if (!more) {
    return std::unexpected(std::move(more.error()));
  }
  if (!*more) {
    return std::optional<Key>();
  }
  if (at_ == text_.size() || text_[at_] != '"') {
    return std::unexpected(error_at(at_, "key must be a string"));
  }
  Key key;
  // Taken before the name is parsed, so that an unknown or duplicate key can be reported where it
  // begins.
  key.offset = at_;
  if (auto read = parse_string_into(key.name); !read) {
    return std::unexpected(std::move(read.error()));
  }
  skip_space();
  if (at_ == text_.size() || text_[at_] != ':') {
    return std::unexpected(error_at(at_, "expected `:`"));
  }
  ++at_;
  return std::optional<Key>(std::move(key));
}

// Each nested container costs one level of recursion, which open() bounds by max_depth_. Skipped
// values go through the same reads as wanted ones, so a malformed number or string still fails
// here.
Read<void> Reader::skip() {
  auto kind = peek();
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  switch (*kind) {
    case Kind::Null:
      return null();
    case Kind::Boolean:
      return drop(boolean());
    case Kind::Number:
      return drop(number());
    case Kind::String:
      return drop(string());
    case Kind::Array: {
      if (auto opened = begin_array(); !opened) {
        return opened;
      }
      while (true) {
        auto more = next_element();
        if (!more) {
          return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
          return {};
        }
        if (auto element = skip(); !element) {
          return element;
        }
      }
    }
    case Kind::Object: {
      if (auto opened = begin_object(); !opened) {
        return opened;
      }
      while (true) {
        auto key = next_key();
        if (!key) {
          return std::unexpected(std::move(key.error()));
        }
        if (!*key) {
          return {};
        }
        if (auto value = skip(); !value) {
          return value;
        }
      }
    }
  }
  return {};
}

// Meant for after the top-level value: the other reads stop at the end of their own value, so a
// second value behind it would go unnoticed without this call.
Read<void> Reader::finish() {
  skip_space();
  if (at_ != text_.size()) {
    return std::unexpected(error_at(at_, "trailing characters"));
  }
  return {};
}

}  // namespace kyven::json
