#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "bytes/digest.hpp"
#include "bytes/fields.hpp"

namespace kyven::classes {

// Fields bound for a digest, staged in a fixed block and handed to the
// builder a block at a time: a long run of small fields (the edges of a
// graph, the terms of a basis) costs one hash update per block instead of
// one buffer call per field.
class StagedDigest : public bytes::Fields<StagedDigest> {
 public:
  explicit StagedDigest(bytes::DigestBuilder& builder) : builder_(&builder) {}
  StagedDigest(const StagedDigest&) = delete;
  StagedDigest& operator=(const StagedDigest&) = delete;
  ~StagedDigest() { flush(); }

  StagedDigest& raw(std::span<const std::uint8_t> data) {
    if (data.size() > block_.size() - size_) {
      flush();
      if (data.size() > block_.size()) {
        builder_->raw(data);
        return *this;
      }
    }
    std::memcpy(block_.data() + size_, data.data(), data.size());
    size_ += data.size();
    return *this;
  }

  // Hands what is staged to the builder.
  void flush() {
    builder_->raw({block_.data(), size_});
    size_ = 0;
  }

 private:
  bytes::DigestBuilder* builder_;
  std::array<std::uint8_t, 4096> block_;
  std::size_t size_ = 0;
};

}  // namespace kyven::classes
