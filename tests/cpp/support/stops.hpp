#pragma once

// Calls stopped on request at their polls, for the tests of every module
// whose long loops poll the call's cancellation.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "core/cancel.hpp"

namespace kyven::testing_support {

// How often work (a call returning a Result) polls with a token that never
// stops it, then work stopped at its first, middle and last poll: each ends
// with the interruption. More than three polls are expected, so that the
// middle one is a poll of the loop itself.
template <class Work>
void expect_stops_at_every_poll(Work&& work) {
  namespace cancel = core::cancel;
  std::uint64_t calls = 0;
  cancel::Token never([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
  {
    cancel::Scope scope(&never);
    ASSERT_TRUE(work().has_value());
  }
  const std::uint64_t polls = calls;
  ASSERT_GT(polls, 3u);
  for (std::uint64_t stop_at : {std::uint64_t{1}, polls / 2, polls}) {
    calls = 0;
    cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    cancel::Scope scope(&token);
    const auto stopped = work();
    ASSERT_FALSE(stopped.has_value()) << "stop at poll " << stop_at << " of " << polls;
    EXPECT_EQ(stopped.error().display(), "io error: operation interrupted");
  }
}

}  // namespace kyven::testing_support
