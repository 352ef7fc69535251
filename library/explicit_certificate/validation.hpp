#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "explicit_certificate/model.hpp"

namespace kyven::explicit_certificate::validation {

// The requested range covered by the lists, a supported prime, every
// dimension 0 .. max_dim+1 within its simplex limit.
CertificateResult<void> validate_parameters(
    std::span<const std::vector<filtration::FilteredSimplex>> simplices, std::uint64_t max_dim,
    std::uint32_t modulus, const CertificateLimits& limits);

}  // namespace kyven::explicit_certificate::validation
