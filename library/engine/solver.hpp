#pragma once

#include <cstdint>

#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "zp/field.hpp"

// The Vietoris-Rips engine's entry points (engine/engine.hpp lists the
// module's headers): the parameters checked once, then the diagram of a
// dense matrix or a sparse graph.
namespace kyven::engine::solver {

using core::model::Diagram;
using core::model::RipsParameters;
using zp::is_supported_modulus;
using zp::modulus_bound;

// Checks a given threshold (non-negative, NaN refused) and the modulus (2 or
// an odd prime below 32768); returns the modulus.
Result<std::uint64_t> validate_params(const RipsParameters& parameters);

// A run configuration that passed validate_params, with the modulus it
// selects. A call checks its parameters once and hands them down checked, so
// no engine run of the call checks them again. A copy for a narrower run of
// the same call (a block's fixed threshold, one thread, dimension 0, the
// factorization off) stays checked: it changes nothing validate_params reads
// but the threshold, and that only to a non-negative value.
struct Checked {
  RipsParameters parameters;
  std::uint64_t modulus = 2;
};

Result<Checked> check(const RipsParameters& parameters);

// What a run of checked parameters refuses a graph or matrix of n vertices
// for before it reads a distance: IndexOverflow when the indices of its
// simplices cannot be packed beside the field's coefficients.
Result<void> check_index_space(std::uint64_t n, const Checked& checked);


// The barcode of a dense matrix (condensed or square), canonically ordered.
// The engine borrows the call's pool.
Result<Diagram> compute(const distances::DistanceMatrix& matrix, const Checked& checked,
                        core::pool::CallPool& pool);

// The barcode of a sparse graph, canonically ordered, on the call's pool.
Result<Diagram> compute_in(const distances::SparseDistanceMatrix& matrix, const Checked& checked,
                           core::pool::CallPool& pool);

// The same for a caller outside a checked run: the parameters are checked
// here, and the engine gets a pool of `threads` workers for this call alone.
Result<Diagram> compute(const distances::DistanceMatrix& matrix, const RipsParameters& parameters);
Result<Diagram> compute_in(const distances::SparseDistanceMatrix& matrix,
                           const RipsParameters& parameters);

}  // namespace kyven::engine::solver
