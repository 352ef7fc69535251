#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/python.hpp"
#include "core/cancel.hpp"
#include "core/pool.hpp"

// A Python exception object may only be made while the interpreter lock is
// held, so everything that runs without it reports failure as a Failure: a
// plain value naming the exception to raise and its text. The caller raises it
// once the lock is back.
namespace kyven::bindings {

struct Failure {
  enum class Kind {
    ValueError,
    MemoryError,
    // A broken internal invariant: raised as an exception that ordinary
    // `except Exception` handlers do not swallow.
    Panic,
    // The interpreter's signal handlers raised while the call ran (Ctrl-C:
    // KeyboardInterrupt); their exception is already set.
    Interrupted,
  };

  Kind kind = Kind::ValueError;
  std::string message;

  static Failure value_error(std::string message) {
    return Failure{Kind::ValueError, std::move(message)};
  }

  // MemoryError with the text the library gives exhausted memory everywhere
  // ("io error: Cannot allocate memory (os error 12)"). Never throws.
  static Failure out_of_memory() noexcept;

  // The failure of the C++ exception being handled; call only inside a catch
  // block. Never throws.
  static Failure from_current_exception() noexcept;
};

// Sets the Python exception of the failure. Needs the interpreter lock.
void raise(const Failure& failure);

// Sets the Python exception of the C++ exception being handled (MemoryError
// for an exhausted allocation, the panic exception otherwise); call only
// inside a catch block, with the interpreter lock held.
void raise_current_exception() noexcept;

template <class T>
using Outcome = std::expected<T, Failure>;

// Passes interrupts on to a call. The interpreter runs its signal handlers
// only on its main thread and only with the lock held, so on the main thread
// the call's cancellation token (core/cancel.hpp) runs them now and then at a
// poll, taking the lock back for them when the call runs without it; when one
// raises (KeyboardInterrupt for Ctrl-C), the call stops and the exception
// stays set, to be raised when the call returns. Elsewhere the call runs as it
// would without: signals are the main thread's business.
class Interruption {
 public:
  // How the call runs: with the lock released (release() and relock() around
  // it) or held throughout.
  enum class Lock { Released, Held };

  // With the lock held.
  explicit Interruption(Lock lock = Lock::Released);
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  core::cancel::Token& token() { return token_; }

  void release() { state_ = PyEval_SaveThread(); }
  void relock() { PyEval_RestoreThread(state_); }

  // Whether a signal handler raised during the call; its exception is set.
  // A handler may raise as the call starts, before its work: the work is
  // then not run.
  bool raised() const { return raised_; }

 private:
  // The interpreter's main thread, another one, or an exception raised
  // while finding out (set, and kept).
  enum class Thread { Main, Other, Raised };

  static Thread calling_thread();
  Interruption(Lock lock, Thread thread);

  // Runs the pending signal handlers under the lock; whether one raised.
  bool check_signals();

  Lock lock_;
  PyThreadState* state_ = nullptr;
  bool raised_ = false;
  core::cancel::Token token_;
};

namespace detail {
template <class T>
struct is_outcome : std::false_type {};
template <class T>
struct is_outcome<std::expected<T, Failure>> : std::true_type {};

// Runs work under the interruption's token: a C++ exception escaping it
// becomes a Failure, and a signal handler that raised makes the outcome the
// Interrupted failure, its exception set.
template <class Work>
auto watched(Interruption& interruption, Work& work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  static_assert(is_outcome<Result>::value, "the work of a call returns an Outcome");
  if (interruption.raised()) {
    return Result(std::unexpect, Failure{Failure::Kind::Interrupted, {}});
  }
  std::optional<Result> result;
  {
    core::cancel::Scope scope(&interruption.token());
    try {
      result.emplace(work());
    } catch (...) {
      result.emplace(std::unexpect, Failure::from_current_exception());
    }
  }
  if (interruption.raised()) {
    return Result(std::unexpect, Failure{Failure::Kind::Interrupted, {}});
  }
  return std::move(*result);
}

}  // namespace detail

// Runs work with the interpreter lock released and takes the lock back on
// every path. work returns an Outcome and touches no Python object; a C++
// exception escaping it is turned into a Failure here, so none reaches the
// interpreter.
//
// An interrupt (Interruption) stops the work at its next poll; the outcome is
// then the Interrupted failure, with the handler's exception set.
template <class Work>
auto unlocked(Work&& work) -> std::invoke_result_t<Work&> {
  core::pool::prepare_thread();
  Interruption interruption;
  // Restores the thread state once the outcome is made, also when its
  // construction unwinds.
  struct Relock {
    Interruption& interruption;
    ~Relock() { interruption.relock(); }
  } relock{interruption};
  interruption.release();
  return detail::watched(interruption, work);
}

// Runs work with the interpreter lock held, for members during which no
// other Python code may run; the same guarantees as unlocked otherwise: a C++
// exception escaping work becomes a Failure, and an interrupt stops the work
// at its next poll with the Interrupted failure as the outcome.
template <class Work>
auto held(Work&& work) -> std::invoke_result_t<Work&> {
  core::pool::prepare_thread();
  Interruption interruption(Interruption::Lock::Held);
  return detail::watched(interruption, work);
}

}  // namespace kyven::bindings
