#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "bytes/fields.hpp"
#include "bytes/model.hpp"

struct evp_md_ctx_st;

namespace kyven::bytes {

// A tagged SHA-256: the domain tag (ASCII such as "kyven-h1-class-space-v1",
// no length prefix) first, then big-endian fields fed with the same
// operations the byte writer has. Fields go through a small buffer straight
// into the hash, so no copy of the hashed data is ever built.
class DigestBuilder : public Fields<DigestBuilder> {
 public:
  explicit DigestBuilder(std::string_view tag);
  DigestBuilder(DigestBuilder&&) noexcept;
  DigestBuilder& operator=(DigestBuilder&&) noexcept;
  ~DigestBuilder();

  DigestBuilder& raw(std::span<const std::uint8_t> data);

  // The digest of everything fed so far; the builder is spent afterwards.
  Digest finish() &&;

 private:
  void flush();

  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
  std::array<std::uint8_t, 512> pending_;
  std::size_t pending_size_ = 0;
};

// The plain SHA-256 of bytes, no tag.
Digest sha256(std::span<const std::uint8_t> data);

}  // namespace kyven::bytes
