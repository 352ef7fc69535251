/*
 * Turns an artifact model into its byte form. The envelope and the shared modulus, scale and
 * tolerance go first, then the states through encode_state, then the continuation, and last a
 * digest of what was written before it. Optional parts are led by a byte that is 0 when absent and
 * 1 when present, so the order of the calls here is the format itself.
 */
#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "circular/artifact/api.hpp"
#include "circular/artifact/model.hpp"

namespace kyven::circular::artifact {

namespace {

constexpr std::string_view digest_tag = "kyven-circular-coordinate-v1";

void encode_state(bytes::ByteWriter& out, const ArtifactState& state) {
  out.u64(state.vertex_count).u64(state.active_edges.size());
  for (const auto& [u, v] : state.active_edges) {
    out.u64(u).u64(v);
  }
  if (!state.coordinate) {
    out.u8(0);
    return;
  }
  // The header's scale, tolerance and modulus stand for the coordinate's;
  // the potential stands for the phases.
  const CircularCoordinate& coordinate = *state.coordinate;
  // The lengths of the three lists written in this function go out together, ahead of their
  // entries. class_terms gets no length here; its layout is left to sparse_column.
  out.u8(1)
      .digest(coordinate.space_id)
      .u32(coordinate.multiplier)
      .u64(coordinate.period)
      .u64(coordinate.cocycle_terms.size())
      .u64(coordinate.lift_terms.size())
      .u64(coordinate.potential.size());
  for (const auto& term : coordinate.cocycle_terms) {
    out.u64(term.u).u64(term.v).u32(term.coefficient);
  }
  for (const auto& term : coordinate.lift_terms) {
    out.u64(term.u).u64(term.v).i64(term.value);
  }
  wire::encode_class_terms(out, coordinate.class_terms);
  for (const double x : coordinate.potential) {
    out.f64(x);
  }
}

}  // namespace

void wire::encode_class_terms(bytes::ByteWriter& out, std::span<const CircularClassTerm> terms) {
  out.sparse_column(terms);
}

std::expected<std::vector<std::uint8_t>, CircularArtifactError>
CircularCoordinateArtifact::encode(const Limits&) const {
  if (states.size() != 1 && states.size() != 2) {
    return std::unexpected(CircularArtifactError{"artifact needs one state or one continuation pair"});
  }
  bytes::ByteWriter out;
  out.envelope(envelope).u32(modulus).f64(scale).f64(tolerance).u64(states.size());
  for (const ArtifactState& state : states) {
    encode_state(out, state);
  }
  if (!continuation) {
    out.u8(0);
  } else {
    // The presence byte, then the enumerator's value plus one: a kind with value 0 is written as
    // 1.
    out.u8(1).u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(continuation->kind) + 1));
    wire::encode_class_terms(out, continuation->new_terms);
    out.u64(continuation->ambiguity.size());
    for (const auto& terms : continuation->ambiguity) {
      wire::encode_class_terms(out, terms);
    }
  }
  // The digest covers the bytes up to here, envelope included, so it is finished before it is
  // appended to the same writer.
  bytes::DigestBuilder digest(digest_tag);
  digest.raw(out.bytes());
  out.digest(std::move(digest).finish());
  return std::move(out).take();
}

}  // namespace kyven::circular::artifact
