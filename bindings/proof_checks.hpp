#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "classes/model.hpp"
#include "common/python.hpp"
#include "intervention/lifetime/model.hpp"

namespace kyven::bindings::common::records {
struct Value;
}

// Checks of artifacts written elsewhere, by exact independent replay: the
// program trace ("KYVENDLT") with its step counts by update kind, and the
// finite H1 lifetime intervention ("KYVENINT") as its intervention record.
namespace kyven::bindings::proof_checks {

extern PyMethodDef verify_program_trace;
extern PyMethodDef verify_intervention;

// The intervention record, a 7-tuple: the status text ("optimal",
// "bounded_gap", "budget_limited"), the space's identity in hexadecimal, the
// lower bound, the upper bound or None, the edits as ((u, v), old, new), the
// program result after the edits or None, the artifact bytes or None.
common::records::Value intervention_record(
    intervention::lifetime::InterventionStatus status, const classes::IntervalGroupId& space,
    double lower_bound, std::optional<double> upper_bound,
    const std::vector<intervention::lifetime::EdgeWeightEdit>& edits,
    std::optional<classes::ExplainedDiagram> diagram,
    std::optional<std::vector<std::uint8_t>> artifact);

}  // namespace kyven::bindings::proof_checks
