#include "core/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// The whole text of a small system file, or none.
std::optional<std::string> read_text(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(file);
  return text;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool lists(std::string_view list, std::string_view item) {
  for (std::string_view part : split(list, ',')) {
    if (part == item) {
      return true;
    }
  }
  return false;
}

// A mount point as mountinfo writes it: space, tab, newline and backslash
// as three octal digits after a backslash.
std::string unescape(std::string_view text) {
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && text.size() - k > 3) {
      plain += static_cast<char>((text[k + 1] - '0') * 64 + (text[k + 2] - '0') * 8 +
                                 (text[k + 3] - '0'));
      k += 3;
    } else {
      plain += text[k];
    }
  }
  return plain;
}

// A limit this large is the kernel's word for none.
constexpr std::uint64_t no_limit = std::uint64_t{1} << 62;

// One control group directory whose memory files count, by hierarchy.
struct GroupDirectory {
  std::string path;
  bool unified = false;
};

// The directories of the process's memory control groups, from its own up
// to the top of each hierarchy's mount.
std::vector<GroupDirectory> group_directories(std::string_view mountinfo,
                                              std::string_view cgroups, const std::string& root) {
  struct Mount {
    std::string point;
    std::string root;
  };
  std::optional<Mount> unified;
  std::optional<Mount> memory;
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    if (type == "cgroup2" && !unified) {
      unified = Mount{unescape(fields[4]), std::string(fields[3])};
    } else if (type == "cgroup" && !memory && lists(dash[3], "memory")) {
      memory = Mount{unescape(fields[4]), std::string(fields[3])};
    }
  }
  std::vector<GroupDirectory> directories;
  auto add = [&](const Mount& mount, std::string_view path, bool is_unified) {
    // The group's path within the hierarchy, seen from the mount's root.
    std::string_view within;
    if (mount.root == "/") {
      within = path;
    } else if (path.starts_with(mount.root) &&
               (path.size() == mount.root.size() || path[mount.root.size()] == '/')) {
      within = path.substr(mount.root.size());
    }
    std::string top = root + mount.point;
    while (top.size() > 1 && top.ends_with('/')) {
      top.pop_back();
    }
    std::string directory = top;
    for (std::string_view part : split(within, '/')) {
      if (!part.empty()) {
        directory += '/';
        directory += part;
      }
    }
    for (;;) {
      directories.push_back({directory, is_unified});
      if (directory.size() <= top.size()) {
        break;
      }
      directory.resize(directory.rfind('/'));
    }
  };
  for (std::string_view line : split(cgroups, '\n')) {
    const auto fields = split(line, ':');
    if (fields.size() < 3) {
      continue;
    }
    // The path may hold colons of its own.
    const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
    if (fields[0] == "0" && fields[1].empty() && unified) {
      add(*unified, path, true);
    } else if (lists(fields[1], "memory") && memory) {
      add(*memory, path, false);
    }
  }
  return directories;
}

// The value of a "key value" line of a stat file.
std::optional<std::uint64_t> stat_value(const std::string& path, std::string_view key) {
  auto text = read_text(path);
  if (!text) {
    return std::nullopt;
  }
  for (std::string_view line : split(*text, '\n')) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ' ') {
      return decimal(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

std::optional<GroupMemory> read_group_memory(const std::vector<GroupDirectory>& directories) {
  std::optional<GroupMemory> tightest;
  for (const auto& [directory, is_unified] : directories) {
    auto limit_text = read_text(directory + (is_unified ? "/memory.max" : "/memory.limit_in_bytes"));
    const auto limit = limit_text ? decimal(*limit_text) : std::nullopt;
    if (!limit || *limit >= no_limit) {
      continue;
    }
    auto usage_text =
        read_text(directory + (is_unified ? "/memory.current" : "/memory.usage_in_bytes"));
    std::uint64_t in_use = usage_text ? decimal(*usage_text).value_or(0) : 0;
    const std::uint64_t cache =
        stat_value(directory + "/memory.stat", is_unified ? "inactive_file" : "total_inactive_file")
            .value_or(0);
    in_use -= std::min(in_use, cache);
    const GroupMemory here{*limit, *limit > in_use ? *limit - in_use : 0};
    if (!tightest) {
      tightest = here;
    } else {
      tightest->limit = std::min(tightest->limit, here.limit);
      tightest->room = std::min(tightest->room, here.room);
    }
  }
  return tightest;
}

// The process's own groups, found once.
std::optional<GroupMemory> own_group_memory() {
  static const std::vector<GroupDirectory> directories = [] {
    const auto mountinfo = read_text("/proc/self/mountinfo");
    const auto cgroups = read_text("/proc/self/cgroup");
    if (!mountinfo || !cgroups) {
      return std::vector<GroupDirectory>();
    }
    return group_directories(*mountinfo, *cgroups, "");
  }();
  return read_group_memory(directories);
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
  std::uint64_t available = available_now().value_or(physical_bytes());
  if (const std::optional<std::uint64_t> room = address_space_room()) {
    available = std::min(available, *room);
  }
  if (const std::optional<GroupMemory> group = own_group_memory()) {
    available = std::min(available, group->room);
  }
  return available;
}

std::uint64_t reserve_bytes() {
  std::uint64_t total = physical_bytes();
  if (const std::optional<std::uint64_t> limit = address_space_limit()) {
    total = std::min(total, *limit);
  }
  if (const std::optional<GroupMemory> group = own_group_memory()) {
    total = std::min(total, group->limit);
  }
  return std::max(std::uint64_t{16} << 20, total / 32);
}

namespace detail {

std::optional<GroupMemory> group_memory(std::string_view mountinfo, std::string_view cgroups,
                                        const std::string& root) {
  return read_group_memory(group_directories(mountinfo, cgroups, root));
}

}  // namespace detail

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

namespace {
// Mappings from this size on are offered huge pages.
constexpr std::size_t huge_page_bytes = std::size_t{4} << 20;
}  // namespace

void* allocate_storage(std::size_t bytes) {
  if (bytes < mapped_bytes) {
    return ::operator new(bytes, std::align_val_t{storage_alignment});
  }
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
#if defined(MADV_HUGEPAGE)
  // A working column of many megabytes is filled at once and freed when
  // its column ends: in small pages each column pays a fault per 4 KiB, and
  // threads that fault at once wait on each other in the kernel. Advice
  // only: where huge pages are off, nothing changes.
  if (bytes >= huge_page_bytes) {
    ::madvise(mapped, bytes, MADV_HUGEPAGE);
  }
#endif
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

std::size_t release_pages(void* storage, std::size_t storage_bytes, std::size_t from,
                          std::size_t to) noexcept {
  if (storage == nullptr || storage_bytes < mapped_bytes) {
    return from;
  }
  // Mapped storage starts on a page.
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t first = (from + page - 1) / page * page;
  const std::size_t last = std::min(to, storage_bytes) / page * page;
  if (last <= first) {
    return from;
  }
  ::madvise(static_cast<char*>(storage) + first, last - first, MADV_DONTNEED);
  return last;
}

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace kyven::core::memory
