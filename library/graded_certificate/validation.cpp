/*
 * Checks a run's parameters against the limits and turns an optional threshold into a plain
 * number, with the threshold rule kept in one place for both functions.
 */
#include "graded_certificate/validation.hpp"

#include <limits>

#include "core/float_text.hpp"
#include "zp/field.hpp"

namespace kyven::graded_certificate::validation {

using certificate::certificate_failure;

// The checks run in a fixed order and the first failure is returned. Both limits are inclusive:
// with max_vertices 100, 100 passes and 101 is refused.
CertificateResult<void> validate(std::uint64_t vertex_count, const RipsParameters& parameters,
                                 const CertificateLimits& limits) {
  if (parameters.max_dim > limits.max_dimension) {
    return certificate_failure("homology dimension {} exceeds the graded certificate limit {}",
                               parameters.max_dim, limits.max_dimension);
  }
  if (vertex_count > limits.max_vertices) {
    return certificate_failure("{} vertices exceed the limit {}", vertex_count,
                               limits.max_vertices);
  }
  if (!zp::is_supported_modulus(parameters.modulus)) {
    return certificate_failure("modulus must be a prime below 32768, got {}", parameters.modulus);
  }
  if (parameters.threshold) {
    // Only the error matters here; a caller needing the number resolves it again.
    if (auto t = resolve_threshold(parameters.threshold); !t) {
      return std::unexpected(std::move(t.error()));
    }
  }
  return {};
}

CertificateResult<double> resolve_threshold(const std::optional<double>& threshold) {
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  // Negated so that NaN, which fails every comparison, is refused too.
  if (!(t >= 0.0)) {
    return certificate_failure("threshold must be non-negative, got {}",
                               core::float_text::Shown{t});
  }
  return t;
}

}  // namespace kyven::graded_certificate::validation
