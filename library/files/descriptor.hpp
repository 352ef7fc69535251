#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/model.hpp"
#include "files/operations.hpp"

namespace kyven::files {

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return value_; }

 private:
  int value_;
};

// Writes all bytes, continuing after short writes and repeating interrupted
// ones, at most 2147483647 bytes a call (what every platform takes in one).
// A failure is Io with the system's text; a write that takes no bytes is
// "failed to write whole buffer".
Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes);
Result<void> write_all(int descriptor, std::string_view bytes);
Result<void> write_all(const FileOperations& operations, int descriptor,
                       std::span<const std::uint8_t> bytes);

// Data and metadata to stable storage; where the platform has a stronger
// full-flush request than fsync, that request. Interrupted calls are
// repeated.
Result<void> sync_all(int descriptor);
Result<void> sync_all(const FileOperations& operations, int descriptor);

}  // namespace kyven::files
