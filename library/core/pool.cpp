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

}  // namespace kyven::core::pool
