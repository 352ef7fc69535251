#pragma once

#include <cstdint>

#include "graded_certificate/model.hpp"

namespace kyven::graded_certificate::validation {

// The run a graded certificate may be made for: max_dim within the limit,
// the vertex count within its limit, a supported prime, a threshold (if any)
// neither negative nor NaN.
CertificateResult<void> validate(std::uint64_t vertex_count, const RipsParameters& parameters,
                                 const CertificateLimits& limits);

// The working threshold: +infinity when none is given.
CertificateResult<double> resolve_threshold(const std::optional<double>& threshold);

}  // namespace kyven::graded_certificate::validation
