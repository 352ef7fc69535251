#include "files/descriptor.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "files/os_error.hpp"

namespace kyven::files {

Descriptor::~Descriptor() {
  if (value_ >= 0) {
    ::close(value_);
  }
}

Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(io_error(errno));
    }
    if (written == 0) {
      return fail(Error::io("failed to write whole buffer"));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> write_all(int descriptor, std::string_view bytes) {
  return write_all(descriptor,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> sync_all(int descriptor) {
#ifdef F_FULLFSYNC
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) {
    return {};
  }
#endif
  while (::fsync(descriptor) != 0) {
    if (errno != EINTR) {
      return fail(io_error(errno));
    }
  }
  return {};
}

}  // namespace kyven::files
