#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The JSON writer of every document the library publishes: one layout (two
// spaces per level, every member and element on a line of its own) and one
// float form, the shortest digits that read back to the same value. A
// document whose text is a format of its own (the degree-Rips report) also
// writes containers on one line, keeps an empty one open over two lines, and
// writes floats in the display form of messages and reports.
namespace kyven::json {

// How a container sets out its members or elements.
enum class Layout : std::uint8_t {
  // Each on a line of its own, indented two spaces per level; an empty
  // container is "[]" or "{}".
  Block = 0,
  // As Block, but the closing bracket goes on a line of its own also when
  // the container is empty.
  Open = 1,
  // All on one line, separated by "," with no space, a key followed by ":"
  // alone. Every container inside one is written on that line as well.
  Inline = 2,
};

// The float text of documents: the shortest digits that read back to the
// same value, positional for decimal exponents -5 to 15 with at least one
// digit after the point (1.0, 2500.0, 0.00001), else exponent notation
// (1e+16, 1.25e-7); -0.0 keeps its sign; a value that is not finite is null.
void append_number(std::string& out, double value);
std::string number_text(double value);

// Writes one document. The caller keeps the structure well formed: a key
// before every value of an object, containers closed in order.
class Writer {
 public:
  Writer& begin_object(Layout layout = Layout::Block);
  Writer& end_object();
  Writer& begin_array(Layout layout = Layout::Block);
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& integer(std::uint64_t value);
  Writer& number(double value);
  // The display form of core/float_text.hpp: "2", "0.5", "0.0000001", never
  // an exponent; a value that is not finite as display writes it ("inf"),
  // which is not JSON, so the caller keeps such values out.
  Writer& display_number(double value);
  Writer& boolean(bool value);
  Writer& null();

  // The text written so far.
  std::string take() && { return std::move(out_); }

 private:
  void value_start();
  void open(char bracket, Layout layout);
  void close(char bracket);
  void append_string(std::string_view text);

  struct Level {
    Layout layout = Layout::Block;
    std::uint64_t count = 0;
  };
  bool inline_level() const { return !levels_.empty() && levels_.back().layout == Layout::Inline; }
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace kyven::json
