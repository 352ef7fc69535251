#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "certificate/model.hpp"

namespace kyven::certificate::build {

// The vertex triple [a, b, c] of each triangle, in the same order.
std::vector<std::array<std::uint64_t, 3>> complex_triangles(
    std::span<const FilteredTriangle> triangles);

}  // namespace kyven::certificate::build
