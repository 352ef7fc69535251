#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

// Idle workers of a parallel reduction helping with one long column: the
// worker that reduces it shares a piece of work cut into numbered chunks,
// and every worker that has no column of its own takes chunks until none
// is left. Each chunk writes only its own output, and the sharing worker
// combines the outputs in chunk order, so the result never depends on who
// took which chunk. Nothing is locked: chunks are taken with one atomic
// increment each.
namespace kyven::engine::help {

// What a chunk is handed besides its number: the vertex buffer of the
// thread that runs it.
using Chunk = std::function<void(std::uint64_t, std::vector<std::uint64_t>&)>;

// One worker's shared work, used again for each piece it shares. It lives as
// long as every worker that may read it (the whole parallel reduction).
class Job {
 public:
  // Takes chunks of the open piece until none is left; whether any was run.
  bool take(std::vector<std::uint64_t>& vertices) {
    bool any = false;
    while (true) {
      const std::uint64_t claim = next_.fetch_add(1, std::memory_order_acq_rel);
      const std::uint64_t limit = limit_.load(std::memory_order_acquire);
      // A claim from an earlier piece has a smaller generation and is void.
      if (claim >= limit || claim < (limit & ~low_mask)) {
        return any;
      }
      try {
        chunk_(claim & low_mask, vertices);
      } catch (...) {
        // Raised again by the sharing worker once every chunk has ended.
        if (!failed_.exchange(true, std::memory_order_acq_rel)) {
          failure_ = std::current_exception();
        }
      }
      done_.fetch_add(1, std::memory_order_acq_rel);
      any = true;
    }
  }

 private:
  friend class Board;
  // A claim is the piece's generation (high half) and the chunk number.
  static constexpr std::uint64_t low_mask = (std::uint64_t{1} << 32) - 1;

  // Opens the next piece of count chunks (count < 2^31).
  void open(std::uint64_t count, Chunk chunk) {
    ++generation_;
    chunk_ = std::move(chunk);
    failed_.store(false, std::memory_order_relaxed);
    failure_ = nullptr;
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t base = generation_ << 32;
    limit_.store(base + count, std::memory_order_release);
    next_.store(base, std::memory_order_release);
  }

  alignas(64) std::atomic<std::uint64_t> next_{0};
  alignas(64) std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> limit_{0};
  std::uint64_t generation_ = 0;
  Chunk chunk_;
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
};

// Where a worker posts its job for the others; one job at a time.
class Board {
 public:
  // Runs chunks 0 .. count - 1 on this thread and on every worker that
  // helps, and returns when all have run. When another job is posted, this
  // thread runs them all itself.
  void share(Job& job, std::uint64_t count, Chunk chunk, std::vector<std::uint64_t>& vertices) {
    job.open(count, std::move(chunk));
    Job* expected = nullptr;
    const bool posted = posted_.compare_exchange_strong(expected, &job, std::memory_order_acq_rel);
    job.take(vertices);
    while (job.done_.load(std::memory_order_acquire) < count) {
      std::this_thread::yield();
    }
    if (posted) {
      posted_.store(nullptr, std::memory_order_release);
    }
    if (job.failed_.load(std::memory_order_acquire)) {
      std::rethrow_exception(job.failure_);
    }
  }

  // A worker without a column of its own: takes chunks of the posted job.
  // Whether a job was posted (so that the worker keeps looking, not sleeping).
  bool help(std::vector<std::uint64_t>& vertices) {
    Job* job = posted_.load(std::memory_order_acquire);
    if (job == nullptr) {
      return false;
    }
    job->take(vertices);
    return true;
  }

 private:
  alignas(64) std::atomic<Job*> posted_{nullptr};
};

}  // namespace kyven::engine::help
