#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "certificate/error.hpp"
#include "core/checked.hpp"

namespace kyven::certificate {

// Adds count terms to a running total of change terms and holds it to limit.
// Each check words its own refusals: overflow_text when the 64-bit total
// overflows, limit_text(total, limit) when it passes the limit.
template <class LimitText>
CertificateResult<void> add_to_term_total(std::uint64_t& total, std::uint64_t count,
                                          std::uint64_t limit, std::string_view overflow_text,
                                          LimitText&& limit_text) {
  const auto grown = core::checked::add(total, count);
  if (!grown) {
    return std::unexpected(CertificateError{std::string(overflow_text)});
  }
  total = *grown;
  if (total > limit) {
    return std::unexpected(CertificateError{std::forward<LimitText>(limit_text)(total, limit)});
  }
  return {};
}

}  // namespace kyven::certificate
