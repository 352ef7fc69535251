#include "files/os_error.hpp"

#include <cstring>

namespace kyven::files {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU form: the returned text may or may not live in buffer.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

Error io_error(int error_number) { return Error::io(os_error_text(error_number)); }

}  // namespace kyven::files
