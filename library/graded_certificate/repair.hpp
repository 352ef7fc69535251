#pragma once

#include <cstdint>
#include <span>

#include "graded_certificate/model.hpp"

namespace kyven::graded_certificate::repair {

// 0 when no column was reduced again (also without records), 2 when some
// was and none was reused, 1 otherwise.
std::uint8_t graded_repair_mode(std::span<const GradedDimensionRepair> dimensions);

}  // namespace kyven::graded_certificate::repair
