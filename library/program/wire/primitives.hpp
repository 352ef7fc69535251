#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bytes/reader.hpp"
#include "bytes/sections.hpp"
#include "program/wire/model.hpp"

// The fields of "KYVENPRG" over the shared section reader, in the program
// family's own words: every short read is a truncated envelope, the scalar
// codec is refused without its value, a count is bounded by "the limit".
namespace kyven::program::wire::primitives {

inline constexpr bytes::ReaderWording wording{
    .scalar_codec = "unsupported scalar codec",
    .truncated = "truncated envelope",
    .position_overflow = "byte position overflows usize",
    .count_limit = "{} {} exceeds the limit {}",
    .record_bytes_overflow = "minimum record bytes overflow usize",
    .records_exceed_input = "record counts exceed the remaining bytes",
};

// The program family's section reader: a failed check ends the reading with
// a program artifact error.
using Sections = bytes::Sections<ProgramArtifactError>;

// A bar is three 64-bit fields; an atom record's head four.
inline constexpr std::uint64_t bar_bytes = 24;
inline constexpr std::uint64_t atom_head_bytes = 32;
inline constexpr std::uint64_t vertex_bytes = 8;
inline constexpr std::uint64_t edge_bytes = 16;

// The big-endian u64 fields of a run of whole 8-byte records.
void append_u64s(std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& out);

// A running total over the atoms grown by count: "{name} overflow usize" on
// overflow, "{total} {name} exceed the limit {limit}" above the limit.
ProgramArtifactResult<std::uint64_t> grown_total(std::uint64_t total, std::uint64_t count,
                                                 std::string_view name, std::uint64_t limit);

}  // namespace kyven::program::wire::primitives
