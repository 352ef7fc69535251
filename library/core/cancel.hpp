#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/model.hpp"

// Stopping a call on request (an interrupt from the user). A call that can be
// stopped makes a Token and installs it with a Scope on its own thread; the
// computation polls at coarse steps (between columns, blocks, chunks,
// windows) and a poll that finds the token requested ends the call with
// `interrupted()`. A worker pool hands the token of the thread that starts an
// operation to the workers that run it, so their polls see the same request.
// Without a token a poll does nothing.
namespace kyven::core::cancel {

class Token {
 public:
  // Asked on the thread that made the token, at most once per interval,
  // whether the call is to stop: how a host that learns of an interrupt only
  // on that thread (the Python interpreter, which runs its signal handlers on
  // its main thread) passes it on.
  using Probe = std::function<bool()>;
  static constexpr std::chrono::milliseconds default_interval{20};

  Token() = default;
  explicit Token(Probe probe, std::chrono::nanoseconds interval = default_interval)
      : probe_(std::move(probe)), interval_(interval) {}
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // From any thread.
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

  // Whether the call is to stop; on the token's own thread this may ask the
  // probe first.
  bool stopping();

  // Whether stopping() on the calling thread may ask the probe. A thread
  // that waits for others to finish (a worker pool's caller) then keeps
  // calling it about every interval(): a request only it can learn of
  // reaches the others through their polls, and they stop sooner.
  bool probes_here() const noexcept {
    return static_cast<bool>(probe_) && std::this_thread::get_id() == owner_;
  }
  std::chrono::nanoseconds interval() const noexcept { return interval_; }

 private:
  std::atomic<bool> requested_{false};
  Probe probe_;
  std::chrono::nanoseconds interval_ = default_interval;
  std::thread::id owner_ = std::this_thread::get_id();
  std::chrono::nanoseconds next_probe_{0};
};

// Makes token the calling thread's current token (none: nothing to poll)
// until the scope ends, when the previous one returns.
class Scope {
 public:
  explicit Scope(Token* token) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Token* previous_;
};

// The calling thread's current token, if any.
Token* current() noexcept;

// Whether the calling thread's current call has been asked to stop.
bool requested() noexcept;

// The error of a call that stopped on request.
Error interrupted();

// A failure met inside a family while the call was asked to stop is the
// stop, not the family's own failure: interrupted() then, error otherwise.
Error unless_interrupted(Error error);

// Ends the call (stop::Stopped with interrupted()) when its token is
// requested; does nothing otherwise.
void poll();

// poll for a loop that returns a Result: interrupted() as its error.
Result<void> check();

}  // namespace kyven::core::cancel
