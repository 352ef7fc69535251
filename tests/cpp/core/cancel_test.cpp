#include "core/cancel.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/pool.hpp"
#include "core/stop.hpp"

namespace {

namespace cancel = kyven::core::cancel;
using kyven::core::pool::WorkerPool;
using kyven::core::stop::Stopped;

TEST(CancelTest, PollWithoutTokenOrRequestDoesNothing) {
  EXPECT_NO_THROW(cancel::poll());
  EXPECT_FALSE(cancel::requested());
  cancel::Token token;
  cancel::Scope scope(&token);
  EXPECT_NO_THROW(cancel::poll());
  token.request();
  EXPECT_TRUE(cancel::requested());
  try {
    cancel::poll();
    ADD_FAILURE() << "a requested token did not stop the poll";
  } catch (const Stopped& stopped) {
    EXPECT_EQ(stopped.error, cancel::interrupted());
  }
}

struct GuardTestFamily {
  static constexpr std::string_view prefix = "guarded family: ";
};
using GuardTestError = kyven::core::model::FamilyError<GuardTestFamily>;

TEST(CancelTest, GuardGivesAStopAsTheOutcomesError) {
  using kyven::core::stop::guard;
  const auto library = guard([]() -> kyven::Result<int> { cancel::poll(); return 1; });
  EXPECT_EQ(*library, 1);
  cancel::Token token;
  cancel::Scope scope(&token);
  token.request();
  const auto stopped = guard([]() -> kyven::Result<int> { cancel::poll(); return 1; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), cancel::interrupted());
  // A family's outcome takes the stop's display text as its message.
  const auto family = guard([]() -> std::expected<int, GuardTestError> {
    cancel::poll();
    return 1;
  });
  ASSERT_FALSE(family);
  EXPECT_EQ(family.error().display(), "guarded family: io error: operation interrupted");
}

TEST(CancelTest, AFailureMetWhileStoppingIsTheStop) {
  const kyven::Error failure = kyven::Error::invalid_input("atom refused");
  EXPECT_EQ(cancel::unless_interrupted(failure), failure);
  cancel::Token token;
  cancel::Scope scope(&token);
  EXPECT_EQ(cancel::unless_interrupted(failure), failure);
  token.request();
  EXPECT_EQ(cancel::unless_interrupted(failure), cancel::interrupted());
}

TEST(CancelTest, ScopesNestAndRestore) {
  cancel::Token outer;
  cancel::Token inner;
  outer.request();
  cancel::Scope first(&outer);
  {
    cancel::Scope second(&inner);
    EXPECT_EQ(cancel::current(), &inner);
    EXPECT_FALSE(cancel::requested());
  }
  EXPECT_EQ(cancel::current(), &outer);
  EXPECT_TRUE(cancel::requested());
}

// A pool's workers poll the token of the thread that started the operation,
// but only that thread asks the probe: the probe may need that thread.
TEST(CancelTest, WorkersSeeTheRequestAndOnlyTheOwnerProbes) {
  auto pool = WorkerPool::build(4);
  ASSERT_TRUE(pool.has_value());
  const std::thread::id owner = std::this_thread::get_id();
  std::atomic<bool> probed_elsewhere{false};
  std::atomic<std::uint64_t> probes{0};
  cancel::Token token(
      [&] {
        probes.fetch_add(1);
        probed_elsewhere = probed_elsewhere || std::this_thread::get_id() != owner;
        return false;
      },
      std::chrono::nanoseconds(0));
  cancel::Scope scope(&token);
  constexpr std::uint64_t count = 4000;
  std::atomic<std::uint64_t> started{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  bool stopped = false;
  try {
    pool->for_each_task(count, [&](std::uint64_t i) {
      {
        std::lock_guard guard(lock);
        threads.insert(std::this_thread::get_id());
      }
      started.fetch_add(1);
      if (i == 100) {
        token.request();
      }
      // Long enough that every worker gets tasks before the request.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
  } catch (const Stopped& failure) {
    EXPECT_EQ(failure.error, cancel::interrupted());
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  EXPECT_LT(started.load(), count);
  EXPECT_GT(probes.load(), 0u);
  EXPECT_FALSE(probed_elsewhere.load());
}

// A request that only the calling thread learns of (through its probe)
// reaches a worker while the calling thread, its own ranges done, waits for
// the worker's: it asks the probe as it waits, and the worker's polls see the
// request. Without that the worker would poll until its deadline.
TEST(CancelTest, TheWaitingOwnerProbesForItsWorkers) {
  auto pool = WorkerPool::build(2);
  ASSERT_TRUE(pool.has_value());
  ASSERT_EQ(pool->workers(), 1u);
  const std::thread::id owner = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> worker_running{false};
  cancel::Token token([&] { return worker_running.load(); }, std::chrono::milliseconds(1));
  cancel::Scope scope(&token);
  bool stopped = false;
  try {
    pool->for_each_task(2, [&](std::uint64_t) {
      if (std::this_thread::get_id() == owner) {
        // Done, without a poll, once the worker has the other task.
        while (!worker_running && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        return;
      }
      worker_running = true;
      while (std::chrono::steady_clock::now() < deadline) {
        cancel::poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  } catch (const Stopped& failure) {
    EXPECT_EQ(failure.error, cancel::interrupted());
    stopped = true;
  }
  EXPECT_TRUE(worker_running.load());
  EXPECT_TRUE(stopped) << "the worker polled until its deadline";
}

}  // namespace
