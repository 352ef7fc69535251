#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "atlas/wire/artifact.hpp"
#include "bytes/reader.hpp"
#include "classes/model.hpp"

// "KYVENATL" version 2: the envelope, and the steps of the decoder over the
// shared bounded reader (whose default wording is the atlas family's).
namespace kyven::atlas::wire::codec {

inline constexpr bytes::Envelope envelope{bytes::magic("KYVENATL"), 2};

// A bar is three 64-bit fields; the smallest class-space record holds its
// identity, birth, death and its two counts.
inline constexpr std::uint64_t bar_bytes = 24;
inline constexpr std::uint64_t min_space_bytes = 64;

// A read failure as the family's error.
template <class T>
std::unexpected<AtlasArtifactError> read_failure(bytes::ReadResult<T>&& failed) {
  return std::unexpected(bytes::family_error<AtlasArtifactTag>(std::move(failed.error())));
}

// The running totals of the records that only the whole artifact bounds.
struct SpaceTotals {
  std::uint64_t basis_classes = 0;
  std::uint64_t critical_pairs = 0;
  std::uint64_t cocycle_terms = 0;
};

// count class-space records, each class restored with its space's identity,
// bar and the header's modulus; certificate_bytes stay reserved behind them.
AtlasResult<std::vector<classes::PersistentClassSpace>> decode_spaces(
    bytes::ByteReader& reader, std::uint64_t count, std::uint64_t vertex_count,
    std::uint32_t modulus, std::uint64_t certificate_bytes, const AtlasLimits& limits);

}  // namespace kyven::atlas::wire::codec
