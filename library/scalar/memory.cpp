/*
 * Refuses an allocation larger than the machine's physical memory, which is looked up once and
 * kept for later calls.
 */
#include "scalar/memory.hpp"

#include <unistd.h>

namespace kyven::scalar::memory {

std::uint64_t physical_bytes() {
  static const std::uint64_t bytes = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // Without a usable answer the limit becomes UINT64_MAX, so only requests beyond 64 bits are
    // refused.
    if (pages <= 0 || page_size <= 0) {
      return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }();
  return bytes;
}

Result<void> check_allocation(std::uint64_t count, std::uint64_t element_bytes,
                              std::string_view what) {
  // The product is formed in 128 bits because it could wrap in 64: 2^40 elements of 2^30 bytes
  // need 2^70.
  unsigned __int128 needed = static_cast<unsigned __int128>(count) * element_bytes;
  std::uint64_t available = physical_bytes();
  if (needed <= available) {
    return {};
  }
  std::string amount;
  if (needed > UINT64_MAX) {
    amount = "more than 18446744073709551615";
  } else {
    amount = fmt::format("{}", static_cast<std::uint64_t>(needed));
  }
  return fail(Error::invalid_input("{} needs {} bytes, more than the {} bytes of memory on this machine",
                                   what, amount, available));
}

}  // namespace kyven::scalar::memory
