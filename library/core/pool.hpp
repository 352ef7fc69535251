#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "core/model.hpp"

// The private worker pool of one call: a oneTBB arena of exactly the
// requested concurrency, built when a call is given two or more threads and
// dropped before it returns. Work entered from one of its own threads runs
// directly on it.
namespace kyven::core::pool {

// More workers than this are refused rather than attempted.
inline constexpr std::uint64_t max_threads = 4096;

class WorkerPool {
 public:
  // Io "thread pool: {}" with the builder's failure text.
  static Result<WorkerPool> build(std::uint64_t threads);

  std::uint64_t threads() const { return threads_; }

  // Calls task(i) for every i below count, each index a task of its own,
  // spread over the workers; returns when all have run. For a few large
  // tasks: workers, blocks, chunks.
  template <class Task>
  void for_each_task(std::uint64_t count, Task&& task) {
    arena_->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::uint64_t>(0, count, 1),
          [&](const tbb::blocked_range<std::uint64_t>& range) {
            for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
              task(i);
            }
          },
          tbb::simple_partitioner());
    });
  }

  // Calls body(i) for every i below count, in ranges the pool sizes itself;
  // for many small, even pieces of work.
  template <class Body>
  void for_each_index(std::uint64_t count, Body&& body) {
    arena_->execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count),
                        [&](const tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
                            body(i);
                          }
                        });
    });
  }

  // Sorts [first, last) by less. Elements that compare equal must be equal,
  // so the result is the same at every thread count.
  template <class Iterator, class Less>
  void sort(Iterator first, Iterator last, Less less) {
    arena_->execute([&] { tbb::parallel_sort(first, last, less); });
  }

 private:
  WorkerPool(std::unique_ptr<tbb::task_arena> arena, std::uint64_t threads)
      : arena_(std::move(arena)), threads_(threads) {}

  std::unique_ptr<tbb::task_arena> arena_;
  std::uint64_t threads_ = 0;
};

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
  explicit CallPool(std::uint64_t threads) : threads_(model::thread_count(threads)) {}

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
