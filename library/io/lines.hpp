#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "text/utf8.hpp"

// Small line files read whole: the text under a byte limit, its lines with
// content, and the fields of a line. The readers of rows ("u v coefficient",
// "u v intercept velocity") share them.
namespace kyven::io::lines {

// Calls visit(line number, line) for every physical line: lines end at
// "\n", one "\r" before it is dropped, a last line without "\n" counts and
// nothing after a final "\n" does; numbers start at 1.
template <class Visit>
Result<void> for_each_line(std::string_view text, Visit&& visit) {
  std::uint64_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (auto status = visit(number, line); !status) {
      return status;
    }
  }
  return {};
}

// Calls visit(line number, content) for each line with content left once its
// comment ("#" on) and surrounding Unicode white space are gone; every
// physical line counts (for_each_line).
template <class Visit>
Result<void> for_each_content_line(std::string_view text, Visit&& visit) {
  return for_each_line(text, [&](std::uint64_t number, std::string_view line) -> Result<void> {
    line = text::utf8::trim(line.substr(0, line.find('#')));
    if (line.empty()) {
      return {};
    }
    return visit(number, line);
  });
}

// The text of a file read whole under the limit (files::read_bounded_artifact
// with its label), which must be UTF-8: "{what} is not UTF-8: {fault}".
Result<std::string> read_text(const std::string& path, std::uint64_t limit,
                              std::string_view label, std::string_view what);

// The fields of a line, separated by runs of Unicode white space.
std::vector<std::string_view> white_space_fields(std::string_view line);

}  // namespace kyven::io::lines
