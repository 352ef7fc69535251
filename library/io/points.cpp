/*
 * Reads a text file of coordinates into one set of points. read_point_cloud feeds each window of
 * whole lines to a PointSink, which has its chunks parsed independently by parse_chunk and then
 * merges them in file order. The file's dimension and the running point count live in the sink, so
 * chunk results must be merged one after another.
 */
#include "io/points.hpp"

#include "io/window.hpp"

namespace kyven::io::points {

namespace {

Error wrong_length(std::string_view name, std::uint64_t line, std::uint64_t count,
                   std::uint64_t expected) {
  return Error::invalid_input("{}:{}: point has {} coordinates, expected {}", name, line, count,
                              expected);
}

}  // namespace

// Stops at its first bad line but keeps the points before it, because the merge still has to
// compare their dimension with the file's.
PointChunk parse_chunk(std::string_view name, std::string_view text, std::uint64_t first_line) {
  PointChunk chunk;
  std::vector<double> coordinates;
  scanner::for_each_line(text, first_line, [&](std::string_view line, std::uint64_t number) {
    if (scanner::is_skipped(line)) {
      return true;
    }
    coordinates.clear();
    if (std::string_view bad = scanner::append_numbers(line, coordinates); !bad.empty()) {
      chunk.status = scanner::not_a_number(name, number, bad);
      return false;
    }
    // A line of separators alone, such as ",,", is not skipped above but yields no numbers, so it
    // makes no point.
    if (coordinates.empty()) {
      return true;
    }
    if (chunk.count == 0) {
      chunk.first_line = number;
      chunk.dimension = coordinates.size();
    } else if (coordinates.size() != chunk.dimension) {
      chunk.status = wrong_length(name, number, coordinates.size(), chunk.dimension);
      return false;
    }
    chunk.coordinates.insert(chunk.coordinates.end(), coordinates.begin(), coordinates.end());
    chunk.lines.note(chunk.count, number);
    ++chunk.count;
    return true;
  });
  return chunk;
}

Result<std::uint64_t> PointSink::window(std::string_view name, std::uint64_t first_line,
                                        std::string_view text) {
  auto mapped = scanner::map_line_chunks(
      text, first_line, chunks,
      [name](std::string_view chunk, std::uint64_t line) { return parse_chunk(name, chunk, line); });
  for (PointChunk& chunk : mapped.results) {
    if (chunk.count != 0) {
      if (!dimension) {
        dimension = chunk.dimension;
      } else if (chunk.dimension != *dimension) {
        return fail(wrong_length(name, chunk.first_line, chunk.dimension, *dimension));
      }
    }
    if (chunk.status) {
      return fail(std::move(*chunk.status));
    }
    // count must still be the number of points before this chunk here, as the chunk numbers its
    // points from 0.
    source.append(chunk.lines, count);
    count += chunk.count;
    coordinates.append(std::move(chunk.coordinates));
  }
  return mapped.newlines;
}

Result<distances::Points> read_point_cloud(const std::string& path, core::pool::CallPool& pool) {
  PointSink sink(pool);
  const std::string name = window::display_name(path);
  sink.source = distances::PointSource(name);
  auto read = window::for_each_window(
      path, pool.threads(),
      [&](std::uint64_t line, std::string_view text) { return sink.window(name, line, text); });
  if (!read) {
    return fail(std::move(read.error()));
  }
  auto coordinates = sink.coordinates.take(sink.chunks, "point list");
  if (!coordinates) {
    return fail(std::move(coordinates.error()));
  }
  // A file without points leaves dimension unset and becomes 0 points of dimension 0.
  distances::Points points = distances::Points::from_coordinates(
      std::move(*coordinates), sink.count, sink.dimension.value_or(0));
  points.set_source(std::make_shared<const distances::PointSource>(std::move(sink.source)));
  return points;
}

Result<distances::Points> read_point_cloud(const std::string& path, std::uint64_t threads) {
  core::pool::CallPool pool(threads);
  return read_point_cloud(path, pool);
}

}  // namespace kyven::io::points
