#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "bytes/digest.hpp"
#include "bytes/fields.hpp"

namespace kyven::bytes {

// Fields bound for a digest, staged in a fixed block and handed to the
// builder a block at a time: a long run of small fields (the edges of a
// graph, the terms of a basis, a run of field values) costs one hash update
// per block instead of one buffer call per field. The digest is the one the
// builder would give for the same fields fed directly.
class StagedDigest : public Fields<StagedDigest> {
 public:
  explicit StagedDigest(DigestBuilder& builder) : builder_(&builder) {}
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
  DigestBuilder* builder_;
  std::array<std::uint8_t, 4096> block_;
  std::size_t size_ = 0;
};

}  // namespace kyven::bytes
