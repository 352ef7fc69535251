/*
 * Builds JSON text by appending to one string. A value method first runs value_start, which writes
 * the separator and indentation the innermost open container calls for, and then adds its own
 * text. open and close push and pop the levels that value_start reads. A key takes the same step
 * and sets after_key_, so that the value behind it follows the colon directly.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/float_text.hpp"

namespace kyven::json {

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Handled apart because -0.0 < 0.0 is false, so the sign test further down would drop the minus.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest digits in scientific form: d[.ddd]e±XX.
  char buffer[32];
  // Without a precision, to_chars gives the shortest digits that read back. The absolute value
  // keeps the sign out of the buffer, and the longest result, 17 digits with a point and "e-308",
  // fits in 32 characters.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                     std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = scientific.find('e');
  // The digits without their point: 1.25e-07 gives "125" here and -7 as exponent.
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars takes a minus but no plus. Without the skip "+16" would not parse and exponent
  // would stay 0.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  if (value < 0.0) {
    out += '-';
  }
  const int count = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      // 1.25e-03 becomes "0.", two zeros and "125": 0.00125.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= count) {
      // 2.5e+03 has count 2 and exponent 3, so two zeros are added: 2500.0.
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      // 1.2345e+03 is cut after exponent + 1 = 4 digits: 1234.5.
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out += digits.front();
  if (count > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
}

std::string number_text(double value) {
  std::string text;
  append_number(text, value);
  return text;
}

void Writer::value_start() {
  // The key already wrote the separator and counted the member, so its value adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) {
    return;
  }
  Level& level = levels_.back();
  if (level.layout == Layout::Inline) {
    if (level.count != 0) {
      out_ += ',';
    }
    ++level.count;
    return;
  }
  out_ += level.count == 0 ? "\n" : ",\n";
  ++level.count;
  out_.append(2 * levels_.size(), ' ');
}

void Writer::open(char bracket, Layout layout) {
  value_start();
  out_ += bracket;
  // The parent's separator must be written before the push, since value_start reads the last
  // level. Inside an inline container the requested layout is overridden.
  levels_.push_back({inline_level() ? Layout::Inline : layout, 0});
}

void Writer::close(char bracket) {
  // Needs an open container. After the pop, levels_.size() is the parent's depth, which lines the
  // bracket up with the line that opened it.
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.layout == Layout::Open || (level.layout == Layout::Block && level.count != 0)) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
}

Writer& Writer::begin_object(Layout layout) {
  open('{', layout);
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array(Layout layout) {
  open('[', layout);
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  value_start();
  append_string(name);
  out_ += inline_level() ? ":" : ": ";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  value_start();
  append_string(text);
  return *this;
}

Writer& Writer::integer(std::uint64_t value) {
  value_start();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::number(double value) {
  value_start();
  append_number(out_, value);
  return *this;
}

Writer& Writer::display_number(double value) {
  value_start();
  char buffer[core::float_text::max_display_length];
  out_.append(buffer, core::float_text::write_display(buffer, value));
  return *this;
}

Writer& Writer::boolean(bool value) {
  value_start();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  value_start();
  out_ += "null";
  return *this;
}

void Writer::append_string(std::string_view text) {
  out_ += '"';
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the < 0x20 test;
    // the cast lets them through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out_ += fmt::format("\\u{:04x}", byte);
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

}  // namespace kyven::json
