/*
 * Prints a diagram as text, either as interval lines grouped by dimension or as CSV rows. Each
 * bar's line is assembled in place: reserve gives room for the longest one, the helpers advance a
 * cursor through it, and commit tells the buffer where it ends.
 */
#include "cli/diagram.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/float_text.hpp"

namespace kyven::cli::diagram {

namespace {

using core::float_text::write_display;
using core::model::Bar;

// The longest line: a dimension, two floats and the punctuation around them.
constexpr std::size_t max_line = 2 * core::float_text::max_display_length + 64;

// Neither checks for room nor adds a terminator, so the caller must have reserved enough.
char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* put_number(char* out, std::uint64_t value) { return fmt::format_to(out, "{}", value); }

void interval_line(output::BufferedOut& out, const Bar& bar) {
  char* cursor = out.reserve(max_line);
  cursor = put(cursor, " [");
  cursor = write_display(cursor, bar.birth);
  // An endless bar leaves its death blank, ending in ", )"; csv_line passes infinity to
  // write_display instead.
  if (bar.death == std::numeric_limits<double>::infinity()) {
    cursor = put(cursor, ", )\n");
  } else {
    cursor = put(cursor, ",");
    cursor = write_display(cursor, bar.death);
    cursor = put(cursor, ")\n");
  }
  out.commit(cursor);
}

void csv_line(output::BufferedOut& out, const Bar& bar) {
  char* cursor = out.reserve(max_line);
  cursor = put_number(cursor, bar.dim);
  cursor = put(cursor, ",");
  cursor = write_display(cursor, bar.birth);
  cursor = put(cursor, ",");
  cursor = write_display(cursor, bar.death);
  cursor = put(cursor, "\n");
  out.commit(cursor);
}

}  // namespace

Result<void> print(output::Sink& sink, const core::model::Diagram& bars,
                   std::uint64_t vertex_count, std::uint64_t max_dim, args::DiagramFormat format) {
  output::BufferedOut out(sink);
  if (format == args::DiagramFormat::Csv) {
    out.write("dim,birth,death\n");
    for (const Bar& bar : bars) {
      csv_line(out, bar);
    }
    return out.flush();
  }
  // No vertices give 0 rather than a wrapped subtraction, so dimension 0 still gets its header; 5
  // vertices with max_dim 2 give min(4, 2) = 2.
  const std::uint64_t last = std::min(vertex_count == 0 ? 0 : vertex_count - 1, max_dim);
  std::size_t next = 0;
  for (std::uint64_t dim = 0;; ++dim) {
    out.write(fmt::format("persistence intervals in dim {}:\n", dim));
    // next only moves forward, which relies on bars ascending by dimension. With dimensions 0, 0,
    // 2 the header of 1 stays empty and 2 takes the third bar; bars above last are not printed.
    while (next < bars.size() && bars[next].dim < dim) {
      ++next;
    }
    for (; next < bars.size() && bars[next].dim == dim; ++next) {
      interval_line(out, bars[next]);
    }
    if (dim == last) {
      break;
    }
  }
  return out.flush();
}

}  // namespace kyven::cli::diagram
