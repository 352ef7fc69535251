// The command line's cocycle row reader ("u v coefficient" per line): the
// first four bytes are the modulus (big-endian, 0 included), the rest is the
// file. Every coefficient read must be reduced below the modulus.
#include <cstddef>
#include <cstdint>

#include "cli/input.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  if (size < 4) {
    return 0;
  }
  const std::uint32_t modulus = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                std::uint32_t{data[2]} << 8 | data[3];
  const std::string& path = file.write(data + 4, size - 4);
  auto rows = kyven::cli::input::read_circular_cocycle_bounded(path, modulus, 1 << 20);
  if (rows) {
    for (const auto& row : *rows) {
      require(row.coefficient < modulus, "coefficient not reduced below the modulus");
    }
  }
  return 0;
}
