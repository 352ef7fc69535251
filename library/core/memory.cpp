#include "core/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/stop.hpp"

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

// Steps of growth below this size are left to the periodic check.
constexpr std::uint64_t growth_step = std::uint64_t{1} << 20;

// The process's address-space limit, if it has one.
std::optional<std::uint64_t> address_space_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The room left under the address-space limit: the limit less the process's
// current virtual size; none without a limit.
std::optional<std::uint64_t> address_space_room() {
  const std::optional<std::uint64_t> limit = address_space_limit();
  if (!limit) {
    return std::nullopt;
  }
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) {
    return std::nullopt;
  }
  unsigned long long pages = 0;
  const bool read = std::fscanf(file, "%llu", &pages) == 1;
  std::fclose(file);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (!read || page_size <= 0) {
    return std::nullopt;
  }
  const unsigned __int128 used = static_cast<unsigned __int128>(pages) * page_size;
  return used >= *limit ? 0 : static_cast<std::uint64_t>(*limit - used);
}

Error refusal(std::string_view what, unsigned __int128 needed, std::uint64_t available) {
  std::string amount;
  if (needed > UINT64_MAX) {
    amount = "more than 18446744073709551615";
  } else {
    amount = fmt::format("{}", static_cast<std::uint64_t>(needed));
  }
  return Error::invalid_input("{} needs {} bytes, more than the {} bytes of memory available",
                              what, amount, available);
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

std::uint64_t available_bytes() {
  const std::uint64_t system = available_now().value_or(physical_bytes());
  const std::optional<std::uint64_t> room = address_space_room();
  return room ? std::min(system, *room) : system;
}

std::uint64_t reserve_bytes() {
  std::uint64_t total = physical_bytes();
  if (const std::optional<std::uint64_t> limit = address_space_limit()) {
    total = std::min(total, *limit);
  }
  return std::max(std::uint64_t{16} << 20, total / 32);
}

void require(std::uint64_t count, std::uint64_t element_bytes, std::string_view what) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(count) * element_bytes;
  if (needed < growth_step) {
    return;
  }
  const std::uint64_t available = available_bytes();
  const std::uint64_t reserve = reserve_bytes();
  const std::uint64_t usable = available > reserve ? available - reserve : 0;
  if (needed > usable) {
    stop::raise(refusal(what, needed, usable));
  }
}

void Headroom::check(std::string_view what, std::uint64_t number) const {
  // Reading the clock at every step would cost more than the steps.
  thread_local std::uint32_t countdown = 0;
  if (countdown-- != 0) {
    return;
  }
  countdown = 63;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t due = next_check_.load(std::memory_order_relaxed);
  if (now < due || !next_check_.compare_exchange_strong(
                       due, now + std::chrono::nanoseconds(interval).count(),
                       std::memory_order_relaxed)) {
    return;
  }
  const std::uint64_t reserve = reserve_bytes();
  const std::uint64_t available = available_bytes();
  if (available < reserve) {
    stop::raise(refusal(fmt::format("{} {}", what, number), reserve, available));
  }
}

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
  return fail(refusal(what, needed, available));
}

void* allocate_storage(std::size_t bytes) {
  if (bytes < mapped_bytes) {
    return ::operator new(bytes, std::align_val_t{storage_alignment});
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return mapped;
}

void free_storage(void* storage, std::size_t bytes) noexcept {
  if (storage == nullptr) {
    return;
  }
  if (bytes < mapped_bytes) {
    ::operator delete(storage, std::align_val_t{storage_alignment});
  } else {
    ::munmap(storage, bytes);
  }
}

}  // namespace kyven::core::memory
