// The region files of `kyven bipersistence` ("SCALE DENSITY" per line). The
// first byte, when below 16, is the byte limit, so that oversized files are
// met too; the rest is the file. A region has at most one grade per line.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cli/bipersistence/input.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  if (size == 0) {
    return 0;
  }
  const std::uint64_t limit = data[0] < 16 ? data[0] : std::uint64_t{1} << 20;
  const std::string& path = file.write(data + 1, size - 1);
  auto grades = kyven::cli::bipersistence::input::read_region(path, limit);
  if (grades) {
    const auto lines = static_cast<std::size_t>(std::count(data + 1, data + size, '\n')) + 1;
    require(grades->size() <= lines, "more grades than lines");
  } else {
    require(!grades.error().display().empty(), "an error without a message");
  }
  return 0;
}
