#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/parallel.hpp"

namespace {

using kyven::engine::parallel::WorkQueue;
using kyven::core::pool::WorkerPool;

TEST(ConvergeTest, EveryPositionIsProcessedOnce) {
  auto pool = WorkerPool::build(4);
  ASSERT_TRUE(pool.has_value());
  WorkQueue queue;
  queue.total = 5000;
  queue.remaining = 5000;
  std::vector<std::atomic<int>> seen(5000);
  kyven::engine::parallel::converge(*pool, 4, queue, [] { return 0; }, [&](int&, std::uint64_t j) {
    seen[j].fetch_add(1);
    return true;
  });
  for (auto& count : seen) {
    ASSERT_EQ(count.load(), 1);
  }
}

TEST(ConvergeTest, RequeuedPositionsComeBack) {
  auto pool = WorkerPool::build(3);
  WorkQueue queue;
  queue.total = 200;
  queue.remaining = 200;
  std::vector<std::atomic<int>> seen(200);
  kyven::engine::parallel::converge(*pool, 3, queue, [] { return 0; }, [&](int&, std::uint64_t j) {
    // Every even position gives way once before it settles.
    if (seen[j].fetch_add(1) == 0 && j % 2 == 0) {
      queue.requeue(j);
      return false;
    }
    return true;
  });
  for (std::uint64_t j = 0; j < 200; ++j) {
    EXPECT_EQ(seen[j].load(), j % 2 == 0 ? 2 : 1) << j;
  }
}

TEST(ConvergeTest, AFailingWorkerEndsTheCallPromptly) {
  auto pool = WorkerPool::build(4);
  WorkQueue queue;
  queue.total = 100000;
  queue.remaining = 100000;
  std::atomic<std::uint64_t> processed{0};
  EXPECT_THROW(kyven::engine::parallel::converge(*pool, 4, queue, [] { return 0; },
                                         [&](int&, std::uint64_t j) -> bool {
                                           if (j == 50) {
                                             throw std::runtime_error("column failed");
                                           }
                                           processed.fetch_add(1);
                                           std::this_thread::sleep_for(std::chrono::microseconds(50));
                                           return true;
                                         }),
               std::runtime_error);
  // The others stop instead of working through (or waiting for) the rest.
  EXPECT_LT(processed.load(), 1000u);
}

// With fewer threads than workers (here none but the caller's), the workers
// run one after another: the first settles every column, requeued ones
// included, and the others find nothing left; none waits for another.
TEST(ConvergeTest, WorkersThatNeverStartedLeaveNoColumnBehind) {
  auto pool = WorkerPool::build(4, [](std::uint64_t, std::function<void()>) -> kyven::core::pool::Thread {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  });
  ASSERT_TRUE(pool.has_value());
  ASSERT_EQ(pool->workers(), 0u);
  WorkQueue queue;
  queue.total = 300;
  queue.remaining = 300;
  std::vector<std::atomic<int>> seen(300);
  kyven::engine::parallel::converge(*pool, 4, queue, [] { return 0; }, [&](int&, std::uint64_t j) {
    if (seen[j].fetch_add(1) == 0 && j % 3 == 0) {
      queue.requeue(j);
      return false;
    }
    return true;
  });
  for (std::uint64_t j = 0; j < 300; ++j) {
    EXPECT_EQ(seen[j].load(), j % 3 == 0 ? 2 : 1) << j;
  }
}

}  // namespace
