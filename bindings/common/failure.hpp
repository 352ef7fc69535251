#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "common/python.hpp"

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

namespace detail {
template <class T>
struct is_outcome : std::false_type {};
template <class T>
struct is_outcome<std::expected<T, Failure>> : std::true_type {};
}  // namespace detail

// Runs work with the interpreter lock released and takes the lock back on
// every path. work returns an Outcome and touches no Python object; a C++
// exception escaping it is turned into a Failure here, so none reaches the
// interpreter.
template <class Work>
auto unlocked(Work&& work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  static_assert(detail::is_outcome<Result>::value, "unlocked work returns an Outcome");
  // Restores the thread state even when the result's construction unwinds.
  struct Relock {
    PyThreadState* state;
    ~Relock() { PyEval_RestoreThread(state); }
  } relock{PyEval_SaveThread()};
  try {
    return work();
  } catch (...) {
    return Result(std::unexpect, Failure::from_current_exception());
  }
}

}  // namespace kyven::bindings
