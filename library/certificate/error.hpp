#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "core/memory.hpp"
#include "core/model.hpp"

namespace kyven::certificate {

struct CertificateTag {
  static constexpr std::string_view prefix = "reduction certificate: ";
};

// Every failure of a reduction certificate (and, later, of the relative
// interfaces that share its limits): one message, shown behind
// "reduction certificate: " where it leaves the family.
using CertificateError = core::model::FamilyError<CertificateTag>;

template <class T>
using CertificateResult = std::expected<T, CertificateError>;

template <class... Args>
std::unexpected<CertificateError> certificate_failure(fmt::format_string<Args...> format,
                                                      Args&&... args) {
  return core::model::family_failure<CertificateTag>(format, std::forward<Args>(args)...);
}

// A library error met inside a certificate operation (the engine's, for
// instance) keeps its display text as the certificate's message.
inline std::unexpected<CertificateError> certificate_failure(const core::model::Error& error) {
  return std::unexpected<CertificateError>(CertificateError::from_error(error));
}

// An input-sized allocation of count elements through the memory gate, its
// refusal as the certificate's message.
inline CertificateResult<void> check_allocation(std::uint64_t count, std::uint64_t element_bytes,
                                                std::string_view what) {
  if (auto room = core::memory::check_allocation(count, element_bytes, what); !room) {
    return certificate_failure(room.error());
  }
  return {};
}

}  // namespace kyven::certificate
