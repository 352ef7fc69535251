/*
 * Loads a small text file whole, refusing it unless it is UTF-8, and splits a line into its
 * fields.
 */
#include "io/lines.hpp"

#include <utility>

#include "files/whole_file.hpp"

namespace kyven::io::lines {

Result<std::string> read_text(const std::string& path, std::uint64_t limit,
                              std::string_view label, std::string_view what) {
  auto bytes = files::read_bounded_artifact(path, limit, label);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  std::string text(bytes->begin(), bytes->end());
  if (auto fault = text::utf8::first_fault(text)) {
    return fail(Error::invalid_input("{} is not UTF-8: {}", what, fault->description()));
  }
  return text;
}

// The fields are views into line and live only as long as its text. For " ab c" the start is set
// at 1, the blank at 3 closes "ab", and "c" is still open when the loop ends.
std::vector<std::string_view> white_space_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  const char* const end = line.data() + line.size();
  for (std::size_t position = 0; position < line.size();) {
    std::size_t here = position;
    text::utf8::Decoded c = text::utf8::decode(line.data() + here, end);
    // A malformed sequence is not white space, so it stays part of its field.
    const bool space = c.valid && text::utf8::is_white_space(c.code_point);
    position += c.length;
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) {
    fields.push_back(line.substr(start));
  }
  return fields;
}

}  // namespace kyven::io::lines
