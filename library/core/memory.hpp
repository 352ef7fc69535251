#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

// The library runs inside the Python host, so no input may make it abort the
// process: an allocation whose size follows from the input is checked against
// the machine's memory before it is made.
namespace kyven::core::memory {

// Installed physical memory in bytes (read once).
std::uint64_t physical_bytes();

// What can be allocated now without swapping (the system's estimate), or the
// physical memory where the system gives none; never more than the room left
// under the process's address-space limit or under the memory limit of its
// control group (a container's limit), when it has them.
std::uint64_t available_bytes();

// InvalidInput "{what} needs {} bytes, more than the {} bytes of memory
// available" when count elements of element_bytes each cannot be had now.
Result<void> check_allocation(std::uint64_t count, std::uint64_t element_bytes,
                              std::string_view what);

// The gate of a structure that grows with a computation's work, deep inside
// it: ends the call with stop::Stopped carrying the same error when count
// elements of element_bytes would leave less than reserve_bytes() free (the
// error then names what is available beyond the reserve). Steps below 1 MiB
// are left to Headroom.
void require(std::uint64_t count, std::uint64_t element_bytes, std::string_view what);

// Makes room in values for extra more elements, growing it by doubling as
// push_back would, once the gate has let the larger array through.
template <class T, class Allocator>
void make_room(std::vector<T, Allocator>& values, std::size_t extra, std::string_view what) {
  const std::size_t needed = values.size() + extra;
  if (needed <= values.capacity()) {
    return;
  }
  const std::size_t grown = std::max(needed, 2 * values.capacity());
  require(grown, sizeof(T), what);
  values.reserve(grown);
}

// Large working storage that is allocated and freed many times on many
// threads (working columns, lists of simplices) is mapped from the system
// and given back to it when freed: taken from the allocator, freed storage
// stays with the thread that freed it, so that every worker keeps the
// largest buffers it ever held and the peak grows with the thread count.
// Smaller requests go to the allocator. Storage comes aligned to 64 bytes.
inline constexpr std::size_t mapped_bytes = std::size_t{1} << 18;
inline constexpr std::size_t storage_alignment = 64;

// Throws std::bad_alloc when the storage cannot be had.
void* allocate_storage(std::size_t bytes);
void free_storage(void* storage, std::size_t bytes) noexcept;

// Gives back to the system the whole pages of mapped storage (storage_bytes
// from allocate_storage) that lie within its bytes [from, to), whose
// contents are not needed again: storage read from front to back and freed
// afterwards then holds only what is left to read, and storage whose end was
// dropped only what it still holds. The pages stay mapped and read as zeros
// when touched again; storage from the allocator keeps its pages. Returns
// the end of the pages given back, or from when there were none: where the
// next range of storage read from front to back starts.
std::size_t release_pages(void* storage, std::size_t storage_bytes, std::size_t from,
                          std::size_t to) noexcept;

// Gives the allocator's free memory back to the system. Many blocks of
// varying sizes below mapped_bytes, freed together, otherwise stay resident
// as free space that later requests may not fit; called once such a
// structure is gone. Nothing where the C library offers no such call.
void return_free_memory() noexcept;

// Owned storage of count T (allocate_storage), freed with its size.
struct StorageFree {
  std::size_t bytes = 0;
  void operator()(void* storage) const noexcept { free_storage(storage, bytes); }
};
template <class T>
using Storage = std::unique_ptr<T[], StorageFree>;
template <class T>
Storage<T> make_storage(std::size_t count) {
  return Storage<T>(static_cast<T*>(allocate_storage(count * sizeof(T))),
                    StorageFree{count * sizeof(T)});
}

// The allocator of such storage, for standard containers.
template <class T>
struct StorageAllocator {
  using value_type = T;

  StorageAllocator() = default;
  template <class U>
  StorageAllocator(const StorageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(allocate_storage(count * sizeof(T))); }
  void deallocate(T* values, std::size_t count) noexcept {
    free_storage(values, count * sizeof(T));
  }

  friend bool operator==(const StorageAllocator&, const StorageAllocator&) { return true; }
};

// The memory a computation leaves free while its structures grow by many
// small steps: enough for the steps between two checks and for the rest of
// the process. The larger of 16 MiB and 1/32 of the memory the process can
// have at all (the physical memory, or its address-space or control-group
// limit if smaller).
std::uint64_t reserve_bytes();

// The memory limit of a process's control groups and the room left under it.
struct GroupMemory {
  std::uint64_t limit = 0;
  std::uint64_t room = 0;
};

namespace detail {

// The tightest memory limit over the control groups of a process, from its
// own up to the root of each hierarchy: cgroup v2 "memory.max", v1
// "memory.limit_in_bytes"; the room is that limit less what is in use there
// ("memory.current" or "memory.usage_in_bytes", less the inactive file cache
// of "memory.stat", which the system takes back before it refuses memory).
// None without a limit. mountinfo and cgroups are the texts of
// /proc/self/mountinfo and /proc/self/cgroup; every file is read at root
// followed by its path ("" on the running system).
std::optional<GroupMemory> group_memory(std::string_view mountinfo, std::string_view cgroups,
                                        const std::string& root);

}  // namespace detail

// Watches, at a computation's coarse steps, the structures that grow with the
// work in pieces too small to be checked one by one (lists kept in blocks,
// maps, the scratch of each worker): the memory they take is seen in what the
// system still has, and a step that finds less than reserve_bytes() left ends
// the call, instead of growing until the system kills the process. Checks are
// spread out in time; any thread may make them.
class Headroom {
 public:
  static constexpr std::chrono::milliseconds interval{10};

  Headroom() = default;
  Headroom(const Headroom& other) noexcept : next_check_(other.next_check_.load()) {}
  Headroom& operator=(const Headroom&) = delete;

  // Ends the call with stop::Stopped, InvalidInput "{what} {number} needs {}
  // bytes, more than the {} bytes of memory available", when a check is due
  // and less than reserve_bytes() is available.
  void check(std::string_view what, std::uint64_t number) const;

 private:
  mutable std::atomic<std::int64_t> next_check_{0};
};
}  // namespace kyven::core::memory
