/*
 * Reads and writes the pieces that the trace encoder and decoder share: graph records, nested
 * programs and the running totals that cap a whole trace. read_graph first charges its edge count
 * to a total, then holds it against the bytes left, and only then allocates, so a huge count in a
 * short input fails before memory is asked for. Failed checks end in Sections::fail, and the lines
 * after them rely on that call not returning.
 */
#include "program/trace/codec.hpp"

#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/stop.hpp"

namespace kyven::program::trace::codec {

namespace {

// Edges read between two polls of the call's cancellation.
constexpr std::uint64_t poll_edges = 1 << 16;

}  // namespace

// The sum is stored before it is compared, so the message shows the total that went over. With a
// limit of 100 and 90 counted, adding 10 passes and adding 20 reports 110.
void Total::add(Sections& in, std::uint64_t count) {
  auto grown = core::checked::add(value, count);
  if (!grown) {
    in.fail("{} overflow usize", label);
  }
  value = *grown;
  if (value > limit) {
    in.fail("{} {} exceed the limit {}", value, label, limit);
  }
}

Totals::Totals(const TraceLimits& limits, std::uint64_t initial_program_bytes)
    : graph_edges{"embedded graph edges", limits.max_graph_edges},
      events{"events", limits.max_events},
      continuations{"continuations", limits.max_continuations},
      transports{"basis transports", limits.max_basis_transports},
      correspondences{"correspondences", limits.max_correspondences},
      vectors{"correspondence vectors", limits.max_correspondence_vectors},
      terms{"correspondence terms", limits.max_correspondence_terms},
      bars{"bars", limits.max_bars},
      program_bytes{"checkpoint bytes", limits.max_program_bytes, initial_program_bytes} {}

// Works with the smallest size a record can have, so passing does not promise that the records
// fit. Three records of 4 bytes need 12 bytes left; a count of 0 passes.
void require_records(Sections& in, std::uint64_t count, std::uint64_t record_bytes,
                     std::string_view label) {
  auto width = core::checked::mul(count, record_bytes);
  if (!width) {
    in.fail("{} bytes overflow usize", label);
  }
  if (*width > in.remaining()) {
    in.fail("{} {} exceed the remaining envelope", count, label);
  }
}

void write_graph(bytes::ByteWriter& writer, const distances::SparseDistanceMatrix& graph) {
  writer.u64(graph.n).u64(graph.edge_count());
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    writer.u64(edge.i).u64(edge.j).f64(edge.d);
    return true;
  });
}

distances::SparseDistanceMatrix read_graph(Sections& in, const TraceLimits& limits,
                                           Totals& totals) {
  const std::uint64_t n = in.count("graph vertex count", limits.max_graph_vertices);
  const std::uint64_t m = in.u64();
  totals.graph_edges.add(in, m);
  auto width = core::checked::mul(m, edge_record_bytes);
  if (!width) {
    in.fail("graph record bytes overflow usize");
  }
  if (*width > in.remaining()) {
    in.fail("graph record exceeds the remaining bytes");
  }
  // Triplets are admitted at their size in memory, which the check above, made at 24 wire bytes an
  // edge, does not cover.
  in.admit(m, sizeof(distances::Triplet), "trace graph edges");
  std::vector<distances::Triplet> triplets;
  triplets.reserve(m);
  for (std::uint64_t k = 0; k < m; ++k) {
    if (k % poll_edges == 0) {
      core::cancel::poll();
    }
    const std::uint64_t u = in.u64();
    const std::uint64_t v = in.u64();
    triplets.push_back({u, v, in.f64()});
  }
  auto graph = distances::SparseDistanceMatrix::from_triplets(n, triplets);
  if (!graph) {
    in.fail(graph.error().display());
  }
  return std::move(*graph);
}

wire::ProgramArtifact read_program(Sections& in, std::uint64_t byte_count, const TraceLimits& limits,
                                   const certificate::CertificateLimits& certificate_limits) {
  // The nested decoder sees only its own slice, so it cannot read on into the records that follow.
  const std::span<const std::uint8_t> nested = in.take(byte_count);
  auto program = wire::ProgramArtifact::decode(nested, limits.program, certificate_limits);
  if (!program) {
    if (core::cancel::requested()) {
      // A stop met inside the program is the call's, not the program's.
      core::stop::raise(core::cancel::interrupted());
    }
    in.fail(program.error().display());
  }
  return std::move(*program);
}

}  // namespace kyven::program::trace::codec
