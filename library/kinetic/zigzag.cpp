/*
 * Builds the nodes and arrows of a cohomology zigzag from graphs and their spaces. Each arrow is
 * computed as a restriction whose terms name target classes by id, then rewritten with positions
 * in the target space's class list. The positional map and the arrow are appended together, so
 * equal indices in the two vectors describe the same arrow.
 */
#include "kinetic/zigzag.hpp"

#include <map>

#include "cohomology/api.hpp"
#include "core/memory.hpp"

namespace kyven::kinetic::zigzag {

KineticZigzagNode zigzag_node(KineticZigzagNodeKind kind, const CohomologySpace& space,
                              const SparseDistanceMatrix& graph) {
  return KineticZigzagNode{std::move(kind), space.id, space.classes.size(), graph.edge_count()};
}

Result<void> push_zigzag_arrow(::kyven::zigzag::ZigzagDirection direction,
                               const SparseDistanceMatrix& source_graph,
                               const CohomologySpace& source_space,
                               const SparseDistanceMatrix& target_graph,
                               const CohomologySpace& target_space,
                               std::vector<::kyven::zigzag::ZigzagMap>& maps,
                               std::vector<KineticZigzagArrow>& arrows) {
  auto restriction = cohomology::api::cohomology_restriction(source_graph, source_space,
                                                             target_graph, target_space);
  if (!restriction) {
    return fail(restriction.error());
  }
  // A target whose classes have ids A and B, in that order, turns a term on B into row 1.
  std::map<cohomology::model::CohomologyClassId, std::uint64_t> positions;
  for (std::uint64_t k = 0; k < target_space.classes.size(); ++k) {
    positions.emplace(target_space.classes[k].id, k);
  }
  ::kyven::zigzag::ZigzagMap map{direction, {}};
  map.columns.reserve(restriction->columns.size());
  for (const auto& column : restriction->columns) {
    ::kyven::zigzag::Column terms;
    terms.reserve(column.terms.size());
    for (const auto& [id, coefficient] : column.terms) {
      const auto at = positions.find(id);
      // Returning here leaves both output vectors untouched, as nothing has been appended yet.
      if (at == positions.end()) {
        return fail(Error::invalid_input("cohomology restriction names an unknown target class"));
      }
      terms.push_back(::kyven::zigzag::Term{at->second, coefficient});
    }
    map.columns.push_back(std::move(terms));
  }
  // Room is made in both vectors before either grows, so a refusal cannot leave them with
  // different lengths.
  core::memory::make_room(maps, 1, "kinetic zigzag maps");
  core::memory::make_room(arrows, 1, "kinetic zigzag arrows");
  maps.push_back(std::move(map));
  arrows.push_back(KineticZigzagArrow{std::move(*restriction), direction});
  return {};
}

}  // namespace kyven::kinetic::zigzag
