/*
 * Tests the thread pool from the preparation of a single thread up to parallel sorting. CallPool
 * hands out one shared WorkerPool or none, while WorkerPool runs indexed tasks and sorts on its
 * workers together with the calling thread. Most pool tests run over a set of Shapes, which
 * replace the thread starter to imitate a system that refuses some threads; the results must be
 * the same however many workers came up. Failures thrown inside tasks or comparisons have to reach
 * the caller.
 */
#include "core/pool.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace kyven::testing_support {
// The thread-local probe module's path (support/tls_probe_path.cpp).
const char* tls_probe_path();
}  // namespace kyven::testing_support

namespace {

using kyven::core::pool::CallPool;
using kyven::core::pool::Thread;
using kyven::core::pool::ThreadStarter;
using kyven::core::pool::WorkerPool;

// The modules whose thread-local data the calling thread has not made yet.
int unmade_thread_data() {
  int unmade = 0;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* count) {
        // A module id of 0 means that the module has no thread-local data. For the others the data
        // pointer stays null until the calling thread's block has been made.
        if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr) {
          ++*static_cast<int*>(count);
        }
        // Any other value than 0 would end the walk over the modules early.
        return 0;
      },
      &unmade);
  return unmade;
}

// A module loaded after start has its thread-local data made on first use in
// each thread, which under a memory limit can end the process: a prepared
// thread has it already.
TEST(PrepareThreadTest, MakesTheThreadDataOfEveryModule) {
  void* probe = ::dlopen(kyven::testing_support::tls_probe_path(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << ::dlerror();
  int before = -1;
  int after = -1;
  // The counts belong to the thread that asks for them, so both are taken inside one new thread,
  // before and after the preparation. The join makes them readable here.
  std::thread([&] {
    before = unmade_thread_data();
    kyven::core::pool::prepare_thread();
    after = unmade_thread_data();
  }).join();
  // Without this the test could pass with nothing to prepare: it shows that the new thread really
  // lacked some data beforehand.
  EXPECT_GT(before, 0);
  EXPECT_EQ(after, 0);
  ::dlclose(probe);
}

// Having no pool is a success, not an error: get returns a value that holds a null pointer, and a
// request for 0 threads counts as 1, the caller alone.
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
  // try_get comes after get here and must give the very same pointer, not merely a pool of equal
  // size.
  EXPECT_EQ(pool.try_get(), *first);
  EXPECT_EQ(*pool.get(), *first);
}

// A pool that cannot be built is an error for every step that needs it, and
// no pool for the steps that can do without.
TEST(CallPoolTest, FailureIsKept) {
  CallPool pool(kyven::core::pool::max_threads + 1);
  // The second round shows that a failed build is not forgotten: get reports the same error again,
  // and try_get still gives null.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto workers = pool.get();
    ASSERT_FALSE(workers.has_value());
    EXPECT_EQ(workers.error().display(),
              "io error: thread pool: cannot start 4097 worker threads; the limit is 4096");
    EXPECT_EQ(pool.try_get(), nullptr);
  }
}

TEST(WorkerPoolTest, RefusesCountsOutsideItsRange) {
  // The two values lie just outside the accepted range: 0 below it and 4097 above it.
  for (std::uint64_t threads : {std::uint64_t{0}, kyven::core::pool::max_threads + 1}) {
    auto pool = WorkerPool::build(threads);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().display(),
              fmt::format("io error: thread pool: cannot start {} worker threads; the limit is 4096",
                          threads));
  }
}

// The threads of this process, as the system lists them.
std::uint64_t process_threads() {
  // Linux lists one directory entry per thread of the process under /proc/self/task. If it cannot
  // be opened, the count stays 0.
  std::uint64_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      // Skips the entries "." and "..", which are not threads.
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
  }
  return count;
}

TEST(WorkerPoolTest, WorkersLiveExactlyAsLongAsThePool) {
  const std::uint64_t before = process_threads();
  {
    auto pool = WorkerPool::build(6);
    ASSERT_TRUE(pool.has_value());
    // The calling thread is one of the six, so only five are started.
    EXPECT_EQ(pool->workers(), 5u);
    EXPECT_EQ(process_threads(), before + 5);
    // More threads than the machine has cores are started as asked.
    auto large = WorkerPool::build(std::thread::hardware_concurrency() * 2 + 3);
    ASSERT_TRUE(large.has_value());
    // On a machine with 8 hardware threads, 8 * 2 + 3 = 19 threads are asked for and 18 workers
    // must be running.
    EXPECT_EQ(large->workers(), std::thread::hardware_concurrency() * 2 + 2);
  }
  // Counted straight after both pools went out of scope, so dropping a pool has to wait for its
  // workers to end.
  EXPECT_EQ(process_threads(), before);
}

// How a pool's thread starts go: every start succeeds, or the system refuses
// from start number `refused_from` on, with `refusal` thrown the way the
// thread library throws it.
struct Shape {
  // Starts are numbered from 0, so refused_from is also the number of starts that succeed, as long
  // as the pool asks for that many.
  std::string name;
  std::uint64_t threads;
  std::uint64_t refused_from;
  std::function<void()> refusal;
};

void no_threads_left() { throw std::system_error(EAGAIN, std::generic_category(), "pthread_create"); }
void no_memory_left() { throw std::bad_alloc(); }

// The largest 64-bit number, which no start number reaches, so no start is refused.
constexpr std::uint64_t every = ~std::uint64_t{0};

// Builds the pool through a starter that refuses as the shape says. The refusal throws, so a
// refused start never reaches Thread::start. A pool must come back all the same, since refused
// threads reduce the workers and do not fail the build. The starter refers to shape, which
// therefore has to live at least as long as the starter is in use.
WorkerPool build(const Shape& shape) {
  ThreadStarter start = [&shape](std::uint64_t k, std::function<void()> body) {
    if (k >= shape.refused_from) {
      shape.refusal();
    }
    return Thread::start(std::move(body));
  };
  auto pool = WorkerPool::build(shape.threads, start);
  EXPECT_TRUE(pool.has_value());
  return std::move(*pool);
}

class WorkerPoolShapeTest : public testing::TestWithParam<Shape> {};

TEST_P(WorkerPoolShapeTest, KeepsTheWorkersThatStarted) {
  const Shape& shape = GetParam();
  WorkerPool pool = build(shape);
  // threads() stays at the number asked for even when fewer workers came up; workers() tells how
  // many are really there.
  EXPECT_EQ(pool.threads(), shape.threads);
  // With 8 threads and starts refused from number 3 on, this is min(7, 3) = 3; with one thread it
  // is min(0, every) = 0.
  EXPECT_EQ(pool.workers(), std::min(shape.threads - 1, shape.refused_from));
}

TEST_P(WorkerPoolShapeTest, EveryIndexRunsExactlyOnce) {
  WorkerPool pool = build(GetParam());
  // The counts include none at all, fewer than the threads of the larger pools, and a large one
  // that does not divide evenly.
  for (std::uint64_t count : {0, 1, 2, 7, 1000, 100003}) {
    // The counters are atomic so that an index run twice by two threads at once shows up as 2 and
    // is not lost in a race.
    std::vector<std::atomic<int>> tasks(count);
    pool.for_each_task(count, [&](std::uint64_t i) { tasks[i].fetch_add(1); });
    std::vector<std::atomic<int>> indices(count);
    pool.for_each_index(count, [&](std::uint64_t i) { indices[i].fetch_add(1); });
    for (std::uint64_t i = 0; i < count; ++i) {
      ASSERT_EQ(tasks[i].load(), 1) << "task " << i << " of " << count;
      ASSERT_EQ(indices[i].load(), 1) << "index " << i << " of " << count;
    }
  }
}

// The calling thread and every worker that started take part at once: each
// task waits until all of them are inside.
TEST_P(WorkerPoolShapeTest, AllStartedWorkersTakePart) {
  WorkerPool pool = build(GetParam());
  const std::uint64_t participants = pool.workers() + 1;
  std::atomic<std::uint64_t> inside{0};
  std::atomic<bool> all_met{true};
  // There are as many tasks as participants, and a task does not finish before all have begun. A
  // thread can therefore not take two of them, and the test passes only if each participant takes
  // exactly one.
  pool.for_each_task(participants, [&](std::uint64_t) {
    inside.fetch_add(1);
    // Without a deadline, a worker that never joins in would leave the others waiting for ever;
    // now the test fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (inside.load() < participants) {
      if (std::chrono::steady_clock::now() > deadline) {
        all_met = false;
        return;
      }
      // Gives up the processor, so that the tasks can also meet on a machine with fewer cores than
      // participants.
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(all_met.load());
}

// Work started from inside a task runs to completion without waiting on the
// busy pool.
TEST_P(WorkerPoolShapeTest, NestedOperationsComplete) {
  WorkerPool pool = build(GetParam());
  const std::uint64_t outer = 16;
  const std::uint64_t inner = 500;
  std::vector<std::atomic<int>> seen(outer * inner);
  // Bytes and not bool: std::vector<bool> packs several flags into one word, and tasks writing
  // neighbouring flags at the same time would race.
  std::vector<std::uint8_t> sorted(outer, 0);
  pool.for_each_task(outer, [&](std::uint64_t i) {
    // Both inner loops go over the same 500 counters of task i, one by index and one by task, so
    // each of the 16 * 500 = 8000 counters must end at 2.
    pool.for_each_index(inner, [&](std::uint64_t j) { seen[i * inner + j].fetch_add(1); });
    pool.for_each_task(inner, [&](std::uint64_t j) { seen[i * inner + j].fetch_add(1); });
    std::vector<std::uint64_t> values(40000);
    // Seeding with the task's number gives each task its own input, the same in every run.
    std::mt19937_64 random(i);
    for (auto& value : values) value = random();
    pool.sort(values.begin(), values.end(), std::less<>{});
    sorted[i] = std::is_sorted(values.begin(), values.end());
  });
  for (std::uint64_t k = 0; k < outer * inner; ++k) {
    ASSERT_EQ(seen[k].load(), 2) << k;
  }
  EXPECT_EQ(std::count(sorted.begin(), sorted.end(), 1), static_cast<long>(outer));
}

// The first failure comes back on the caller once no task is running any
// more, no task starts after it, and the pool serves the next operation.
TEST_P(WorkerPoolShapeTest, AFailureIsRaisedOnTheCallerAfterAllTasksStopped) {
  WorkerPool pool = build(GetParam());
  std::atomic<int> running{0};
  std::atomic<std::uint64_t> started{0};
  try {
    pool.for_each_task(100000, [&](std::uint64_t i) {
      running.fetch_add(1);
      started.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      // Taken back before the throw, so that the failing task does not count as still running when
      // the caller looks.
      running.fetch_sub(1);
      if (i == 37) {
        throw std::runtime_error("task 37 failed");
      }
    });
    ADD_FAILURE() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "task 37 failed");
    // A value above 0 would mean that the exception came back while a task was still using the
    // variables captured from this frame.
    EXPECT_EQ(running.load(), 0);
  }
  // The tasks already started by other threads before the failure are allowed for, but a pool that
  // went on through all 100000 tasks would go far beyond this bound.
  EXPECT_LT(started.load(), 10000u);
  EXPECT_THROW(pool.for_each_index(1000,
                                   [](std::uint64_t i) {
                                     // The very last index fails, when there may be no later work
                                     // at which the failure could be noticed.
                                     if (i == 999) throw std::bad_alloc();
                                   }),
               std::bad_alloc);
  std::atomic<std::uint64_t> sum{0};
  pool.for_each_index(1000, [&](std::uint64_t i) { sum.fetch_add(i); });
  // 0 + 1 + ... + 999 = 499500, which needs every index to run once after two failed operations.
  EXPECT_EQ(sum.load(), 999u * 1000u / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WorkerPoolShapeTest,
    testing::Values(Shape{"TwoThreads", 2, every, no_threads_left},
                    Shape{"EightThreads", 8, every, no_threads_left},
                    Shape{"NoWorkerStarts", 8, 0, no_threads_left},
                    Shape{"ThreeOfSevenStart", 8, 3, no_threads_left},
                    Shape{"MemoryRunsOutAtTheSecond", 5, 1, no_memory_left},
                    Shape{"OneThread", 1, every, no_threads_left}),
    kyven::testing_support::CaseName());

// Different pools do not get in each other's way when one is used from the
// tasks of another.
TEST(WorkerPoolTest, APoolCanBeUsedFromAnotherPoolsTasks) {
  auto outer = WorkerPool::build(4);
  auto inner = WorkerPool::build(3);
  ASSERT_TRUE(outer.has_value() && inner.has_value());
  std::vector<std::atomic<int>> seen(4 * 1000);
  // All four outer tasks may call into the same inner pool at once, so it has to cope with several
  // callers, some of them worker threads of another pool.
  outer->for_each_task(4, [&](std::uint64_t i) {
    inner->for_each_index(1000, [&](std::uint64_t j) { seen[i * 1000 + j].fetch_add(1); });
  });
  for (auto& count : seen) {
    ASSERT_EQ(count.load(), 1);
  }
}

// Values to sort, by name.
struct Order {
  std::string name;
  std::uint64_t size;
  // Gets the element's index and a shared generator, so an input can follow a pattern, be random,
  // or both.
  std::function<std::uint64_t(std::uint64_t index, std::mt19937_64& random)> value;
};

// The seed is fixed and the values are drawn in index order, so every shape and both sort tests
// get the same input for an Order.
std::vector<std::uint64_t> drawn(const Order& order) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> values(order.size);
  for (std::uint64_t i = 0; i < order.size; ++i) {
    values[i] = order.value(i, random);
  }
  return values;
}

using Less = std::function<bool(std::uint64_t, std::uint64_t)>;

// std::less and std::greater are different types; wrapping them in one function type lets a single
// loop try both.
std::vector<Less> both_orders() { return {Less(std::less<>{}), Less(std::greater<>{})}; }

class WorkerPoolSortTest : public testing::TestWithParam<std::tuple<Order, Shape>> {};

TEST_P(WorkerPoolSortTest, SortsLikeTheStandardSort) {
  const auto& [order, shape] = GetParam();
  WorkerPool pool = build(shape);
  const std::vector<std::uint64_t> values = drawn(order);
  for (const auto& less : both_orders()) {
    std::vector<std::uint64_t> expected = values;
    std::sort(expected.begin(), expected.end(), less);
    // Each comparison starts again from the unsorted values, so the second order does not work on
    // the result of the first.
    std::vector<std::uint64_t> actual = values;
    pool.sort(actual.begin(), actual.end(), less);
    ASSERT_EQ(actual, expected);
  }
}

// The keys written out sorted are those the standard sort gives; a key of
// another type than the element, too.
TEST_P(WorkerPoolSortTest, SortsKeysLikeTheStandardSort) {
  const auto& [order, shape] = GetParam();
  WorkerPool pool = build(shape);
  const std::vector<std::uint64_t> values = drawn(order);
  for (const auto& less : both_orders()) {
    std::vector<std::uint64_t> expected = values;
    std::sort(expected.begin(), expected.end(), less);
    std::vector<std::uint64_t> actual(values.size());
    // The keys go to a separate output, which must already have room for one key per element; here
    // the key is the element itself.
    pool.sort_keys(values.begin(), values.end(), actual.data(),
                   [](std::uint64_t value) { return value; }, less);
    ASSERT_EQ(actual, expected);
  }
  using Wide = unsigned __int128;
  std::vector<Wide> expected(values.size());
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    // The value fills the upper 64 bits and ~i the lower ones, so no two keys are equal even where
    // the values are. For equal values the larger index has the smaller key: ~1 is less than ~0,
    // so index 1 comes before index 0.
    expected[i] = static_cast<Wide>(values[i]) << 64 | ~i;
  }
  std::sort(expected.begin(), expected.end());
  std::vector<Wide> actual(values.size());
  pool.sort_keys(values.begin(), values.end(), actual.begin(),
                 [&](const std::uint64_t& value) {
                   // The index is worked out from the element's address, which requires sort_keys
                   // to pass a reference to the element in values itself. With a copy this
                   // subtraction would be meaningless.
                   const auto i = static_cast<std::uint64_t>(&value - values.data());
                   return static_cast<Wide>(value) << 64 | ~i;
                 },
                 std::less<Wide>{});
  ASSERT_TRUE(actual == expected);
}

// Other elements: pairs of (value, index), many values equal.
TEST(WorkerPoolTest, SortsPairs) {
  auto pool = WorkerPool::build(4);
  ASSERT_TRUE(pool.has_value());
  std::mt19937_64 random(3);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> values(200000);
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    // Each first value is shared by about 2000 pairs, but the index makes every pair distinct. The
    // sorted order is therefore unique, and the comparison with std::sort does not depend on how
    // ties are placed.
    values[i] = {static_cast<std::uint32_t>(random() % 100), i};
  }
  auto expected = values;
  std::sort(expected.begin(), expected.end());
  pool->sort(values.begin(), values.end(), std::less<>{});
  EXPECT_EQ(values, expected);
}

TEST(WorkerPoolTest, AComparisonThatThrowsIsRaisedOnTheCaller) {
  auto pool = WorkerPool::build(4);
  ASSERT_TRUE(pool.has_value());
  std::vector<std::uint64_t> values(300000);
  // Counting up through reverse iterators puts 0 at the end and 299999 at the front, so the input
  // is descending.
  std::iota(values.rbegin(), values.rend(), 0);
  std::atomic<std::uint64_t> comparisons{0};
  try {
    pool->sort(values.begin(), values.end(), [&](std::uint64_t a, std::uint64_t b) {
      // fetch_add returns the count before adding, so exactly one call throws, the one after
      // 2000000 others. The input has to be large enough for the sort to get that far; if it
      // finishes sooner, the ADD_FAILURE below reports it.
      if (comparisons.fetch_add(1) == 2000000) {
        throw std::runtime_error("comparison failed");
      }
      return a < b;
    });
    ADD_FAILURE() << "no failure raised";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "comparison failed");
  }
}

// Nine inputs times three shapes give 27 runs of each sort test. OrganPipe rises from 0 to 150000
// in the middle and falls back to 1, Descending uses ~i, which shrinks as i grows, and FewDistinct
// and AllEqual are full of ties. The shape without workers leaves the whole sort to the calling
// thread.
INSTANTIATE_TEST_SUITE_P(
    Orders, WorkerPoolSortTest,
    testing::Combine(
        testing::Values(
            Order{"Empty", 0, [](std::uint64_t, std::mt19937_64&) { return 0; }},
            Order{"One", 1, [](std::uint64_t, std::mt19937_64&) { return 5; }},
            Order{"SmallRandom", 1000, [](std::uint64_t, std::mt19937_64& r) { return r(); }},
            Order{"Random", 300001, [](std::uint64_t, std::mt19937_64& r) { return r(); }},
            Order{"Ascending", 300000, [](std::uint64_t i, std::mt19937_64&) { return i; }},
            Order{"Descending", 300000, [](std::uint64_t i, std::mt19937_64&) { return ~i; }},
            Order{"AllEqual", 300000, [](std::uint64_t, std::mt19937_64&) { return 42; }},
            Order{"FewDistinct", 300000, [](std::uint64_t, std::mt19937_64& r) { return r() % 3; }},
            Order{"OrganPipe", 300000,
                  [](std::uint64_t i, std::mt19937_64&) { return std::min(i, 300000 - i); }}),
        testing::Values(Shape{"EightThreads", 8, every, no_threads_left},
                        Shape{"ThreeThreads", 3, every, no_threads_left},
                        Shape{"NoWorkerStarts", 4, 0, no_threads_left})),
    [](const testing::TestParamInfo<std::tuple<Order, Shape>>& info) {
      // Joins both names, as in Random_ThreeThreads, because test names within a suite must be
      // unique and neither part is so alone.
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
