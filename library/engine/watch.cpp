/*
 * Ranks the costliest columns of a reduction and gathers them per dimension under a lock. Each
 * thread has its own current watch, which a Scope swaps in and later puts back, so scopes nest.
 */
#include "engine/watch.hpp"

#include <algorithm>

namespace kyven::engine::watch {

namespace {

thread_local Watch* watch_of_thread = nullptr;

}  // namespace

void Top::offer(const ColumnFigures& figures) {
  // Counts columns, not events: a column with narrowed = 3 adds 1.
  windows_ += figures.narrowed != 0 ? 1 : 0;
  widenings_ += figures.widened;
  place(figures);
}

void Top::place(const ColumnFigures& figures) {
  if (columns_.size() == kept && !(figures.seconds > columns_.back().seconds)) {
    return;
  }
  // Equal times keep arrival order. With 9, 7, 5, 3, 1 held, a 4 goes before the 3 and the 1 drops
  // out.
  auto at = std::find_if(columns_.begin(), columns_.end(), [&](const ColumnFigures& held) {
    return figures.seconds > held.seconds;
  });
  columns_.insert(at, figures);
  if (columns_.size() > kept) {
    columns_.pop_back();
  }
}

void Top::merge(const Top& other) {
  // Uses place, since offer would count windows twice.
  for (const ColumnFigures& figures : other.columns()) {
    place(figures);
  }
  windows_ += other.windows_;
  widenings_ += other.widenings_;
}

void Watch::merge(std::uint64_t dim, const Top& top) {
  if (top.empty()) {
    return;
  }
  std::lock_guard guard(lock_);
  columns_[dim].merge(top);
}

std::map<std::uint64_t, Top> Watch::columns() const {
  std::lock_guard guard(lock_);
  return columns_;
}

Scope::Scope(Watch* watch) noexcept : previous_(watch_of_thread) { watch_of_thread = watch; }

Scope::~Scope() { watch_of_thread = previous_; }

Watch* current() noexcept { return watch_of_thread; }

}  // namespace kyven::engine::watch
