// The "i j d" triplet reader on arbitrary file contents, at one and at two
// threads: never a crash, and the same graph or the same error both times.
// The vertex count is the largest index plus one, so a dozen bytes such as
// "0 99999999 1" rightly ask for gigabytes of rows; such inputs are left to
// the memory gate's tests and skipped here, found with the reader's own line
// grammar, so that the fuzzer spends its time on the text.
#include <cstddef>
#include <cstdint>

#include "io/matrices.hpp"
#include "support/memory_file.hpp"
#include "support/same.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto chunk = kyven::io::matrices::parse_triplet_chunk("input", text, 1);
      chunk && chunk->vertex_count > (1 << 16)) {
    return -1;
  }
  const std::string& path = file.write(data, size);
  auto one = kyven::io::matrices::read_sparse_matrix(path, 1);
  auto two = kyven::io::matrices::read_sparse_matrix(path, 2);
  using kyven::distances::SparseDistanceMatrix;
  require(same_outcome(one, two,
                       [](const SparseDistanceMatrix& a, const SparseDistanceMatrix& b) {
                         return a.n == b.n && a.offsets == b.offsets &&
                                a.neighbors == b.neighbors && same_bits(a.distances, b.distances);
                       }),
          "graphs differ between one and two threads");
  return 0;
}
