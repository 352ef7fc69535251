#pragma once

#include <type_traits>
#include <utility>

#include "core/model.hpp"

// Some steps must end a call from deep inside loops that have no Result to
// return through (the engine's reductions, the tasks of a worker pool): the
// call was interrupted, or a structure that grows with the work was refused
// the memory for its next step. They throw a Stopped carrying the call's
// error, and the computation that owns the loops turns it back into its
// Result with `guard`, so that no exception leaves the library.
namespace kyven::core::stop {

struct Stopped {
  Error error;
};

[[noreturn]] inline void raise(Error error) { throw Stopped{std::move(error)}; }

// Runs work (which returns a Result, or an expected over a family's error)
// and gives a Stopped raised inside it as that outcome's error; a family
// error takes the stop's display text as its message.
template <class Work>
auto guard(Work&& work) -> std::invoke_result_t<Work&> {
  using Outcome = std::invoke_result_t<Work&>;
  using Failure = typename Outcome::error_type;
  try {
    return work();
  } catch (Stopped& stopped) {
    if constexpr (std::is_same_v<Failure, Error>) {
      return fail(std::move(stopped.error));
    } else {
      return std::unexpected<Failure>(Failure::from_error(stopped.error));
    }
  }
}

}  // namespace kyven::core::stop
