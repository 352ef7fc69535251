#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bytes/fields.hpp"

namespace kyven::bytes {

// Builds an artifact's bytes in a growing buffer.
class ByteWriter : public Fields<ByteWriter> {
 public:
  ByteWriter& raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  // Room for bytes more, for a writer that knows its artifact's size.
  ByteWriter& reserve(std::uint64_t bytes) {
    bytes_.reserve(bytes_.size() + bytes);
    return *this;
  }

  std::uint64_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const& { return bytes_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kyven::bytes
