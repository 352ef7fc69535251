#pragma once

#include <cstdint>

#include "core/model.hpp"

namespace kyven::engine::solver {

using core::model::RipsParameters;

// Largest accepted odd prime modulus is below this bound.
inline constexpr std::uint32_t modulus_bound = 32768;

// Checks a given threshold (non-negative, NaN refused) and the modulus (2 or
// an odd prime below 32768); returns the modulus.
Result<std::uint64_t> validate_params(const RipsParameters& parameters);

}  // namespace kyven::engine::solver

#include <optional>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "core/pool.hpp"

namespace kyven::engine::solver {

using core::model::Diagram;

// The barcode of a dense matrix (condensed or square), canonically ordered.
Result<Diagram> compute(const distances::DistanceMatrix& matrix, const RipsParameters& parameters);

// The barcode of a sparse graph; a given pool is taken over and released
// before the call returns, on every path.
Result<Diagram> compute_in(const distances::SparseDistanceMatrix& matrix,
                           const RipsParameters& parameters,
                           std::optional<core::pool::WorkerPool> pool);

}  // namespace kyven::engine::solver
