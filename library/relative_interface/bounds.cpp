/*
 * Derives the work and term limits of a relative interface and turns an overspent budget into a
 * certificate error.
 */
#include "relative_interface/bounds.hpp"

#include <algorithm>

#include "core/checked.hpp"

namespace kyven::relative_interface::bounds {

std::uint64_t work_limit(std::uint64_t max_terms) {
  return core::checked::mul(max_terms, 16).value_or(UINT64_MAX);
}

std::uint64_t work_limit(const CertificateLimits& limits) { return work_limit(limits.max_terms); }

CertificateLimits decoding_limits(const CertificateLimits& limits, std::uint64_t input_bytes) {
  CertificateLimits bounded = limits;
  // A 4000-byte input keeps at most 1000 terms, whose work limit is then 16000; a smaller
  // max_terms from the caller stays in force.
  bounded.max_terms = std::min(limits.max_terms, input_bytes / 4);
  return bounded;
}

CertificateResult<void> charge(WorkBudget& work, std::uint64_t amount) {
  if (!work.charge(amount)) {
    return certificate::certificate_failure("relative interface work exceeds the limit {}",
                                            work.limit());
  }
  return {};
}

}  // namespace kyven::relative_interface::bounds
