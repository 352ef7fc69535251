#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kyven::io {

// A bounded blocking channel between two threads. Its slots are allocated up
// front, so sending never allocates. Closing (from either side) wakes both:
// sends then fail, and receives drain what is left before they fail.
template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : slots_(capacity) {}

  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Blocks while the channel is full; false (the item dropped) once closed.
  bool send(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || size_ < slots_.size(); });
    if (closed_) {
      return false;
    }
    slots_[(head_ + size_) % slots_.size()].emplace(std::move(item));
    ++size_;
    not_empty_.notify_one();
    return true;
  }

  // Blocks while the channel is empty and open; nothing once it is closed and
  // drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || size_ > 0; });
    if (size_ == 0) {
      return std::nullopt;
    }
    std::optional<T> item = std::move(slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --size_;
    not_full_.notify_one();
    return item;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool closed_ = false;
};

}  // namespace kyven::io
