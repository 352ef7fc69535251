#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The JSON writer of every document the library publishes: one layout (two
// spaces per level, every member and element on a line of its own) and one
// float form, the shortest digits that read back to the same value.
namespace kyven::json {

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
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& integer(std::uint64_t value);
  Writer& number(double value);
  Writer& boolean(bool value);
  Writer& null();

  // The text written so far.
  std::string take() && { return std::move(out_); }

 private:
  void value_start();
  void open(char bracket);
  void close(char bracket);
  void append_string(std::string_view text);

  struct Level {
    std::uint64_t count = 0;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace kyven::json
