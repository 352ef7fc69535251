// Placeholders until the text readers land.
#include <cstring>

#include "io/matrices.hpp"
#include "io/points.hpp"
#include "io/writer.hpp"

namespace kyven::io {

namespace points {
Result<distances::Points> read_point_cloud(const std::string&, std::uint64_t) {
  return fail(Error::io("text readers are not built yet"));
}
}  // namespace points

namespace matrices {
Result<distances::DistanceMatrix> read_lower_distance_matrix(const std::string&, std::uint64_t) {
  return fail(Error::io("text readers are not built yet"));
}
Result<distances::SparseDistanceMatrix> read_sparse_matrix(const std::string&, std::uint64_t) {
  return fail(Error::io("text readers are not built yet"));
}
}  // namespace matrices

namespace writer {
// The message is copied into a string at once, because strerror may reuse its buffer on a later
// call. On Linux, 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}
// Takes the number as an argument, so a caller saves errno before another call can change it.
Error io_error(int error_number) { return Error::io(os_error_text(error_number)); }
}  // namespace writer

}  // namespace kyven::io
