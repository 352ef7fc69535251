#pragma once

#include <cstdint>
#include <memory>
#include <utility>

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

  // Runs work on the pool; the calling thread joins in and waits.
  template <class Work>
  decltype(auto) execute(Work&& work) {
    return arena_->execute(std::forward<Work>(work));
  }

  tbb::task_arena& arena() { return *arena_; }

 private:
  WorkerPool(std::unique_ptr<tbb::task_arena> arena, std::uint64_t threads)
      : arena_(std::move(arena)), threads_(threads) {}

  std::unique_ptr<tbb::task_arena> arena_;
  std::uint64_t threads_ = 0;
};

}  // namespace kyven::core::pool
