#pragma once

#include <algorithm>
#include <cstddef>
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
    // Grown and copied rather than a range insert, which GCC 12 takes for an
    // overflow when it sees the first bytes go into an empty buffer
    // (-Wstringop-overflow).
    const std::size_t at = bytes_.size();
    bytes_.resize(at + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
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
