#pragma once

// How a failed comparison of call counts reads in a test log.

#include <ostream>

#include "core/tally.hpp"

namespace kyven::core::tally {

inline void PrintTo(const Counts& counts, std::ostream* out) {
  *out << "{pools " << counts.pools << ", solves " << counts.solves << ", collapses "
       << counts.collapses << "}";
}

}  // namespace kyven::core::tally
