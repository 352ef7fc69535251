#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

// The error of the collapse certificate verifier: a message about the
// certificate as a whole, or about one removal step with its zero-based index
// in the certificate's step list.
namespace kyven::collapse::verify::model {

struct VerifyError {
  // Absent for a certificate-level message.
  std::optional<std::uint64_t> step;
  std::string message;

  static VerifyError certificate(std::string message) { return {std::nullopt, std::move(message)}; }
  static VerifyError at_step(std::uint64_t step, std::string message) {
    return {step, std::move(message)};
  }

  // "certificate: {}" or "certificate step {}: {}".
  std::string display() const;

  friend bool operator==(const VerifyError&, const VerifyError&) = default;
};

using VerifyResult = std::expected<void, VerifyError>;

inline std::unexpected<VerifyError> certificate_failure(std::string message) {
  return std::unexpected(VerifyError::certificate(std::move(message)));
}

inline std::unexpected<VerifyError> step_failure(std::uint64_t step, std::string message) {
  return std::unexpected(VerifyError::at_step(step, std::move(message)));
}

}  // namespace kyven::collapse::verify::model
