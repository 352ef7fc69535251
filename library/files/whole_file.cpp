#include "files/whole_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/checked.hpp"
#include "core/memory.hpp"
#include "files/descriptor.hpp"
#include "files/os_error.hpp"
#include "files/path.hpp"
#include "text/utf8.hpp"

namespace kyven::files {

namespace {

// Bytes read in the first step of a bounded read; the buffer doubles from
// there, so a small file costs a small buffer.
constexpr std::uint64_t first_read = 65536;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

Result<std::vector<std::uint8_t>> read_bounded_artifact(const std::string& path,
                                                         std::uint64_t limit,
                                                         std::string_view label) {
  const std::string shown = display_name(path);
  if (has_nul(path)) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, nul_in_path));
  }
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, os_error_text(errno)));
  }
  const std::uint64_t most = core::checked::saturating_add(limit, 1);
  std::vector<std::uint8_t> bytes;
  std::uint64_t used = 0;
  while (used < most) {
    if (used == bytes.size()) {
      std::uint64_t grown = std::min(most, std::max(first_read, 2 * used));
      if (auto checked = core::memory::check_allocation(grown, 1, label); !checked) {
        return fail(std::move(checked.error()));
      }
      bytes.resize(grown);
    }
    ssize_t count = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::io("cannot read {} {}: {}", label, shown, os_error_text(errno)));
    }
    if (count == 0) {
      break;
    }
    used += static_cast<std::uint64_t>(count);
  }
  if (used > limit) {
    return fail(Error::invalid_input("{} has {} bytes, above the limit {}", label, used, limit));
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace kyven::files
