/*
 * Scopes swap a thread-local recorder pointer, and a timer reports clock differences to the
 * recorder it found at construction.
 */
#include "core/phase.hpp"

#include <time.h>

namespace kyven::core::phase {

namespace {

thread_local Recorder* current = nullptr;

double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

Scope::Scope(Recorder* recorder) noexcept : previous_(current) { current = recorder; }

// Nested scopes must end innermost first, on the thread that made them, for the right recorder to
// return.
Scope::~Scope() { current = previous_; }

Timer::Timer(std::string_view what, std::uint64_t dim) noexcept
    : recorder_(current), what_(what), dim_(dim) {
  if (recorder_ != nullptr) {
    wall_ = seconds_of(CLOCK_MONOTONIC);
    cpu_ = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  }
}

void Timer::stop() noexcept {
  if (recorder_ == nullptr) {
    return;
  }
  const double wall = seconds_of(CLOCK_MONOTONIC) - wall_;
  const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_;
  Recorder* recorder = recorder_;
  // Cleared first, so the destructor's stop() after an explicit one does not record the phase
  // twice.
  recorder_ = nullptr;
  recorder->record(what_, dim_, wall, cpu);
}

}  // namespace kyven::core::phase
