// The affine trajectory reader ("u v intercept velocity" per line). The first byte, when below 16, is the byte limit, so that oversized
// files are met too; the rest is the file.
#include <cstddef>
#include <cstdint>

#include "io/affine.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  if (size == 0) {
    return 0;
  }
  const std::uint64_t limit = data[0] < 16 ? data[0] : std::uint64_t{1} << 20;
  const std::string& path = file.write(data + 1, size - 1);
  auto rows = kyven::io::affine::read_affine_edges(path, limit);
  require(rows || !rows.error().display().empty(), "an error without a message");
  return 0;
}
