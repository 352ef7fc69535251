/*
 * Decides whether simplex lists and parameters fit the limits and reports the first check that
 * fails, in the order range, modulus, list sizes.
 */
#include "explicit_certificate/validation.hpp"

#include "graded_certificate/complex.hpp"
#include "zp/field.hpp"

namespace kyven::explicit_certificate::validation {

using certificate::certificate_failure;

CertificateResult<void> validate_parameters(
    std::span<const std::vector<filtration::FilteredSimplex>> simplices, std::uint64_t max_dim,
    std::uint32_t modulus, const CertificateLimits& limits) {
  // max_dim + 2 cannot overflow once max_dim is within the dimension limit.
  if (max_dim > limits.max_dimension || simplices.size() < max_dim + 2) {
    return certificate_failure("explicit complex does not cover the requested homology dimensions");
  }
  if (!zp::is_supported_modulus(modulus)) {
    return certificate_failure("explicit certificate modulus must be a prime below 32768");
  }
  // The range check above proved that max_dim + 2 lists exist, so the index stays in bounds:
  // max_dim = 1 reads lists 0, 1 and 2. Further lists are accepted but not measured.
  for (std::uint64_t d = 0; d <= max_dim + 1; ++d) {
    if (simplices[d].size() > graded_certificate::complex::simplex_limit(limits, d)) {
      return certificate_failure("explicit simplex count in dimension {} exceeds its limit", d);
    }
  }
  return {};
}

}  // namespace kyven::explicit_certificate::validation
