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

// Runs work (which returns a Result) and gives a Stopped raised inside it as
// that Result's error.
template <class Work>
auto guard(Work&& work) -> std::invoke_result_t<Work&> {
  try {
    return work();
  } catch (Stopped& stopped) {
    return fail(std::move(stopped.error));
  }
}

}  // namespace kyven::core::stop
