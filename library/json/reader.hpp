#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON reader of every document the library reads back: it pulls one
// value at a time so that a typed reader (json/typed.hpp) can refuse a
// duplicate key at its second occurrence and say where every fault is; it
// never builds a tree of the document, and it refuses nesting beyond a depth
// its caller sets, so no input can exhaust the stack.
namespace kyven::json {

// A place in the text: line and column from 1, the column in bytes.
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 1;

  friend bool operator==(const Position&, const Position&) = default;
};

// A reader's failure: what is wrong, and where.
struct Error {
  std::string message;
  Position position;

  // "{message} at line {} column {}".
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Read = std::expected<T, Error>;

enum class Kind { Null, Boolean, Number, String, Array, Object };

// A number as written: its text in the document, and whether it is an
// integer (no fraction, no exponent).
struct Number {
  std::string_view text;
  bool integral = true;
};

// The nearest 64-bit float of a number; a magnitude beyond the largest float
// is "number out of range", one below the smallest is a signed zero.
std::optional<double> nearest_double(std::string_view text);

// A key of an object member with the offset of its opening quote.
struct Key {
  std::string name;
  std::size_t offset = 0;
};

// Pulls the values of one JSON text in document order. Each read skips the
// white space before its value; every failure carries its position.
class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth);

  // The kind of the next value, told by its first byte; the reader then
  // stands at that byte (offset()). At the end of the text, or at a byte
  // that begins no value, an error.
  Read<Kind> peek();

  Read<void> null();
  Read<bool> boolean();
  Read<Number> number();
  // The string's text with its escapes decoded; UTF-8 only.
  Read<std::string> string();

  Read<void> begin_array();
  // Whether the array has another element (the comma before it consumed),
  // or its end (the closing bracket consumed).
  Read<bool> next_element();
  Read<void> begin_object();
  // The next member's key (the colon after it consumed), or none at the
  // object's end (the closing brace consumed).
  Read<std::optional<Key>> next_key();

  // Reads past one whole value of any kind.
  Read<void> skip();
  // Succeeds when nothing but white space is left.
  Read<void> finish();

  std::size_t offset() const { return at_; }
  // The offset of the closing bracket or brace that ended the last container.
  std::size_t end_offset() const { return end_; }
  Position position(std::size_t offset) const;
  Error error_at(std::size_t offset, std::string message) const;

 private:
  void skip_space();
  Read<void> expect_literal(std::string_view word);
  Read<void> open(char bracket);
  // Past the comma before a container's next item: true when one follows,
  // false at the container's end (its closing bracket consumed).
  Read<bool> next_item(char close, std::string_view container);
  Read<void> parse_string_into(std::string& out);

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  // One flag per open container: whether it has had an item yet.
  std::vector<bool> started_;
};

}  // namespace kyven::json
