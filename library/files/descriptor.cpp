/*
 * Carries whole buffers to a descriptor and flushes them through a FileOperations table, the
 * system's unless the caller passes one, repeating calls that end in EINTR and turning other
 * failures into Io errors.
 */
#include "files/descriptor.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "files/os_error.hpp"

namespace kyven::files {

Descriptor::~Descriptor() {
  // A negative value, such as a failed open returns, owns nothing to close.
  if (value_ >= 0) {
    ::close(value_);
  }
}

Result<void> write_all(const FileOperations& operations, int descriptor,
                       std::span<const std::uint8_t> bytes) {
  constexpr std::size_t most_per_call = 2147483647;
  while (!bytes.empty()) {
    // A 5 GiB span takes at least three calls under this cap, as 5368709120 is more than twice
    // 2147483647.
    ssize_t written =
        operations.write(descriptor, bytes.data(), std::min(bytes.size(), most_per_call));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(io_error(errno));
    }
    // The span is not empty here, so a zero count would leave it unchanged and the loop would
    // never end.
    if (written == 0) {
      return fail(Error::io("failed to write whole buffer"));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  return write_all(system_operations(), descriptor, bytes);
}

Result<void> write_all(int descriptor, std::string_view bytes) {
  return write_all(descriptor,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> sync_all(const FileOperations& operations, int descriptor) {
  while (operations.flush(descriptor) != 0) {
    if (errno != EINTR) {
      return fail(io_error(errno));
    }
  }
  return {};
}

Result<void> sync_all(int descriptor) { return sync_all(system_operations(), descriptor); }

}  // namespace kyven::files
