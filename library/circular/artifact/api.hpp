#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "bytes/writer.hpp"
#include "circular/artifact/model.hpp"
#include "cohomology/model.hpp"

// The steps the artifact builders share.
namespace kyven::circular::artifact::api {

// The graph's vertex count and active edges at the scale, with the
// coordinate.
ArtifactState artifact_state(const SparseDistanceMatrix& graph,
                             std::optional<CircularCoordinate> coordinate, double scale);

// Succeeds when the coordinate belongs to the state: the H1 space of the
// graph rebuilt from the state's active edges, at the coordinate's scale and
// over its field, is the coordinate's space, and the potential has one entry
// per vertex. A known space of that active graph stands in for computing it.
Result<void> validate_coordinate_binding(const ArtifactState& state,
                                         const CircularCoordinate& coordinate,
                                         const CohomologyLimits& limits,
                                         std::span<const KnownSpace> known = {});

// The known space of the graph's active graph at the scale over Z/p under
// the limits; its id is id.
KnownSpace known_space(const SparseDistanceMatrix& graph, double scale, std::uint32_t modulus,
                       const CohomologyLimits& limits, const cohomology::model::CohomologySpaceId& id);

// The continuation's new class and ambiguity lists as positions in the new
// space's canonical basis.
Result<std::pair<std::vector<CircularClassTerm>, std::vector<std::vector<CircularClassTerm>>>>
continuation_terms(const cohomology::model::CohomologyContinuation& continuation,
                   const cohomology::model::CohomologySpace& new_space);

}  // namespace kyven::circular::artifact::api

namespace kyven::circular::artifact::wire {

// Appends the term count and then each term's index and coefficient.
void encode_class_terms(bytes::ByteWriter& out, std::span<const CircularClassTerm> terms);

}  // namespace kyven::circular::artifact::wire
