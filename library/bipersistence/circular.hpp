#pragma once

#include <optional>
#include <vector>

#include "bipersistence/atlas.hpp"
#include "circular/model.hpp"

// Circular coordinate families: a class atlas made into circle-valued
// coordinates at every grade where the class extends uniquely, each computed
// by the circular-coordinate solver on the grade's graph.
namespace kyven::bipersistence {

struct CircularCoordinateFamilyEntry {
  Bigrade grade;
  ExtensionKind kind = ExtensionKind::NoExtension;
  // Exactly for Unique.
  std::optional<circular::model::CircularCoordinate> coordinate;

  friend bool operator==(const CircularCoordinateFamilyEntry&,
                         const CircularCoordinateFamilyEntry&) = default;
};

struct CircularCoordinateFamily {
  Bigrade base;
  std::vector<BipersistenceTerm> class_terms;
  // One per extension of the atlas, in its order.
  std::vector<CircularCoordinateFamilyEntry> entries;

  friend bool operator==(const CircularCoordinateFamily&,
                         const CircularCoordinateFamily&) = default;
};

}  // namespace kyven::bipersistence
