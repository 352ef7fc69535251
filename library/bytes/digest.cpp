#include "bytes/digest.hpp"

#include <cstring>
#include <new>

#include <openssl/evp.h>

namespace kyven::bytes {

namespace {

// OpenSSL 3 looks the algorithm up on every initialisation unless it is
// fetched explicitly; one fetch serves every digest of the process.
const EVP_MD* sha256_algorithm() {
  static const EVP_MD* const algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return algorithm;
}

// SHA-256 through libcrypto fails only when it cannot allocate, so a failure
// is reported the way every other allocation failure of the library is.
void check(int status) {
  if (status != 1) {
    throw std::bad_alloc();
  }
}

}  // namespace

void DigestBuilder::FreeContext::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

DigestBuilder::DigestBuilder(std::string_view tag) : context_(EVP_MD_CTX_new()) {
  if (!context_) {
    throw std::bad_alloc();
  }
  check(EVP_DigestInit_ex(context_.get(), sha256_algorithm(), nullptr));
  raw({reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
}

DigestBuilder::DigestBuilder(DigestBuilder&&) noexcept = default;
DigestBuilder& DigestBuilder::operator=(DigestBuilder&&) noexcept = default;
DigestBuilder::~DigestBuilder() = default;

DigestBuilder& DigestBuilder::raw(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return *this;
  }
  if (data.size() > pending_.size() - pending_size_) {
    flush();
    if (data.size() >= pending_.size()) {
      check(EVP_DigestUpdate(context_.get(), data.data(), data.size()));
      return *this;
    }
  }
  std::memcpy(pending_.data() + pending_size_, data.data(), data.size());
  pending_size_ += data.size();
  return *this;
}

void DigestBuilder::flush() {
  if (pending_size_ != 0) {
    check(EVP_DigestUpdate(context_.get(), pending_.data(), pending_size_));
    pending_size_ = 0;
  }
}

Digest DigestBuilder::finish() && {
  flush();
  Digest digest;
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_.get(), digest.bytes.data(), &length));
  return digest;
}

Digest sha256(std::span<const std::uint8_t> data) {
  return std::move(DigestBuilder(std::string_view{}).raw(data)).finish();
}

}  // namespace kyven::bytes
