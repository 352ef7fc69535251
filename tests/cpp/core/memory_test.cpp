#include "core/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "support/case_name.hpp"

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
  std::iota(storage.get(), storage.get() + GetParam().count, std::uint64_t{7});
  EXPECT_EQ(storage[GetParam().count - 1], 7 + GetParam().count - 1);

  std::vector<std::uint64_t, StorageAllocator<std::uint64_t>> values;
  for (std::size_t k = 0; k < GetParam().count; ++k) {
    values.push_back(k);
  }
  EXPECT_EQ(values.back(), GetParam().count - 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % 64, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StorageTest,
    testing::Values(StorageCase{"one", 1}, StorageCase{"small", 1000},
                    StorageCase{"just_below_mapped", mapped_bytes / 8 - 1},
                    StorageCase{"mapped", mapped_bytes / 8},
                    StorageCase{"large", 3 * mapped_bytes + 5}),
    kyven::testing_support::CaseName());

}  // namespace
