#pragma once

#include <span>
#include <string>

#include "bipersistence/artifact/model.hpp"
#include "bipersistence/atlas.hpp"
#include "bipersistence/circular.hpp"
#include "bipersistence/module.hpp"

// The degree-Rips report "kyven-degree-rips-report-v1": a JSON document
// whose exact text is a file format of its own. The head's members each on
// a line of their own; the scales and minimum degrees on one line; each
// node, rectangle, region, class atlas and circular family on a line of its
// own under its section, which stays open over two lines when empty; floats
// in the display form ("2", "0.5").
namespace kyven::bipersistence {

std::string report_text(const BipersistenceModule& module,
                        std::span<const artifact::BipersistenceRectangleClaim> rectangles,
                        std::span<const artifact::BipersistenceRegionClaim> regions,
                        std::span<const CohomologyClassAtlas> atlases,
                        std::span<const CircularCoordinateFamily> families);

}  // namespace kyven::bipersistence
