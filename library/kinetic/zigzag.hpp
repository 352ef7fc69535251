#pragma once

#include <vector>

#include "cohomology/model.hpp"
#include "kinetic/model.hpp"
#include "zigzag/model.hpp"

// The steps of a kinetic cohomology zigzag: a node's record, and one arrow
// from an event node's space to a neighbouring open node's space as both a
// restriction and a module map in basis positions.
namespace kyven::kinetic::zigzag {

using cohomology::model::CohomologySpace;

// The kind, the space's id and rank, and the graph's edge count.
KineticZigzagNode zigzag_node(KineticZigzagNodeKind kind, const CohomologySpace& space,
                              const SparseDistanceMatrix& graph);

// The restriction from the source to the target, appended as a module map
// (each target class named by its basis position) and as an arrow. "cohomology
// restriction names an unknown target class" when a term names a class the
// target's basis lacks.
Result<void> push_zigzag_arrow(::kyven::zigzag::ZigzagDirection direction,
                               const SparseDistanceMatrix& source_graph,
                               const CohomologySpace& source_space,
                               const SparseDistanceMatrix& target_graph,
                               const CohomologySpace& target_space,
                               std::vector<::kyven::zigzag::ZigzagMap>& maps,
                               std::vector<KineticZigzagArrow>& arrows);

}  // namespace kyven::kinetic::zigzag
