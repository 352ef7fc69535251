#pragma once

#include <cstdint>
#include <span>

#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"
#include "zp/field.hpp"

// Fixed-scale cohomology over Z/p of the clique complex of a graph's active
// edges: the space of one graph, and how the cohomology of two versions of a
// graph on the same vertices compare at one scale. Every map first checks
// that each space was computed from the graph given with it, then that the
// spaces agree in vertex count, dimension, scale bit pattern and modulus.
// cohomology/cohomology.hpp lists the module's headers.
namespace kyven::cohomology::api {

using distances::SparseDistanceMatrix;
using model::CohomologyContinuation;
using model::CohomologyLimits;
using model::CohomologyRelation;
using model::CohomologyRestriction;
using model::CohomologySpace;
using model::CoordinatePair;

using zp::is_supported_modulus;

// The vertex cap: "cohomology vertex count exceeds the limit {}". A graph
// over it is never built; whoever reads or builds one gives the graph's own
// refusals first (SparseDistanceMatrix::from_judged_triplets), then this.
Result<void> check_vertex_count(std::uint64_t vertex_count, const CohomologyLimits& limits);

// What a space request refuses besides the vertex count, in its order: the
// dimension, the scale, the modulus. For a caller that judges its options
// before it has a graph.
Result<void> check_space_settings(std::uint64_t dimension, double scale, std::uint32_t modulus,
                                  const CohomologyLimits& limits);

// What cohomology_space refuses before it reads the graph's edges, in its
// order: the vertex cap first, then the settings.
Result<void> check_space_request(std::uint64_t vertex_count, std::uint64_t dimension,
                                 double scale, std::uint32_t modulus,
                                 const CohomologyLimits& limits);

// What check_space_settings refuses of the dimension and the modulus, in its
// order.
Result<void> check_space_options(std::uint64_t dimension, std::uint32_t modulus,
                                 const CohomologyLimits& limits);

// H^dimension over Z/modulus of the graph's clique complex at scale; parts
// of it side by side on the pool when one is given (the same space).
Result<CohomologySpace> cohomology_space(const SparseDistanceMatrix& graph,
                                         std::uint64_t dimension, double scale,
                                         std::uint32_t modulus, const CohomologyLimits& limits,
                                         core::pool::WorkerPool* pool = nullptr);

// The restriction from the source's cohomology to the target's, whose active
// edges must all be active in the source.
Result<CohomologyRestriction> cohomology_restriction(const SparseDistanceMatrix& source_graph,
                                                     const CohomologySpace& source,
                                                     const SparseDistanceMatrix& target_graph,
                                                     const CohomologySpace& target);

// The pairs of old and new classes that agree on the complex of the edges
// active in both graphs; limits bound that common complex.
Result<CohomologyRelation> cohomology_relation(const SparseDistanceMatrix& old_graph,
                                               const CohomologySpace& old_space,
                                               const SparseDistanceMatrix& new_graph,
                                               const CohomologySpace& new_space,
                                               const CohomologyLimits& limits);

// Where one nonzero old class, given by its coordinates, goes across a
// relation between the two spaces.
Result<CohomologyContinuation> cohomology_continuation(const CohomologySpace& old_space,
                                                       const CohomologySpace& new_space,
                                                       const CohomologyRelation& relation,
                                                       std::span<const CoordinatePair> input);

}  // namespace kyven::cohomology::api
