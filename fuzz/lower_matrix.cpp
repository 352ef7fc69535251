// The lower-triangular distance matrix reader on arbitrary file contents, at
// one and at two threads: never a crash, and the same matrix or the same
// error both times.
#include <cstddef>
#include <cstdint>

#include "io/matrices.hpp"
#include "support/memory_file.hpp"
#include "support/same.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const std::string& path = file.write(data, size);
  auto one = kyven::io::matrices::read_lower_distance_matrix(path, 1);
  auto two = kyven::io::matrices::read_lower_distance_matrix(path, 2);
  using kyven::distances::DistanceMatrix;
  require(same_outcome(one, two,
                       [](const DistanceMatrix& a, const DistanceMatrix& b) {
                         return a.n == b.n && a.square == b.square && same_bits(a.values, b.values);
                       }),
          "matrices differ between one and two threads");
  if (one) {
    require(one->values.size() == one->n * (one->n - (one->n > 0 ? 1 : 0)) / 2,
            "condensed length does not match the vertex count");
  }
  return 0;
}
