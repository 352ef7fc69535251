/*
 * Exercises aligned storage, the return of whole pages to the system, and the reading of
 * control-group limits. The storage sizes lie on both sides of mapped_bytes; the page tests fill a
 * block, release a range and then inspect the block byte by byte. The group tests do not depend on
 * the machine's own groups: a case carries the texts of the mount and group tables, and its limit
 * files are written below a directory that stands in for the root.
 */
#include "core/memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.hpp"
#include "support/file_test.hpp"

namespace {

using kyven::core::memory::make_storage;
using kyven::core::memory::mapped_bytes;
using kyven::core::memory::StorageAllocator;

struct StorageCase {
  const char* name;
  std::size_t count;
};

class StorageTest : public testing::TestWithParam<StorageCase> {};

// Below and above the size that is mapped from the system, the storage is
// aligned to a cache line and holds what is written to it.
TEST_P(StorageTest, AlignedAndWritable) {
  auto storage = make_storage<std::uint64_t>(GetParam().count);
  ASSERT_NE(storage.get(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage.get()) % 64, 0u);
  // Counting starts at 7, so with 1000 elements the last one must read 7 + 1000 - 1 = 1006.
  std::iota(storage.get(), storage.get() + GetParam().count, std::uint64_t{7});
  EXPECT_EQ(storage[GetParam().count - 1], 7 + GetParam().count - 1);

  // Nothing is reserved, so the vector grows through several reallocations. The last block must
  // still hold the values and be aligned.
  std::vector<std::uint64_t, StorageAllocator<std::uint64_t>> values;
  for (std::size_t k = 0; k < GetParam().count; ++k) {
    values.push_back(k);
  }
  EXPECT_EQ(values.back(), GetParam().count - 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % 64, 0u);
}

// An element has 8 bytes, so mapped_bytes / 8 elements fill exactly mapped_bytes, and one element
// fewer falls 8 bytes short of it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StorageTest,
    testing::Values(StorageCase{"one", 1}, StorageCase{"small", 1000},
                    StorageCase{"just_below_mapped", mapped_bytes / 8 - 1},
                    StorageCase{"mapped", mapped_bytes / 8},
                    StorageCase{"large", 3 * mapped_bytes + 5}),
    kyven::testing_support::CaseName());

// A byte offset as whole pages and a remainder.
struct Offset {
  // With pages of 4096 bytes, {3, 100} is 3 * 4096 + 100 = 12388. The cases count in pages because
  // the page size is only known at run time.
  std::size_t pages;
  std::size_t extra;
  std::size_t bytes(std::size_t page) const { return pages * page + extra; }
};

struct ReleaseCase {
  const char* name;
  std::size_t storage_pages;  // 0: a small block from the allocator
  Offset from;
  Offset to;
  // The pages that read as zeros afterwards, [first, last), and what the
  // call returns.
  std::size_t first_zero_page;
  // Exclusive, so a case with first_zero_page equal to last_zero_page expects no byte to change.
  std::size_t last_zero_page;
  Offset returned;
};

class ReleasePagesTest : public testing::TestWithParam<ReleaseCase> {};

// Only the whole pages inside the range are given back; the bytes around
// them keep what was written, and the call says where the next range read
// front to back starts.
TEST_P(ReleasePagesTest, WholePagesInsideTheRange) {
  const ReleaseCase& c = GetParam();
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_GE(mapped_bytes, 4 * page);
  const std::size_t bytes = c.storage_pages == 0 ? 1000 : c.storage_pages * page;
  // The block size follows the system's page size, so this confirms that the page count of the
  // case reaches mapped_bytes. Below that size the expected zero pages would not apply.
  ASSERT_TRUE(c.storage_pages == 0 || bytes >= mapped_bytes);
  auto storage = make_storage<unsigned char>(bytes);
  // The fill is not zero, so a byte that reads as zero later can only come from a page that was
  // given back.
  std::fill(storage.get(), storage.get() + bytes, 0xAB);
  EXPECT_EQ(kyven::core::memory::release_pages(storage.get(), bytes, c.from.bytes(page),
                                               c.to.bytes(page)),
            c.returned.bytes(page));
  for (std::size_t k = 0; k < bytes; ++k) {
    const bool zero = k >= c.first_zero_page * page && k < c.last_zero_page * page;
    ASSERT_EQ(storage[k], zero ? 0 : 0xAB) << "byte " << k;
  }
}

constexpr std::size_t mapped_pages = 96;

// The start of a range is rounded up to a page and its end down. In from_inside_a_page, byte 100
// rounds up to page 1, so pages 1 and 2 become zero and page 3 is returned. In no_whole_page both
// ends round to page 1, nothing is released, and the original start, byte 100, comes back. In
// past_the_end the end, page 200, is cut to the 96 pages of the block.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ReleasePagesTest,
    testing::Values(
        ReleaseCase{"prefix", mapped_pages, {0, 0}, {3, 100}, 0, 3, {3, 0}},
        ReleaseCase{"from_inside_a_page", mapped_pages, {0, 100}, {3, 0}, 1, 3, {3, 0}},
        ReleaseCase{"no_whole_page", mapped_pages, {0, 100}, {1, 50}, 0, 0, {0, 100}},
        ReleaseCase{"past_the_end", mapped_pages, {90, 0}, {200, 0}, 90, mapped_pages,
                    {mapped_pages, 0}},
        ReleaseCase{"from_the_allocator", 0, {0, 0}, {0, 1000}, 0, 0, {0, 0}}),
    kyven::testing_support::CaseName());

}  // namespace

namespace {

using kyven::core::memory::GroupMemory;
using kyven::core::memory::detail::group_memory;

// mountinfo and cgroups hold text in the format of /proc/self/mountinfo and /proc/self/cgroup. An
// empty expected value means that no limit applies to the process.
struct GroupCase {
  std::string name;
  std::string mountinfo;
  std::string cgroups;
  // Files under the fake root, by path.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<GroupMemory> expected;
};

class GroupMemoryTest : public kyven::testing_support::FileTest,
                        public testing::WithParamInterface<GroupCase> {};

// A container's limit counts as the address-space limit does: the tightest
// limit from the process's group up to the top, and the least room left
// under any of them, the inactive file cache counted as free.
TEST_P(GroupMemoryTest, TightestLimitAndLeastRoom) {
  for (const auto& [file, text] : GetParam().files) {
    // The leading slash is cut off because joining a path with an absolute one drops the left
    // side, which would lead out of dir_.
    std::filesystem::create_directories((dir_ / file.substr(1)).parent_path());
    write(file.substr(1), text);
  }
  const auto found = group_memory(GetParam().mountinfo, GetParam().cgroups, dir_.string());
  // Asserted before the fields are compared, so that expected is only dereferenced when it holds a
  // value.
  ASSERT_EQ(found.has_value(), GetParam().expected.has_value());
  if (found) {
    EXPECT_EQ(found->limit, GetParam().expected->limit);
    EXPECT_EQ(found->room, GetParam().expected->room);
  }
}

const std::string unified_mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// The cpu hierarchy comes first, so the memory one has to be picked by its controller and not by
// its position.
const std::string memory_mount =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
constexpr std::uint64_t mib = 1 << 20;

// Room is the limit less the usage, with the inactive file cache added back. In the first case, in
// MiB, that is 1024 - (512 - 128) = 640, from the parent group, since the group itself says max.
// The version-one case gives 2048 - (1536 - 512) = 1024 and takes total_inactive_file, not the 999
// of inactive_file. With different groups, the limit of 3072 comes from /a/b but the room of 96
// from /a. Usage above the limit gives a room of 0, not a wrapped difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupMemoryTest,
    testing::Values(
        GroupCase{"UnifiedLimitAboveTheGroup",
                  unified_mount,
                  "0::/user.slice/job\n",
                  {{"/sys/fs/cgroup/user.slice/job/memory.max", "max\n"},
                   {"/sys/fs/cgroup/user.slice/job/memory.current", "100\n"},
                   {"/sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
                   {"/sys/fs/cgroup/user.slice/memory.current", "536870912\n"},
                   {"/sys/fs/cgroup/user.slice/memory.stat",
                    "anon 402653184\ninactive_file 134217728\nactive_file 0\n"}},
                  GroupMemory{1024 * mib, 640 * mib}},
        GroupCase{"UnifiedWithoutLimit",
                  unified_mount,
                  "0::/job\n",
                  {{"/sys/fs/cgroup/job/memory.max", "max\n"},
                   {"/sys/fs/cgroup/job/memory.current", "100\n"}},
                  std::nullopt},
        GroupCase{"VersionOneUnlimitedAtTheTop",
                  memory_mount,
                  "8:pids:/\n4:memory:/process_api/abc\n1:cpu:/\n0::/\n",
                  {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                   {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "8582553600\n"},
                   {"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", "2147483648\n"},
                   {"/sys/fs/cgroup/memory/process_api/abc/memory.usage_in_bytes", "1610612736\n"},
                   {"/sys/fs/cgroup/memory/process_api/abc/memory.stat",
                    "cache 0\ninactive_file 999\ntotal_inactive_file 536870912\n"}},
                  GroupMemory{2048 * mib, 1024 * mib}},
        GroupCase{"TightestLimitAndLeastRoomFromDifferentGroups",
                  memory_mount,
                  "4:cpu,memory:/a/b\n",
                  {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "4294967296\n"},
                   {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "4194304000\n"},
                   {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "3221225472\n"},
                   {"/sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", "0\n"}},
                  GroupMemory{3072 * mib, 4294967296 - 4194304000}},
        GroupCase{"GroupAtTheMountRoot",
                  "36 32 0:33 /docker/x /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
                  "4:memory:/docker/x\n",
                  {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"},
                   {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "300000000\n"}},
                  GroupMemory{256 * mib, 0}},
        GroupCase{"NoMemoryHierarchy", "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
                  "1:cpu:/\n", {}, std::nullopt}),
    kyven::testing_support::CaseName());

}  // namespace
