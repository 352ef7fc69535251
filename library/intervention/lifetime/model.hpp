#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "classes/model.hpp"
#include "core/model.hpp"

// The values of the finite H1 lifetime intervention (intervention/lifetime/
// plan.hpp plans it, artifact/model.hpp certifies it).
namespace kyven::intervention::lifetime {

using classes::IntervalGroupId;

// One weight decrease of an existing edge, u < v.
struct EdgeWeightEdit {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double old_weight = 0.0;
  double new_weight = 0.0;

  friend bool operator==(const EdgeWeightEdit&, const EdgeWeightEdit&) = default;
};

// The numbers are stored in "KYVENINT".
enum class InterventionStatus : std::uint8_t {
  // The update stayed inside every certified region: the plan's largest
  // decrease is the least any edit can do.
  Optimal = 0,
  // The update repaired or recompiled: nothing certifies a lower bound.
  BoundedGap = 1,
  // No certified intervention: no budget, or the plan missed the target.
  BudgetLimited = 2,
};

// "Optimal", "BoundedGap", "BudgetLimited": what the command line prints.
std::string_view status_name(InterventionStatus status);

}  // namespace kyven::intervention::lifetime
