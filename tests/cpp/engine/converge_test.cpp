#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/cancel.hpp"
#include "core/stop.hpp"
#include "engine/parallel.hpp"
#include "support/case_name.hpp"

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

// Idle work is taken only while columns are unsettled: workers end with the
// last column, whatever idle work is left, and a worker with no column to
// take does idle work instead of waiting.
TEST(ConvergeTest, IdleWorkOnlyWhileColumnsRemain) {
  auto pool = WorkerPool::build(4);
  ASSERT_TRUE(pool.has_value());
  WorkQueue queue;
  queue.total = 8;
  queue.remaining = 8;
  std::atomic<bool> column_running{false};
  std::atomic<std::uint64_t> idle_while_running{0};
  std::atomic<std::uint64_t> idle_calls{0};
  const std::uint64_t idle_work = std::uint64_t{1} << 24;
  kyven::engine::parallel::converge(
      *pool, 4, queue, [] { return 0; },
      [&](int&, std::uint64_t j) {
        if (j == 7) {
          // The last column is long: the others find nothing left to take.
          column_running = true;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          while (std::chrono::steady_clock::now() < until && idle_while_running.load() == 0) {
            std::this_thread::yield();
          }
          column_running = false;
        }
        return true;
      },
      [&] {
        if (column_running.load()) {
          idle_while_running.fetch_add(1);
        }
        return idle_calls.fetch_add(1) < idle_work;
      });
  EXPECT_GT(idle_while_running.load(), 0u);
  EXPECT_LT(idle_calls.load(), idle_work);
}

// A pool of the given threads, or one whose worker threads all failed to
// start. With fewer threads than workers (down to the caller's alone) the
// workers run one after another: the first settles every column, requeued
// ones included, and the others find nothing left; none waits for another.
struct PoolCase {
  std::string name;
  std::uint64_t threads;
  bool threads_start;
};

class ConvergePoolTest : public testing::TestWithParam<PoolCase> {};

TEST_P(ConvergePoolTest, RequeuedPositionsComeBack) {
  const PoolCase& shape = GetParam();
  auto pool = shape.threads_start
                  ? WorkerPool::build(shape.threads)
                  : WorkerPool::build(shape.threads, [](std::uint64_t, std::function<void()>)
                                                         -> kyven::core::pool::Thread {
                      throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
                    });
  ASSERT_TRUE(pool.has_value());
  ASSERT_EQ(pool->workers(), shape.threads_start ? shape.threads - 1 : 0);
  WorkQueue queue;
  queue.total = 200;
  queue.remaining = 200;
  std::vector<std::atomic<int>> seen(200);
  kyven::engine::parallel::converge(*pool, shape.threads, queue, [] { return 0; },
                                    [&](int&, std::uint64_t j) {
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

INSTANTIATE_TEST_SUITE_P(Pools, ConvergePoolTest,
                         testing::Values(PoolCase{"ThreeThreads", 3, true},
                                         PoolCase{"FourWorkersNoThreadStarted", 4, false}),
                         kyven::testing_support::CaseName());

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

// A request that only the calling thread learns of (through its probe)
// reaches a worker while the calling thread, its own columns settled, waits
// for the worker's: it polls as it waits, and the worker's polls see the
// request. Without that the worker would poll until its deadline.
TEST(ConvergeTest, TheWaitingCallerAsksItsProbeForTheOthers) {
  namespace cancel = kyven::core::cancel;
  auto pool = WorkerPool::build(2);
  ASSERT_TRUE(pool.has_value());
  ASSERT_EQ(pool->workers(), 1u);
  const std::thread::id caller = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> worker_running{false};
  cancel::Token token([&] { return worker_running.load(); }, std::chrono::milliseconds(1));
  cancel::Scope scope(&token);
  WorkQueue queue;
  queue.total = 2;
  queue.remaining = 2;
  bool stopped = false;
  try {
    kyven::engine::parallel::converge(*pool, 2, queue, [] { return 0; }, [&](int&, std::uint64_t) {
      if (std::this_thread::get_id() == caller) {
        // Settled, without a poll, once the worker has the other column.
        while (!worker_running && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        return true;
      }
      worker_running = true;
      while (std::chrono::steady_clock::now() < deadline) {
        cancel::poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    });
  } catch (const kyven::core::stop::Stopped& failure) {
    EXPECT_EQ(failure.error, cancel::interrupted());
    stopped = true;
  }
  EXPECT_TRUE(worker_running.load());
  EXPECT_TRUE(stopped) << "the worker polled until its deadline";
}

}  // namespace
