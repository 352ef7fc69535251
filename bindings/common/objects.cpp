/*
 * Keeps the uses of one object in a single atomic: 0 is free, a positive value counts shared uses
 * and -1 is the exclusive use.
 */
#include "common/objects.hpp"

namespace kyven::bindings::common::objects {

bool BorrowState::take(Use use) noexcept {
  std::int64_t held = uses_.load(std::memory_order_acquire);
  if (use == Use::Exclusive) {
    if (held == 0 &&
        uses_.compare_exchange_strong(held, exclusive_held, std::memory_order_acq_rel)) {
      return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
  }
  // A failed exchange reloads held, so an exclusive use taken in between is noticed before the
  // next try.
  while (held != exclusive_held) {
    if (uses_.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel)) {
      return true;
    }
  }
  PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  return false;
}

void BorrowState::give_back(Use use) noexcept {
  if (use == Use::Exclusive) {
    uses_.store(0, std::memory_order_release);
  } else {
    uses_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace kyven::bindings::common::objects
