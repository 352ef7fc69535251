#pragma once

#include <cstdint>
#include <limits>

// The special values most test files use, defined once so that files compiled
// together in one unit name the same entities.
namespace kyven::testing_support {

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

}  // namespace kyven::testing_support
