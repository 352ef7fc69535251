#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bifiltration/grid.hpp"
#include "bipersistence/artifact/model.hpp"
#include "bipersistence/module.hpp"
#include "circular/model.hpp"
#include "core/model.hpp"

// What `kyven bipersistence` asks its module about, read from the options
// and files: grid indices, region files, the classes selected by basis
// position or by cocycle, and their atlases and circular families recorded
// as claims.
namespace kyven::cli::bipersistence::input {

using bifiltration::Bigrade;
using ::kyven::bipersistence::BipersistenceModule;
using ::kyven::bipersistence::BipersistenceTerm;
using ::kyven::bipersistence::CircularCoordinateFamily;
using ::kyven::bipersistence::CohomologyClassAtlas;
using ::kyven::bipersistence::artifact::BipersistenceArtifact;
using ::kyven::bipersistence::artifact::BipersistenceArtifactLimits;

// One class asked for: a grade and the class's coordinates in the canonical
// basis of that grade's space. Ordered by grade, then term by term (a
// prefix first).
struct ClassSelection {
  Bigrade grade;
  std::vector<BipersistenceTerm> terms;

  friend auto operator<=>(const ClassSelection&, const ClassSelection&) = default;
  friend bool operator==(const ClassSelection&, const ClassSelection&) = default;
};

// A decimal unsigned 64-bit index, an optional "+" first; otherwise
// "invalid {description} {text quoted}: {why}".
Result<std::uint64_t> parse_grid_index(std::string_view text, std::string_view description);

// The grades of one region file's bytes, in file order: one "SCALE DENSITY"
// row per line; blank lines and lines that begin with "#" are skipped but
// counted. Repeats are left to the region to refuse.
Result<std::vector<Bigrade>> region_grades(std::string_view bytes);
// The same of a file of at most limit bytes.
Result<std::vector<Bigrade>> read_region(const std::string& path, std::uint64_t limit);

// One selection per --class-cocycle triple (S, D, FILE), in order: the rows
// of FILE made a cocycle on the graph of the grade's node and given in that
// node's basis. The first failure is the result.
Result<std::vector<ClassSelection>> cocycle_selections(std::span<const std::string> words,
                                                       std::uint32_t modulus,
                                                       const BipersistenceModule& module);

// What the class claims computed, for the report: one atlas per selection
// and, with circular families, one family per selection, in selection order.
struct ClassClaims {
  std::vector<CohomologyClassAtlas> atlases;
  std::vector<CircularCoordinateFamily> families;
};

// Records a class atlas for each selection in order and, when circular, the
// circular family of each atlas after it.
Result<ClassClaims> record_class_claims(BipersistenceArtifact& artifact,
                                        const BipersistenceModule& module,
                                        std::span<const ClassSelection> selections, bool circular,
                                        const circular::model::CircularCoordinateOptions& options,
                                        const BipersistenceArtifactLimits& limits);

}  // namespace kyven::cli::bipersistence::input
