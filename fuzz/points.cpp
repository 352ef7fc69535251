// The point-cloud reader on arbitrary file contents, at one and at two
// threads: never a crash, and the same points or the same error both times.
#include <cstddef>
#include <cstdint>

#include "io/points.hpp"
#include "support/memory_file.hpp"
#include "support/same.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const std::string& path = file.write(data, size);
  auto one = kyven::io::points::read_point_cloud(path, 1);
  auto two = kyven::io::points::read_point_cloud(path, 2);
  require(same_outcome(one, two,
                       [](const kyven::distances::Points& a, const kyven::distances::Points& b) {
                         if (a.size() != b.size()) {
                           return false;
                         }
                         for (std::size_t i = 0; i < a.size(); ++i) {
                           if (!same_bits(a[i], b[i]) || a[i].size() != a[0].size()) {
                             return false;
                           }
                         }
                         return true;
                       }),
          "points differ between one and two threads, or a point has another length");
  return 0;
}
