#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "atlas/wire/artifact.hpp"
#include "bytes/sections.hpp"
#include "classes/model.hpp"

// "KYVENATL" (its envelope is AtlasArtifact::envelope): the steps of the
// decoder over the shared section reader (whose default wording is the atlas
// family's).
namespace kyven::atlas::wire::codec {

// A bar is three 64-bit fields; the smallest class-space record holds its
// identity, birth, death and its two counts.
inline constexpr std::uint64_t bar_bytes = 24;
inline constexpr std::uint64_t min_space_bytes = 64;

// The atlas family's section reader: a failed check ends the reading with
// an atlas artifact error.
using Sections = bytes::Sections<AtlasArtifactError>;

// The running totals of the records that only the whole artifact bounds.
struct SpaceTotals {
  std::uint64_t basis_classes = 0;
  std::uint64_t critical_pairs = 0;
  std::uint64_t cocycle_terms = 0;
};

// count class-space records, each class restored with its space's identity,
// bar and the header's modulus; certificate_bytes stay reserved behind them.
std::vector<classes::PersistentClassSpace> decode_spaces(
    Sections& in, std::uint64_t count, std::uint64_t vertex_count,
    std::uint32_t modulus, std::uint64_t certificate_bytes, const AtlasLimits& limits);

}  // namespace kyven::atlas::wire::codec
