#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/model.hpp"

// The private worker pool of one call: threads the pool starts itself when it
// is built and joins when it is dropped. The thread that calls an operation
// works along with them. Because the pool creates its threads itself, a
// thread the system refuses is a worker fewer, never a failure that escapes
// on a thread nobody can catch: no result depends on how many workers run.
namespace kyven::core::pool {

// More workers than this are refused rather than attempted.
inline constexpr std::uint64_t max_threads = 4096;

// Makes the calling thread's per-thread data: the runtime's, which throwing
// an exception needs, and that of every module loaded (this library's own
// among them when a host loads it), which is otherwise made on first use.
// Either failing to be made ends the process, so every thread that may fail
// or throw (a failure of its own, or one handed over by a worker) makes it
// while memory is still to be had, before the work begins.
void prepare_thread() noexcept;

// One operating-system thread, joined when its handle is dropped.
class Thread {
 public:
  // Runs body on a new thread. Throws std::system_error, or std::bad_alloc,
  // when the thread cannot be created, or when less than the memory gate's
  // reserve (core/memory.hpp) would be left beyond its stack.
  static Thread start(std::function<void()> body);

  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
  Thread& operator=(Thread&&) = delete;
  ~Thread();

 private:
  explicit Thread(pthread_t handle) : handle_(handle) {}

  std::optional<pthread_t> handle_;
};

// How a pool starts its worker number k: Thread::start unless a test makes
// starts fail on purpose.
using ThreadStarter = std::function<Thread(std::uint64_t k, std::function<void()> body)>;

namespace detail {

// One operation spread over the pool: the indices [0, count) handed out in
// ranges of grain indices, each range claimed by whichever thread asks next.
struct Job {
  std::uint64_t count = 0;
  std::uint64_t grain = 1;
  void (*run)(void* body, std::uint64_t begin, std::uint64_t end) = nullptr;
  void* body = nullptr;
  // The token of the thread that started the operation: the workers poll it
  // as their own while they run its ranges.
  cancel::Token* token = nullptr;
  alignas(64) std::atomic<std::uint64_t> next{0};
  // Set by the first range that throws; no range starts after it.
  std::atomic<bool> failed{false};
  std::exception_ptr failure;

  // Claims and runs ranges until none is left or one has failed; a range
  // claimed after the token was requested fails with the interruption.
  void work() noexcept;
};

struct Crew;

}  // namespace detail

class WorkerPool {
 public:
  // A pool for `threads` threads in all: the calling thread and threads - 1
  // workers. Workers the system cannot create are left out (with none, every
  // operation runs on the calling thread). Io "thread pool: {}" only for a
  // count of 0 or above max_threads.
  static Result<WorkerPool> build(std::uint64_t threads);
  static Result<WorkerPool> build(std::uint64_t threads, const ThreadStarter& start);

  WorkerPool(WorkerPool&& other) noexcept;
  WorkerPool& operator=(WorkerPool&&) = delete;
  ~WorkerPool();

  // The count the pool was built for; every parallel decision follows it.
  std::uint64_t threads() const { return threads_; }

  // The worker threads that did start, besides the calling thread.
  std::uint64_t workers() const;

  // Calls task(i) for every i below count, each index a task of its own,
  // spread over the workers; returns when all have run. For a few large
  // tasks: workers, blocks, chunks.
  template <class Task>
  void for_each_task(std::uint64_t count, Task&& task) {
    run(count, 1, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i != end; ++i) {
        task(i);
      }
    });
  }

  // Calls body(i) for every i below count, in ranges the pool sizes itself;
  // for many small, even pieces of work.
  template <class Body>
  void for_each_index(std::uint64_t count, Body&& body) {
    const std::uint64_t pieces = (workers() + 1) * 16;
    run(count, std::max<std::uint64_t>(1, count / pieces), [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i != end; ++i) {
        body(i);
      }
    });
  }

  // Sorts [first, last) by less. Elements that compare equal must be equal,
  // so the result is the same at every thread count. In place: the range is
  // split around pivots, level by level with the levels' splits in parallel,
  // until there are a few pieces per thread, and the pieces are sorted in
  // parallel.
  template <class Iterator, class Less>
  void sort(Iterator first, Iterator last, Less less);

  // Writes key(element) of every element of [first, last) to out, sorted by
  // less; keys that compare equal must be equal, as for sort. The keys go
  // straight into buckets between splitters drawn from an even sample of
  // them, each block of elements counted and then scattered by its own
  // thread, and the buckets (a few thousand keys each, within a core's
  // cache) are sorted in parallel. Below two threads, or for a short range:
  // the keys written in order and sorted as they are.
  template <class Iterator, class Out, class Key, class Less>
  void sort_keys(Iterator first, Iterator last, Out out, Key key, Less less);

  // A failure in any call of task, body or less stops the operation: no
  // further call starts, and once the calls under way have returned, the
  // first failure is raised again on the calling thread. Every range polls
  // the calling thread's cancellation token (core/cancel.hpp) before it
  // starts, so an interrupted call's operations end as such a failure. An operation started
  // from inside another one of the same pool (or while another thread's
  // operation occupies it) runs on the thread that started it.

 private:
  WorkerPool(std::unique_ptr<detail::Crew> crew, std::uint64_t threads);

  template <class Range>
  void run(std::uint64_t count, std::uint64_t grain, Range&& range) {
    detail::Job job;
    job.count = count;
    job.grain = grain;
    job.body = &range;
    job.token = cancel::current();
    job.run = [](void* body, std::uint64_t begin, std::uint64_t end) {
      (*static_cast<std::remove_reference_t<Range>*>(body))(begin, end);
    };
    execute(job);
  }

  // Runs the job on the workers and the calling thread, or on the calling
  // thread alone; raises its failure.
  void execute(detail::Job& job);

  // Whether an operation started now would be spread over workers.
  bool spreads() const;

  std::unique_ptr<detail::Crew> crew_;
  std::uint64_t threads_ = 0;
};

namespace detail {

// Below this many elements a range is sorted as it is.
inline constexpr std::uint64_t sort_piece = 1 << 14;

// About this many keys to a bucket of sort_keys.
inline constexpr std::uint64_t bucket_keys = 1 << 13;

}  // namespace detail

template <class Iterator, class Less>
void WorkerPool::sort(Iterator first, Iterator last, Less less) {
  using Value = std::iter_value_t<Iterator>;
  const std::uint64_t size = static_cast<std::uint64_t>(last - first);
  const std::uint64_t participants = workers() + 1;
  if (participants < 2 || size < 2 * detail::sort_piece || !spreads()) {
    std::sort(first, last, less);
    return;
  }
  struct Range {
    Iterator first;
    Iterator last;
    std::uint64_t size() const { return static_cast<std::uint64_t>(last - first); }
  };
  const std::uint64_t piece = std::max(detail::sort_piece, size / (participants * 4));
  auto median = [&](Iterator a, Iterator b, Iterator c) {
    if (less(*a, *b)) {
      return less(*b, *c) ? b : (less(*a, *c) ? c : a);
    }
    return less(*a, *c) ? a : (less(*b, *c) ? c : b);
  };
  // Splits a range around the median of nine of its elements in one pass
  // (Hoare's scheme, the pivot first): no element of the first part is above
  // the pivot, none of the second below it, and neither part is empty.
  auto split = [&](const Range& range) -> std::pair<Range, Range> {
    const std::uint64_t step = range.size() / 8;
    const Iterator at = range.first;
    std::iter_swap(at, median(median(at, at + step, at + 2 * step),
                              median(at + 3 * step, at + 4 * step, at + 5 * step),
                              median(at + 6 * step, at + 7 * step, range.last - 1)));
    const Value pivot = *at;
    Iterator i = range.first;
    Iterator j = range.last;
    for (;;) {
      while (less(*i, pivot)) {
        ++i;
      }
      do {
        --j;
      } while (less(pivot, *j));
      if (i >= j) {
        return {Range{range.first, j + 1}, Range{j + 1, range.last}};
      }
      std::iter_swap(i, j);
      ++i;
    }
  };
  std::vector<Range> done;
  std::vector<Range> large{Range{first, last}};
  // Every split makes both parts smaller; the bound on levels only keeps a
  // hostile order from splitting a range one element at a time.
  for (int level = 0; level < 64 && !large.empty(); ++level) {
    std::vector<std::pair<Range, Range>> halves(large.size());
    for_each_task(large.size(), [&](std::uint64_t k) { halves[k] = split(large[k]); });
    large.clear();
    for (const auto& [below, above] : halves) {
      for (const Range& half : {below, above}) {
        (half.size() > piece ? large : done).push_back(half);
      }
    }
  }
  done.insert(done.end(), large.begin(), large.end());
  // Largest first, so that no thread is left with a big piece at the end.
  std::sort(done.begin(), done.end(),
            [](const Range& a, const Range& b) { return a.size() > b.size(); });
  for_each_task(done.size(), [&](std::uint64_t k) { std::sort(done[k].first, done[k].last, less); });
}

template <class Iterator, class Out, class Key, class Less>
void WorkerPool::sort_keys(Iterator first, Iterator last, Out out, Key key, Less less) {
  using Value = std::remove_cvref_t<decltype(key(*first))>;
  const std::uint64_t size = static_cast<std::uint64_t>(last - first);
  const std::uint64_t participants = workers() + 1;
  if (participants < 2 || size < 2 * detail::sort_piece || !spreads()) {
    for (std::uint64_t i = 0; i < size; ++i) {
      out[i] = key(first[i]);
    }
    std::sort(out, out + size, less);
    return;
  }
  // A power of two of buckets, so that a key finds its bucket in a fixed
  // number of steps with no branch to mispredict.
  const std::uint64_t buckets =
      std::clamp<std::uint64_t>(std::bit_ceil(size / detail::bucket_keys), 64, 4096);
  constexpr std::uint64_t oversampling = 8;
  std::vector<Value> sample(buckets * oversampling);
  for (std::uint64_t s = 0; s < sample.size(); ++s) {
    sample[s] = key(first[s * size / sample.size()]);
  }
  std::sort(sample.begin(), sample.end(), less);
  std::vector<Value> splitters(buckets - 1);
  for (std::uint64_t b = 0; b + 1 < buckets; ++b) {
    splitters[b] = sample[(b + 1) * oversampling];
  }
  // For each of a batch of elements from first[begin] on, the count of
  // splitters at or below its key, in at[]. A search alone waits on each of
  // its steps; the batch's searches step together and overlap.
  constexpr std::uint64_t batch = 16;
  const auto buckets_of = [&](std::uint64_t begin, std::uint64_t count, Value* values,
                              std::uint64_t* at) {
    for (std::uint64_t k = 0; k < count; ++k) {
      values[k] = key(first[begin + k]);
      at[k] = 0;
    }
    for (std::uint64_t step = buckets / 2; step != 0; step /= 2) {
      for (std::uint64_t k = 0; k < count; ++k) {
        at[k] += step * static_cast<std::uint64_t>(!less(values[k], splitters[at[k] + step - 1]));
      }
    }
  };
  const std::uint64_t blocks = participants * 4;
  const auto block_first = [&](std::uint64_t p) { return p * size / blocks; };
  // Block p's keys, each handed to visit with its bucket, in a task per block.
  const auto for_each_block = [&](auto visit) {
    for_each_task(blocks, [&](std::uint64_t p) {
      Value values[batch];
      std::uint64_t at[batch];
      for (std::uint64_t i = block_first(p); i < block_first(p + 1); i += batch) {
        const std::uint64_t count = std::min(batch, block_first(p + 1) - i);
        buckets_of(i, count, values, at);
        for (std::uint64_t k = 0; k < count; ++k) {
          visit(p, at[k], values[k]);
        }
      }
    });
  };
  // starts[p * buckets + b]: where block p's keys of bucket b go.
  std::vector<std::uint64_t> starts(blocks * buckets, 0);
  for_each_block([&](std::uint64_t p, std::uint64_t b, const Value&) { ++starts[p * buckets + b]; });
  std::vector<std::uint64_t> bounds(buckets + 1, 0);
  std::uint64_t placed = 0;
  for (std::uint64_t b = 0; b < buckets; ++b) {
    bounds[b] = placed;
    for (std::uint64_t p = 0; p < blocks; ++p) {
      const std::uint64_t count = starts[p * buckets + b];
      starts[p * buckets + b] = placed;
      placed += count;
    }
  }
  bounds[buckets] = placed;
  for_each_block([&](std::uint64_t p, std::uint64_t b, const Value& value) {
    out[starts[p * buckets + b]++] = value;
  });
  for_each_task(buckets, [&](std::uint64_t b) { std::sort(out + bounds[b], out + bounds[b + 1], less); });
}

// The one worker pool of a call. Every step of the call that works in
// parallel (reading, the neighbourhood graph, the collapse, the reduction,
// the blocks of a factorization) borrows it, so a call builds at most one
// pool. It is built on first demand with the call's thread count (0 taken as
// 1), not at all below two threads or when no step needs it, and dropped
// with the CallPool. A build that fails is not retried: every step that needs
// the pool gets the same failure, and steps that can do without one run on
// the calling thread. Only the call's own thread asks for the pool.
class CallPool {
 public:
  explicit CallPool(std::uint64_t threads) : threads_(model::thread_count(threads)) {
    prepare_thread();
  }

  // Steps hold on to the pool they borrowed: it stays where it is.
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  std::uint64_t threads() const { return threads_; }

  // None below two threads; else the pool, or Io "thread pool: {}".
  Result<WorkerPool*> get();

  // The pool, or none when there is none to be had.
  WorkerPool* try_get();

 private:
  std::uint64_t threads_;
  std::optional<Result<WorkerPool>> built_;
};

}  // namespace kyven::core::pool
