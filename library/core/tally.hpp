#pragma once

#include <cstdint>

// What a call set going: the worker pools it built, the diagrams the engine
// solved for the pipeline and the edge collapses it ran. A call runs on its
// caller's thread, which builds the call's pool, solves and collapses, so
// the counts are kept per thread; a test reads them before and after a call.
// Nothing in the library reads them, and no result depends on them.
namespace kyven::core::tally {

struct Counts {
  std::uint64_t pools = 0;
  std::uint64_t solves = 0;
  std::uint64_t collapses = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};

// The calling thread's counts so far.
Counts counts() noexcept;

// What the calling thread counted since `before` was read.
Counts since(const Counts& before) noexcept;

void pool_built() noexcept;
void solved() noexcept;
void collapsed() noexcept;

}  // namespace kyven::core::tally
