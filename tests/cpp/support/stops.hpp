#pragma once

// Calls stopped on request at their polls, for the tests of every module
// whose long loops poll the call's cancellation.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/cancel.hpp"
#include "core/model.hpp"

namespace kyven::testing_support {

// What an interrupted call says: the library error's display text, or the
// message of a family error (its prefix is added where it leaves the family).
inline std::string stopped_text(const core::model::Error& error) { return error.display(); }
template <class Family>
std::string stopped_text(const core::model::FamilyError<Family>& error) {
  return error.message;
}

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
    EXPECT_EQ(stopped_text(stopped.error()), "io error: operation interrupted");
  }
}

}  // namespace kyven::testing_support
