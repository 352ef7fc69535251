/*
 * Keeps three running counts per thread and never resets them, so the work of one call is measured
 * by subtracting a snapshot taken before it.
 */
#include "core/tally.hpp"

namespace kyven::core::tally {

namespace {

thread_local Counts current;

}  // namespace

Counts counts() noexcept { return current; }

Counts since(const Counts& before) noexcept {
  return {current.pools - before.pools, current.solves - before.solves,
          current.collapses - before.collapses};
}

void pool_built() noexcept { ++current.pools; }

void solved() noexcept { ++current.solves; }

void collapsed() noexcept { ++current.collapses; }

}  // namespace kyven::core::tally
