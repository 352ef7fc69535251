#pragma once

#include <cstdint>
#include <string_view>

#include "core/budget.hpp"
#include "core/stop.hpp"
#include "relative_interface/model.hpp"

// What a relative interface may hold and do beyond its input, so that cells
// nobody checked yet (a foreign artifact's core) cannot make a call grow or
// run without end. Terms a computation keeps are bounded by max_terms; the
// work of each phase (entries merged by cancellations, face terms read by the
// boundary-of-boundary check, entries added by a reduction and by its check)
// by 16 × max_terms. A step counts the same whichever road runs it.
namespace kyven::relative_interface::bounds {

// 16 × max_terms, saturating.
std::uint64_t work_limit(std::uint64_t max_terms);
std::uint64_t work_limit(const CertificateLimits& limits);

// The limits a decoded certificate is reduced and verified under: max_terms
// no larger than a quarter of the input's byte count, so that the terms a
// decoder keeps and the work of each of its phases (four entries a byte)
// follow the size of what it was given, with the caller's limits as the
// ceiling. That is three times the terms the input could hold at 12 bytes a
// term; an honest certificate needs far fewer (bench/decode_bench.cpp).
CertificateLimits decoding_limits(const CertificateLimits& limits, std::uint64_t input_bytes);

// The work of one phase.
using core::budget::WorkBudget;

// Charges amount to a phase's work: "relative interface work exceeds the
// limit {}" once it passes its limit.
CertificateResult<void> charge(WorkBudget& work, std::uint64_t amount);

}  // namespace kyven::relative_interface::bounds
