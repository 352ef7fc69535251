#pragma once

#include "classes/active_graph.hpp"
#include "classes/coefficients.hpp"
#include "classes/model.hpp"
#include "distances/sparse.hpp"

// The one check of every H1 cocycle that enters or leaves the class model.
namespace kyven::classes::validation {

// Succeeds for a supported field: 2 or an odd prime below 32768; else
// InvalidInput "modulus must be a prime below 32768, got {p}".
Result<void> check_modulus(std::uint64_t p);

// Succeeds when the cocycle lives in a supported prime field, at a finite
// non-negative scale, on edges of the graph active at that scale, in
// canonical term order with first coefficient 1, is closed on every active
// triangle and is not a vertex coboundary there. Otherwise InvalidInput with
// the message of the first check that fails.
Result<void> validate_h1_cocycle(const distances::SparseDistanceMatrix& graph,
                                 const Cocycle& cocycle);

// The same on an active graph at the cocycle's scale, for callers that check
// many cocycles at one scale.
Result<void> validate_h1_cocycle(ActiveGraph& active, const Cocycle& cocycle);

}  // namespace kyven::classes::validation
