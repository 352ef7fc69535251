/*
 * Turns a class atlas into circle-valued coordinates, with one entry per extension of the atlas.
 * The atlas is first computed again on this module and compared in full, so the grades, kinds and
 * coordinates used afterwards are the module's own. At a unique extension the coordinates become a
 * cocycle on the edges of that grade's graph, and the circular solver works on that pair; other
 * grades get an entry without a coordinate.
 */
#include "bipersistence/circular.hpp"

#include <utility>

#include "bipersistence/module.hpp"
#include "circular/api.hpp"
#include "core/cancel.hpp"
#include "core/stop.hpp"

namespace kyven::bipersistence {

Result<CircularCoordinateFamily> BipersistenceModule::circular_coordinate_family(
    const CohomologyClassAtlas& atlas, const circular::model::CircularCoordinateOptions& options) const {
  // An empty extension list passes this test, since the base then stands in for the first grade,
  // and is left to the comparison with the replay.
  const Bigrade first = atlas.extensions.empty() ? atlas.base : atlas.extensions.front().grade;
  if (first != atlas.base) {
    return fail(Error::invalid_input("the class atlas is not in canonical grid order"));
  }
  auto replay = class_atlas(atlas.base, atlas.class_terms);
  if (!replay) {
    return fail(std::move(replay.error()));
  }
  if (*replay != atlas) {
    return fail(Error::invalid_input("the class atlas belongs to a different bipersistence module"));
  }
  if (modulus_ == 2) {
    return fail(Error::invalid_input("automatic circular families require an odd prime modulus"));
  }
  return core::stop::guard([&]() -> Result<CircularCoordinateFamily> {
    CircularCoordinateFamily family{atlas.base, atlas.class_terms, {}};
    family.entries.reserve(atlas.extensions.size());
    for (const ClassExtension& extension : atlas.extensions) {
      core::cancel::poll();
      CircularCoordinateFamilyEntry entry{extension.grade, extension.kind, std::nullopt};
      if (extension.kind == ExtensionKind::Unique) {
        const std::uint64_t k = node_index(extension.grade);
        auto cochain = spaces_[k].cocycle_from_coordinates(extension.coordinates);
        if (!cochain) {
          return fail(std::move(cochain.error()));
        }
        std::vector<circular::model::CocycleRow> rows;
        rows.reserve(cochain->size());
        for (const cohomology::model::CochainTerm& term : *cochain) {
          rows.push_back({term.simplex[0], term.simplex[1], term.coefficient});
        }
        // The graph is rebuilt from the edge list of the same space that gave the cochain, with
        // each edge at 0.0, so rows and graph share their vertex numbering.
        auto graph = node_graph(k);
        if (!graph) {
          return fail(std::move(graph.error()));
        }
        auto cocycle = circular::api::cocycle_from_ripser_terms(*graph, modulus_, rows, 0.0);
        if (!cocycle) {
          return fail(std::move(cocycle.error()));
        }
        auto coordinate = circular::api::circular_coordinate(*graph, *cocycle, options);
        if (!coordinate) {
          return fail(std::move(coordinate.error()));
        }
        entry.coordinate = std::move(*coordinate);
      }
      family.entries.push_back(std::move(entry));
    }
    return family;
  });
}

}  // namespace kyven::bipersistence
