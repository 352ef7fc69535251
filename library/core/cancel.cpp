#include "core/cancel.hpp"

#include "core/stop.hpp"

namespace kyven::core::cancel {

namespace {

thread_local Token* current_token = nullptr;

}  // namespace

bool Token::stopping() {
  if (requested()) {
    return true;
  }
  if (!probe_ || std::this_thread::get_id() != owner_) {
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_probe_) {
    return false;
  }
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

void poll() {
  if (current_token != nullptr && current_token->stopping()) {
    stop::raise(interrupted());
  }
}

}  // namespace kyven::core::cancel
