#pragma once

#include <cstdint>
#include <vector>

#include "core/pool.hpp"
#include "distances/sparse.hpp"
#include "engine/solver.hpp"
#include "factorization/decomposition.hpp"
#include "core/model.hpp"

// The barcode of a sparse graph computed block by block
// (factorization/factorization.hpp lists the module's headers). Errors are
// those of the threshold rule and of the engine.
namespace kyven::factorization {

using core::model::Bar;
using core::model::Diagram;
using core::model::RipsParameters;

// The barcode of a sparse graph, split into its biconnected blocks when the
// parameters' factorization asks for it; the same diagram either way. Every
// engine run borrows the call's pool.
Result<Diagram> compute_sparse(const distances::SparseDistanceMatrix& matrix,
                               const engine::solver::Checked& checked,
                               core::pool::CallPool& pool);

// The same for a caller outside a checked run: the parameters are checked
// here, and the runs get a pool of `threads` workers for this call alone.
Result<Diagram> compute_sparse(const distances::SparseDistanceMatrix& matrix,
                               const RipsParameters& parameters);

// Whether a decomposition is split under a factorization mode: always under
// force; under auto when no cyclic block holds more than nine tenths of the
// cyclic edges of two or more cyclic blocks.
bool splits(const decomposition::Decomposition& split, core::model::FactorizationMode mode);

// The bars of dimension 1 and up of one block, reduced on its own vertices
// with the given thread count (the call's pool when that is 2 or more).
Result<std::vector<Bar>> solve_block(const std::vector<std::uint64_t>& block,
                                     const std::vector<distances::Triplet>& edges,
                                     const engine::solver::Checked& checked, double threshold,
                                     std::uint64_t threads, core::pool::CallPool& pool);

// One bar list per block, in block order; on a failure the error of the
// lowest failing block, as the serial road would report it. With two or more
// threads and blocks, the blocks run side by side on the call's pool, one
// thread each.
Result<std::vector<std::vector<Bar>>> solve_cyclic_blocks(
    const std::vector<std::vector<std::uint64_t>>& blocks,
    const std::vector<distances::Triplet>& edges, const engine::solver::Checked& checked,
    double threshold, core::pool::CallPool& pool);

}  // namespace kyven::factorization
