#include "relative_interface/bounds.hpp"

#include "core/checked.hpp"

namespace kyven::relative_interface::bounds {

std::uint64_t work_limit(std::uint64_t max_terms) {
  return core::checked::mul(max_terms, 16).value_or(UINT64_MAX);
}

std::uint64_t work_limit(const CertificateLimits& limits) { return work_limit(limits.max_terms); }

CertificateResult<void> charge(WorkBudget& work, std::uint64_t amount) {
  if (!work.charge(amount)) {
    return certificate::certificate_failure("relative interface work exceeds the limit {}",
                                            work.limit());
  }
  return {};
}

}  // namespace kyven::relative_interface::bounds
