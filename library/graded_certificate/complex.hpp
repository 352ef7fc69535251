#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graded_certificate/model.hpp"

namespace kyven::graded_certificate::complex {

// Whether a comes before b: grade ascending in the total order of floats;
// at equal grades the keys compared from their last vertex backwards, the
// larger vertex first, and a key that runs out first (a proper suffix of the
// other) after the longer one.
bool filtered_simplex_order(const model::FilteredSimplex& a, const model::FilteredSimplex& b);

// The same order's tie-break between keys of equal grade.
bool tie_order(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

// How many simplices dimension d may hold: the vertex limit for 0, the edge
// and triangle limits for 1 and 2, the higher-cell limit from 3 up.
std::uint64_t simplex_limit(const CertificateLimits& limits, std::uint64_t d);

// Per dimension, the positions of the simplices in ascending key order.
std::vector<std::vector<std::uint64_t>> simplex_rows(
    const std::vector<std::vector<model::FilteredSimplex>>& simplices);

}  // namespace kyven::graded_certificate::complex
