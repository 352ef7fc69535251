#include "core/pool.hpp"

#include <link.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/memory.hpp"
#include "core/tally.hpp"

// The dynamic linker's entry that finds, and on first use makes, a module's
// thread-local data for the calling thread.
extern "C" void* __tls_get_addr(void* index);

namespace kyven::core::pool {

namespace {

// A worker's stack. Large enough for anything the library runs on a worker
// (nothing recurses deeply there) and small enough that a capped address
// space still holds a good number of workers.
constexpr std::size_t stack_bytes = std::size_t{4} << 20;

void* run_body(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

// How a thread that waits for the others keeps looking before it sleeps:
// pausing at first, then giving its core to whoever else can run. Long enough
// to catch the next job of a loop that hands out many short ones; after that
// the thread sleeps until it is woken.
class Idle {
 public:
  // False once the thread should sleep.
  bool spin() {
    ++rounds_;
    if (rounds_ < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
      return true;
    }
    std::this_thread::yield();
    return rounds_ % 16 != 0 || std::chrono::steady_clock::now() - since_ < spin_time;
  }

 private:
  static constexpr std::chrono::microseconds spin_time{200};

  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::uint32_t rounds_ = 0;
};

}  // namespace

namespace {

// The argument of __tls_get_addr: a module's TLS id and an offset in its
// block.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};

int make_module_data(struct dl_phdr_info* info, std::size_t, void*) {
  // No data yet in this thread (null) for a module that has some (an id):
  // asking for its address makes it.
  if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr) {
    TlsIndex index{info->dlpi_tls_modid, 0};
    [[maybe_unused]] void* volatile made = __tls_get_addr(&index);
  }
  return 0;
}

}  // namespace

void prepare_thread() noexcept {
  // The count of uncaught exceptions lives in the runtime's data, so asking
  // for it makes it; the volatile store keeps the call, which the compiler
  // may otherwise drop as having no effect.
  [[maybe_unused]] volatile int uncaught = std::uncaught_exceptions();
  // Every other module loaded with this library (the library itself among
  // them when it is loaded into a host) gets its thread-local data on first
  // use too, which in a thread started later is made then and ends the
  // process when memory is short at that moment.
  ::dl_iterate_phdr(&make_module_data, nullptr);
}

Thread Thread::start(std::function<void()> body) {
  // A thread makes its per-thread data as it starts, and finding no memory
  // for it then ends the process: no thread starts without the memory gate's
  // reserve left beyond its stack.
  if (memory::available_bytes() < stack_bytes + memory::reserve_bytes()) {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) {
    throw std::system_error(code, std::generic_category(), "pthread_attr_init");
  }
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t handle;
  const int code = pthread_create(&handle, &attributes, &run_body, owned.get());
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    throw std::system_error(code, std::generic_category(), "pthread_create");
  }
  owned.release();
  return Thread(handle);
}

Thread::~Thread() {
  if (handle_) {
    pthread_join(*handle_, nullptr);
  }
}

namespace detail {

void Job::work() noexcept {
  while (!failed.load(std::memory_order_relaxed)) {
    std::uint64_t begin = next.load(std::memory_order_relaxed);
    std::uint64_t end = 0;
    do {
      if (begin >= count) {
        return;
      }
      end = begin + std::min(grain, count - begin);
    } while (!next.compare_exchange_weak(begin, end, std::memory_order_relaxed));
    try {
      cancel::poll();
      run(body, begin, end);
    } catch (...) {
      if (!failed.exchange(true, std::memory_order_relaxed)) {
        failure = std::current_exception();
      }
      return;
    }
  }
}

// The workers and the one word through which they meet the calling thread:
//   bit 31: a job is open for joining; bit 30: the pool is stopping;
//   bits 16-29: the job's number, which tells a worker whether it has served
//   this job already; bits 0-15: the workers inside the job.
// A worker may read the job only after it has counted itself in while the job
// was open, and the calling thread ends an operation only once it has closed
// the job and the count is back to zero, so the job (which lives on the
// calling thread's stack) outlives every use.
struct Crew {
  static constexpr std::uint32_t open = 1u << 31;
  static constexpr std::uint32_t stopping = 1u << 30;
  static constexpr std::uint32_t number_unit = 1u << 16;
  static constexpr std::uint32_t number_mask = ((1u << 14) - 1) << 16;
  static constexpr std::uint32_t inside_mask = number_unit - 1;

  alignas(64) std::atomic<std::uint32_t> state{0};
  // A caller that sleeps until its job is empty sleeps on `emptied`, which
  // the last worker to leave a closed job signals: checked under `sleeping`,
  // so the signal cannot fall between the caller's look and its sleep.
  std::mutex sleeping;
  std::condition_variable emptied;
  alignas(64) std::atomic<bool> busy{false};
  // The most workers the open job can use; the caller takes a range itself.
  std::atomic<std::uint32_t> wanted{0};
  Job* job = nullptr;
  std::vector<Thread> threads;

  ~Crew() {
    state.fetch_or(stopping, std::memory_order_release);
    state.notify_all();
    threads.clear();  // Joins them.
  }

  void serve() noexcept;
  void execute(Job& job);
};

void Crew::serve() noexcept {
  prepare_thread();
  std::uint32_t served = ~0u;
  std::uint32_t seen = state.load(std::memory_order_acquire);
  Idle idle;
  for (;;) {
    if (seen & stopping) {
      return;
    }
    const bool joinable = (seen & open) && (seen & number_mask) != served &&
                          (seen & inside_mask) < wanted.load(std::memory_order_relaxed);
    if (joinable) {
      if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                      std::memory_order_acquire)) {
        served = seen & number_mask;
        {
          cancel::Scope scope(job->token);
          job->work();
        }
        const std::uint32_t left = state.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if ((left & (open | inside_mask)) == 0) {
          { std::lock_guard<std::mutex> lock(sleeping); }
          emptied.notify_one();
        }
        seen = state.load(std::memory_order_acquire);
        idle = Idle();
      }
      continue;
    }
    if (idle.spin()) {
      seen = state.load(std::memory_order_acquire);
      continue;
    }
    state.wait(seen, std::memory_order_acquire);
    seen = state.load(std::memory_order_acquire);
  }
}

void Crew::execute(Job& work) {
  const std::uint64_t ranges = work.count / work.grain + (work.count % work.grain != 0 ? 1 : 0);
  // Nested or concurrent operations find the pool taken and run inline.
  if (ranges < 2 || threads.empty() || busy.exchange(true, std::memory_order_acquire)) {
    work.work();
    return;
  }
  job = &work;
  wanted.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(threads.size(), ranges - 1)),
               std::memory_order_relaxed);
  const std::uint32_t number = (state.load(std::memory_order_relaxed) + number_unit) & number_mask;
  state.store(open | number, std::memory_order_release);
  state.notify_all();
  work.work();
  std::uint32_t now = state.fetch_and(~open, std::memory_order_acq_rel) & ~open;
  Idle idle;
  const auto empty = [&] { return (state.load(std::memory_order_acquire) & inside_mask) == 0; };
  // A token whose request only this thread can learn of (from a host that
  // tells its own thread alone) is asked while the workers finish their
  // ranges; they poll the request and stop.
  cancel::Token* token = work.token != nullptr && work.token->probes_here() ? work.token : nullptr;
  while ((now & inside_mask) != 0) {
    if (idle.spin()) {
      now = state.load(std::memory_order_acquire);
      continue;
    }
    std::unique_lock<std::mutex> lock(sleeping);
    if (token == nullptr) {
      emptied.wait(lock, empty);
    } else if (!emptied.wait_for(lock, token->interval(), empty)) {
      lock.unlock();
      token->stopping();
    }
    now = state.load(std::memory_order_acquire);
  }
  job = nullptr;
  busy.store(false, std::memory_order_release);
}

}  // namespace detail

WorkerPool::WorkerPool(std::unique_ptr<detail::Crew> crew, std::uint64_t threads)
    : crew_(std::move(crew)), threads_(threads) {}

WorkerPool::WorkerPool(WorkerPool&& other) noexcept = default;

WorkerPool::~WorkerPool() = default;

Result<WorkerPool> WorkerPool::build(std::uint64_t threads) {
  return build(threads, [](std::uint64_t, std::function<void()> body) {
    return Thread::start(std::move(body));
  });
}

Result<WorkerPool> WorkerPool::build(std::uint64_t threads, const ThreadStarter& start) {
  if (threads == 0 || threads > max_threads) {
    return fail(Error::io("thread pool: cannot start {} worker threads; the limit is {}", threads,
                          max_threads));
  }
  tally::pool_built();
  auto crew = std::make_unique<detail::Crew>();
  // A thread the system refuses ends the starting: the pool goes on with the
  // workers it has, or with the calling thread alone.
  try {
    crew->threads.reserve(threads - 1);
    for (std::uint64_t k = 0; k + 1 < threads; ++k) {
      crew->threads.push_back(start(k, [shared = crew.get()] { shared->serve(); }));
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return WorkerPool(std::move(crew), threads);
}

std::uint64_t WorkerPool::workers() const { return crew_->threads.size(); }

bool WorkerPool::spreads() const {
  return !crew_->threads.empty() && !crew_->busy.load(std::memory_order_relaxed);
}

void WorkerPool::execute(detail::Job& job) {
  crew_->execute(job);
  if (job.failure) {
    std::rethrow_exception(job.failure);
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
