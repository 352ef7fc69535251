#include "core/memory.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kyven::core::memory {

namespace {

// Requests below this size are always let through without asking the system.
constexpr std::uint64_t small_request = std::uint64_t{64} << 20;

// MemAvailable of /proc/meminfo: what can be allocated now without swapping;
// none where the system does not say.
std::optional<std::uint64_t> available_now() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) {
    return std::nullopt;
  }
  char line[256];
  std::optional<std::uint64_t> available;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kilobytes = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
      available = static_cast<std::uint64_t>(kilobytes) * 1024;
      break;
    }
  }
  std::fclose(file);
  return available;
}

}  // namespace

std::uint64_t physical_bytes() {
  static const std::uint64_t bytes = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
      return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }();
  return bytes;
}

std::uint64_t available_bytes() { return available_now().value_or(physical_bytes()); }

Result<void> check_allocation(std::uint64_t count, std::uint64_t element_bytes,
                              std::string_view what) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(count) * element_bytes;
  if (needed <= small_request) {
    return {};
  }
  // Memory is overcommitted on Linux: a request larger than what is free is
  // granted and then kills the process when it is touched, so it is refused
  // here instead.
  const std::uint64_t available = available_bytes();
  if (needed <= available) {
    return {};
  }
  std::string amount;
  if (needed > UINT64_MAX) {
    amount = "more than 18446744073709551615";
  } else {
    amount = fmt::format("{}", static_cast<std::uint64_t>(needed));
  }
  return fail(Error::invalid_input("{} needs {} bytes, more than the {} bytes of memory available",
                                   what, amount, available));
}

}  // namespace kyven::core::memory
