#pragma once

#include <cstdint>

// The work a computation may do, counted against a limit its caller sets, so
// that input nobody checked (a foreign artifact, a declared dimension, a
// graph with many candidates) cannot make a call run without end. Each user
// says what a unit is and words its own refusal.
namespace kyven::core::budget {

class WorkBudget {
 public:
  // No limit: the work is counted and never refused.
  constexpr WorkBudget() = default;
  explicit constexpr WorkBudget(std::uint64_t limit) : limit_(limit) {}

  // Adds amount to the work done; whether the work is still within the
  // limit. A sum past 2^64 - 1 passes every limit (overflowed() tells it).
  constexpr bool charge(std::uint64_t amount) {
    std::uint64_t sum;
    if (__builtin_add_overflow(spent_, amount, &sum)) {
      overflowed_ = true;
      spent_ = UINT64_MAX;
    } else {
      spent_ = sum;
    }
    return !overflowed_ && spent_ <= limit_;
  }

  // Whether one more unit of work would pass the limit: for the users that
  // ask before each unit instead of charging after it.
  constexpr bool exhausted() const { return overflowed_ || spent_ >= limit_; }

  // The work charged so far (2^64 - 1 once the sum overflowed).
  constexpr std::uint64_t spent() const { return spent_; }
  constexpr std::uint64_t limit() const { return limit_; }
  // The work that may still be charged, 0 once the limit is passed.
  constexpr std::uint64_t left() const {
    return overflowed_ || spent_ >= limit_ ? 0 : limit_ - spent_;
  }
  constexpr bool overflowed() const { return overflowed_; }

 private:
  std::uint64_t limit_ = UINT64_MAX;
  std::uint64_t spent_ = 0;
  bool overflowed_ = false;
};

}  // namespace kyven::core::budget
