// The point-cloud reader on arbitrary file contents: at one and at two
// threads, and cut into tiny windows parsed in chunks, never a crash, and
// the same points on the same lines every time. The threads give the same
// error too; small windows may meet a parse error before invalid UTF-8 that
// a whole window reports first, so they give an error, not the same one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/points.hpp"
#include "io/window.hpp"
#include "support/memory_file.hpp"
#include "support/same.hpp"

namespace {

using kyven::distances::Points;

// The reader's own steps with windows of 64 bytes, each cut into chunks of a
// few lines, so that the merge of windows and chunks is fuzzed too.
kyven::Result<Points> read_in_pieces(const std::string& path) {
  namespace points = kyven::io::points;
  kyven::core::pool::CallPool pool(2);
  points::PointSink sink(pool);
  sink.chunks.parallel_threshold = 16;
  const std::string name = kyven::io::window::display_name(path);
  sink.source = kyven::distances::PointSource(name);
  auto read = kyven::io::window::for_each_window(
      path, 2,
      [&](std::uint64_t line, std::string_view text) { return sink.window(name, line, text); },
      kyven::io::WindowSizes{64, 16});
  if (!read) {
    return kyven::fail(std::move(read.error()));
  }
  auto coordinates = sink.coordinates.take(sink.chunks, "point list");
  if (!coordinates) {
    return kyven::fail(std::move(coordinates.error()));
  }
  Points cloud = Points::from_coordinates(std::move(*coordinates), sink.count,
                                          sink.dimension.value_or(0));
  cloud.set_source(
      std::make_shared<const kyven::distances::PointSource>(std::move(sink.source)));
  return cloud;
}

bool same_cloud(const Points& a, const Points& b) {
  if (a.size() != b.size() || a.dimension() != b.dimension() || !a.source() || !b.source()) {
    return false;
  }
  for (std::uint64_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a.point(i), b.point(i)) || a.source()->line(i) != b.source()->line(i)) {
      return false;
    }
  }
  return true;
}

// Every point on a line of the file, each below the next.
bool lines_in_order(const Points& cloud, const std::uint8_t* data, std::size_t size) {
  const auto lines = static_cast<std::uint64_t>(std::count(data, data + size, '\n')) + 1;
  std::uint64_t previous = 0;
  for (std::uint64_t i = 0; i < cloud.size(); ++i) {
    const std::uint64_t line = cloud.source()->line(i);
    if (line <= previous || line > lines) {
      return false;
    }
    previous = line;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const std::string& path = file.write(data, size);
  auto one = kyven::io::points::read_point_cloud(path, 1);
  auto two = kyven::io::points::read_point_cloud(path, 2);
  auto pieces = read_in_pieces(path);
  require(same_outcome(one, two, same_cloud),
          "points or their lines differ between one and two threads");
  require(one.has_value() == pieces.has_value() && (!one || same_cloud(*one, *pieces)),
          "points or their lines differ when the file is read in small windows and chunks");
  require(!one || lines_in_order(*one, data, size), "a point's line is out of order");
  return 0;
}
