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

// The work of one phase.
using core::budget::WorkBudget;

// Charges amount to a phase's work: "relative interface work exceeds the
// limit {}" once it passes its limit.
CertificateResult<void> charge(WorkBudget& work, std::uint64_t amount);

}  // namespace kyven::relative_interface::bounds
