#pragma once

// Running out of memory at any one allocation, for the tests of structures
// that must come through it: a program linked with the
// kyven_failing_allocation library gets a global operator new that fails on
// demand.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace kyven::testing_support {

// While it lives, the allocation of the calling thread `passed` allocations
// from now fails with std::bad_alloc. Allocations on other threads, those
// after the failed one and those of the nothrow forms succeed.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::uint64_t passed);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  bool failed() const;
};

// Runs work once with each of its allocations failing in turn, then once more
// with none failing: every failure must end the run with std::bad_alloc out
// of work, and nothing may break on the way out. Returns the number of
// allocations of the complete run. work makes no assertion itself (they
// allocate); it leaves its result for the caller to check.
template <class Work>
std::uint64_t fail_each_allocation(Work&& work) {
  for (std::uint64_t passed = 0;; ++passed) {
    bool thrown = false;
    bool failed = false;
    {
      FailingAllocation failing(passed);
      try {
        work();
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      failed = failing.failed();
    }
    if (!failed) {
      EXPECT_FALSE(thrown) << "std::bad_alloc with no allocation failing";
      return passed;
    }
    EXPECT_TRUE(thrown) << "allocation " << passed << " failed, yet the run went on";
  }
}

}  // namespace kyven::testing_support
