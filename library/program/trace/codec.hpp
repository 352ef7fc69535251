#pragma once

#include <cstdint>
#include <string_view>

#include "bytes/reader.hpp"
#include "bytes/sections.hpp"
#include "bytes/writer.hpp"
#include "distances/sparse.hpp"
#include "program/trace/model.hpp"

// The trace family's reader, in its own words (every short read a truncated
// envelope, version and codec refused without their values), its graph
// record and the running totals that bound the whole trace.
namespace kyven::program::trace::codec {

inline constexpr bytes::ReaderWording wording{
    .version = "unsupported wire version",
    .scalar_codec = "unsupported scalar codec",
    .truncated = "truncated envelope",
    .position_overflow = "byte position overflows usize",
    .count_limit = "{} {} exceeds the limit {}",
};

using Sections = bytes::Sections<ProgramTraceError>;

// The smallest records: a step (mode, ten counters, five counts, an empty
// graph), an event (four tags), a continuation (kind and three counts), a
// correspondence (one vector of one term a side), a graph's edge, a bar.
inline constexpr std::uint64_t min_step_bytes = 1 + 80 + 40 + 16;
inline constexpr std::uint64_t min_event_bytes = 4;
inline constexpr std::uint64_t min_continuation_bytes = 25;
inline constexpr std::uint64_t min_correspondence_bytes = 208;
inline constexpr std::uint64_t edge_record_bytes = 24;
inline constexpr std::uint64_t bar_bytes = 24;

// One running total over the trace with its label and limit.
struct Total {
  std::string_view label;
  std::uint64_t limit = 0;
  std::uint64_t value = 0;

  // "{label} overflow usize" on overflow, "{total} {label} exceed the limit
  // {limit}" above the limit.
  void add(Sections& in, std::uint64_t count);
};

struct Totals {
  Total graph_edges;
  Total events;
  Total continuations;
  Total transports;
  Total correspondences;
  Total vectors;
  Total terms;
  Total bars;
  Total program_bytes;

  // Every total at 0 but the program bytes, which start at the initial
  // program's byte count.
  Totals(const TraceLimits& limits, std::uint64_t initial_program_bytes);
};

// That count records of at least record_bytes each can stand in the rest:
// "{label} bytes overflow usize", "{count} {label} exceed the remaining
// envelope".
void require_records(Sections& in, std::uint64_t count, std::uint64_t record_bytes,
                     std::string_view label);

// n, m, then each edge once (u < v, rows ascending) with its weight's bits.
void write_graph(bytes::ByteWriter& writer, const distances::SparseDistanceMatrix& graph);

// A graph record judged by the graph constructor alone.
distances::SparseDistanceMatrix read_graph(Sections& in, const TraceLimits& limits,
                                           Totals& totals);

// Exactly byte_count bytes read as "KYVENPRG"; "program artifact: {}" around
// its failure.
wire::ProgramArtifact read_program(Sections& in, std::uint64_t byte_count, const TraceLimits& limits,
                                   const certificate::CertificateLimits& certificate_limits);

}  // namespace kyven::program::trace::codec
