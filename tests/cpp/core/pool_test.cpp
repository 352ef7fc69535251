#include "core/pool.hpp"

#include <gtest/gtest.h>

namespace {

using kyven::core::pool::CallPool;

TEST(CallPoolTest, NoneBelowTwoThreads) {
  for (std::uint64_t threads : {0, 1}) {
    CallPool pool(threads);
    EXPECT_EQ(pool.threads(), 1u);
    auto workers = pool.get();
    ASSERT_TRUE(workers.has_value());
    EXPECT_EQ(*workers, nullptr);
    EXPECT_EQ(pool.try_get(), nullptr);
  }
}

// Every step of a call borrows the same pool, built once.
TEST(CallPoolTest, BuiltOnceAndShared) {
  CallPool pool(3);
  auto first = pool.get();
  ASSERT_TRUE(first.has_value());
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ((*first)->threads(), 3u);
  EXPECT_EQ(pool.try_get(), *first);
  EXPECT_EQ(*pool.get(), *first);
}

// A pool that cannot be built is an error for every step that needs it, and
// no pool for the steps that can do without.
TEST(CallPoolTest, FailureIsKept) {
  CallPool pool(kyven::core::pool::max_threads + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto workers = pool.get();
    ASSERT_FALSE(workers.has_value());
    EXPECT_TRUE(workers.error().display().starts_with("io error: thread pool: "))
        << workers.error().display();
    EXPECT_EQ(pool.try_get(), nullptr);
  }
}

}  // namespace
