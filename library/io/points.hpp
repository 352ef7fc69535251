#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distances/dense.hpp"
#include "io/scanner.hpp"
#include "core/model.hpp"

// The reader of point clouds; io/io.hpp lists the other readers.
namespace kyven::io::points {

// One point per line, coordinates separated by commas or white space, every
// point as long as the first. path is an operating-system path (bytes). With
// two or more threads a reader thread reads ahead and large windows are
// parsed on the call's pool. The points remember the file and their lines,
// so that later messages about a point name its line.
Result<distances::Points> read_point_cloud(const std::string& path, core::pool::CallPool& pool);
// The same with a pool of `threads` workers for this read alone.
Result<distances::Points> read_point_cloud(const std::string& path, std::uint64_t threads);

// What one chunk of a window holds: its points in order up to its first
// error (coordinates point after point), the line of its first point and the
// lines of all of them (its first point being point 0).
struct PointChunk {
  std::optional<Error> status;
  std::vector<double> coordinates;
  std::uint64_t count = 0;
  std::uint64_t dimension = 0;
  std::uint64_t first_line = 0;
  distances::PointSource lines;
};

PointChunk parse_chunk(std::string_view name, std::string_view text, std::uint64_t first_line);

// The reader's state across windows; touched only by the reading thread.
struct PointSink {
  explicit PointSink(core::pool::CallPool& pool) : chunks(pool) {}

  // The window step: merges the window's chunks in order and gives back its
  // newline count, or the window's first error in file order.
  Result<std::uint64_t> window(std::string_view name, std::uint64_t first_line,
                               std::string_view text);

  std::optional<std::uint64_t> dimension;  // of the file's first point
  std::uint64_t count = 0;
  scanner::ChunkedList<double> coordinates;
  distances::PointSource source;
  scanner::ChunkPool chunks;
};

}  // namespace kyven::io::points
