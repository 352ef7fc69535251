/*
 * Checks a request for a cohomology space and then computes the space from a distance graph. The
 * checks are split by what the caller already knows: the vertex count, the settings, or the
 * settings without a scale. The computation lists the edges active at the scale, builds their
 * complex within the limits, and reduces it to a space that carries the digest of those active
 * edges.
 */
#include <cmath>

#include "cohomology/api.hpp"
#include "cohomology/complex.hpp"
#include "cohomology/digest.hpp"
#include "cohomology/graph.hpp"
#include "core/stop.hpp"

namespace kyven::cohomology::api {

Result<void> check_vertex_count(std::uint64_t vertex_count, const CohomologyLimits& limits) {
  // A count equal to the limit passes.
  if (vertex_count > limits.max_vertices) {
    return fail(Error::invalid_input("cohomology vertex count exceeds the limit {}",
                                     limits.max_vertices));
  }
  return {};
}

Result<void> check_space_settings(std::uint64_t dimension, double scale, std::uint32_t modulus,
                                  const CohomologyLimits& limits) {
  if (dimension > limits.max_dimension) {
    return fail(Error::invalid_input("cohomology dimension exceeds the limit {}",
                                     limits.max_dimension));
  }
  // The finiteness test also stops NaN, which the comparison with zero would let through.
  if (!std::isfinite(scale) || scale < 0.0) {
    return fail(Error::invalid_input("cohomology scale must be finite and non-negative"));
  }
  if (!is_supported_modulus(modulus)) {
    return fail(Error::invalid_input("cohomology modulus must be a supported prime"));
  }
  return {};
}

// The first failing check decides the error, in the order vertex count, dimension, scale, modulus.
Result<void> check_space_request(std::uint64_t vertex_count, std::uint64_t dimension,
                                 double scale, std::uint32_t modulus,
                                 const CohomologyLimits& limits) {
  if (auto checked = check_vertex_count(vertex_count, limits); !checked) {
    return checked;
  }
  return check_space_settings(dimension, scale, modulus, limits);
}

// For callers that have no graph or scale yet; a pass here leaves the vertex count and the real
// scale still to be checked.
Result<void> check_space_options(std::uint64_t dimension, std::uint32_t modulus,
                                 const CohomologyLimits& limits) {
  // Scale 0 passes its check.
  return check_space_settings(dimension, 0.0, modulus, limits);
}

namespace {

Result<CohomologySpace> space_of(const SparseDistanceMatrix& graph, std::uint64_t dimension,
                                 double scale, std::uint32_t modulus,
                                 const CohomologyLimits& limits, core::pool::WorkerPool* pool) {
  const auto edges = graph::active_edges(graph, scale);
  auto complex = complex::ActiveComplex::build(graph.n, dimension, edges, limits, pool);
  if (!complex) {
    return fail(complex.error());
  }
  // The complex is moved in and must not be used afterwards. The digest is taken from the same
  // graph and scale as the edges, since the maps between spaces later compare it to tell whether a
  // space belongs to a graph.
  return complex::space_from_complex(std::move(*complex), graph.n, dimension, modulus,
                                     digest::active_graph_digest(graph, scale), scale, limits,
                                     pool);
}

}  // namespace

Result<CohomologySpace> cohomology_space(const SparseDistanceMatrix& graph,
                                         std::uint64_t dimension, double scale,
                                         std::uint32_t modulus, const CohomologyLimits& limits,
                                         core::pool::WorkerPool* pool) {
  // A refused request returns here, before any edge is listed or simplex built.
  if (auto checked = check_space_request(graph.n, dimension, scale, modulus, limits); !checked) {
    return fail(checked.error());
  }
  // The eliminations poll the call's cancellation with no Result to give.
  return core::stop::guard(
      [&] { return space_of(graph, dimension, scale, modulus, limits, pool); });
}

}  // namespace kyven::cohomology::api
