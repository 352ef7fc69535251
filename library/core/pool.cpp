#include "core/pool.hpp"

#include <exception>

namespace kyven::core::pool {

Result<WorkerPool> WorkerPool::build(std::uint64_t threads) {
  if (threads == 0 || threads > max_threads) {
    return fail(Error::io("thread pool: cannot start {} worker threads; the limit is {}", threads,
                          max_threads));
  }
  try {
    auto arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads));
    arena->initialize();
    return WorkerPool(std::move(arena), threads);
  } catch (const std::exception& failure) {
    return fail(Error::io("thread pool: {}", failure.what()));
  }
}

Result<WorkerPool*> CallPool::get() {
  if (threads_ < 2) {
    return nullptr;
  }
  if (!built_) {
    built_.emplace(WorkerPool::build(threads_));
  }
  if (!*built_) {
    return fail(built_->error());
  }
  return &**built_;
}

WorkerPool* CallPool::try_get() {
  auto pool = get();
  return pool ? *pool : nullptr;
}

}  // namespace kyven::core::pool
