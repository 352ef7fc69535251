#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zigzag/model.hpp"

// The generalized rank of an interval of nodes: the rank of the map from the
// limit to the colimit of the module restricted to it, found by solving both
// in the coordinates of the interval's nodes side by side; and the interval
// decomposition, by Möbius inversion of the rank table.
namespace kyven::zigzag::ranks {

// The rank table, n × n row-major, of every interval, charged against the
// module's rank-work limit in the order the intervals are solved (a from the
// last node down, b upwards): the dimensions of the interval's nodes and,
// for each of its maps, those of both ends, before it is solved. Polls the
// call's cancellation.
Result<std::vector<std::uint64_t>> generalized_ranks(const ZigzagModule& module);

// The intervals of the table, by start and then end, with their identities.
Result<std::vector<ZigzagInterval>> intervals_of(std::span<const std::uint64_t> ranks,
                                                 std::uint64_t n, const ZigzagModuleId& module);

}  // namespace kyven::zigzag::ranks
