/*
 * Keeps one current token per thread and lets code deep in a call ask it whether to stop. Scopes
 * save and restore that pointer, so they nest; check and poll go through Token::stopping, which
 * may run the probe, while requested and unless_interrupted only read the flag.
 */
#include "core/cancel.hpp"

#include <time.h>

#include "core/stop.hpp"

namespace kyven::core::cancel {

namespace {

thread_local Token* current_token = nullptr;

// Polls come often; the coarse clock is read in a few nanoseconds and is fine
// enough for intervals of milliseconds.
std::chrono::nanoseconds coarse_now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool Token::stopping() {
  if (requested()) {
    return true;
  }
  if (!probe_ || std::this_thread::get_id() != owner_) {
    return false;
  }
  const auto now = coarse_now();
  if (now < next_probe_) {
    return false;
  }
  // Moved forward before the probe runs, so a probe that throws or polls again still waits out the
  // interval.
  next_probe_ = now + interval_;
  if (probe_()) {
    request();
  }
  return requested();
}

Scope::Scope(Token* token) noexcept : previous_(current_token) { current_token = token; }

Scope::~Scope() { current_token = previous_; }

Token* current() noexcept { return current_token; }

bool requested() noexcept { return current_token != nullptr && current_token->requested(); }

Error interrupted() { return Error::io("operation interrupted"); }

Error unless_interrupted(Error error) {
  if (requested()) {
    return interrupted();
  }
  return error;
}

Result<void> check() {
  if (current_token != nullptr && current_token->stopping()) {
    return fail(interrupted());
  }
  return {};
}

void poll() {
  if (current_token != nullptr && current_token->stopping()) {
    stop::raise(interrupted());
  }
}

}  // namespace kyven::core::cancel
