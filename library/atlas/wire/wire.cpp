/*
 * Writes an atlas artifact to bytes and reads it back. Both directions follow one layout: a header
 * with the counts and the graph digest, the bars, the class spaces, then the nested certificate.
 * The write and decode helpers mirror each other field by field, so a change to one needs the same
 * change in the other. Decoding compares counts with limits and remaining bytes before it makes
 * room for records, and a failed check abandons the whole reading. Both directions also run
 * check_structure without a graph, before writing and after reading.
 */
#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <utility>

#include "atlas/wire/artifact.hpp"
#include "atlas/wire/codec.hpp"
#include "bytes/writer.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"

namespace kyven::atlas::wire {

namespace {

using bytes::ByteReader;

// A cocycle term: u, v and the coefficient.
constexpr std::uint64_t atlas_term_bytes = 20;
// The smallest basis class (identity, index, scale, term count, provenance
// tag) and critical pair (a birth simplex of no vertices, the death tag).
constexpr std::uint64_t min_class_bytes = 32 + 8 + 8 + 8 + 1;
// A pair that decodes takes at least 8 + 16 + 8 + 1 = 33 bytes, since decode_critical refuses
// fewer than two vertices. The lower figure of 17 only makes the reservation in decode_space
// looser.
constexpr std::uint64_t min_pair_bytes = 8 + 8 + 1;

// The vertex count goes first because decode_critical needs it to know how many vertices to read.
void write_simplex(bytes::ByteWriter& writer, const std::vector<std::uint64_t>& vertices,
                   double value) {
  writer.u64(vertices.size());
  for (std::uint64_t vertex : vertices) {
    writer.u64(vertex);
  }
  writer.f64(value);
}

// The class count is written before the pair count, yet the pair records come before the class
// records. The group, bar and modulus of a class are left out, as decode_class restores them from
// the space and the header.
void write_space(bytes::ByteWriter& writer, const classes::PersistentClassSpace& space) {
  writer.digest(space.id).f64(space.bar.birth).f64(space.bar.death);
  writer.u64(space.classes.size()).u64(space.critical_pairs.size());
  for (const auto& pair : space.critical_pairs) {
    write_simplex(writer, pair.birth_vertices, pair.birth_value);
    writer.u8(pair.death_vertices ? 1 : 0);
    if (pair.death_vertices) {
      write_simplex(writer, *pair.death_vertices, pair.death_value);
    }
  }
  for (const auto& basis_class : space.classes) {
    writer.digest(basis_class.id).u64(basis_class.index).f64(basis_class.cocycle.scale);
    writer.u64(basis_class.cocycle.terms.size());
    for (const auto& term : basis_class.cocycle.terms) {
      writer.u64(term.u).u64(term.v).u32(term.coefficient);
    }
    writer.u8(basis_class.provenance ? 1 : 0);
    if (const auto& provenance = basis_class.provenance) {
      writer.digest(provenance->active_graph_digest).digest(provenance->class_digest);
      writer.u64(provenance->interval.dim).f64(provenance->interval.birth);
      writer.f64(provenance->interval.death).u32(provenance->modulus).f64(provenance->scale);
    }
  }
}

// A counted record whose total over the artifact is bounded: the total grows
// by count and must stay within limit.
void add_to_total(codec::Sections& in, std::uint64_t& total, std::uint64_t count,
                  std::string_view name, std::uint64_t limit) {
  // A failure ends the reading, so the sum is dereferenced only when it did not overflow. With a
  // total of 90, a count of 20 and a limit of 100, the result 110 is refused before any of the 20
  // records is read.
  auto grown = core::checked::add(total, count);
  if (!grown) {
    in.fail("{} count overflows usize", name);
  }
  total = *grown;
  if (total > limit) {
    in.fail("{} {} exceed the limit {}", total, name, limit);
  }
}

// A critical simplex: its size (2 or 3), its vertices below n, its value.
void decode_critical(codec::Sections& in, std::uint64_t n, std::vector<std::uint64_t>& vertices,
                     double& value) {
  // The size is checked before the reservation, which therefore never exceeds three vertices.
  // Whether a birth is an edge, a death is a triangle and the vertices ascend is left to
  // check_structure.
  const std::uint64_t size = in.u64();
  if (size != 2 && size != 3) {
    in.fail("critical simplex has unsupported size {}", size);
  }
  vertices.reserve(size);
  for (std::uint64_t k = 0; k < size; ++k) {
    const std::uint64_t vertex = in.u64();
    if (vertex >= n) {
      in.fail("critical simplex vertex {} is outside {}", vertex, n);
    }
    vertices.push_back(vertex);
  }
  value = in.f64();
}

classes::CriticalPair decode_pair(codec::Sections& in, std::uint64_t n) {
  classes::CriticalPair pair;
  decode_critical(in, n, pair.birth_vertices, pair.birth_value);
  const std::uint8_t tag = in.u8();
  if (tag > 1) {
    in.fail("unknown optional-critical tag {}", tag);
  }
  if (tag == 1) {
    pair.death_vertices.emplace();
    decode_critical(in, n, *pair.death_vertices, pair.death_value);
  }
  return pair;
}

// The seven provenance fields: 100 bytes, taken whole before any is read.
constexpr std::uint64_t provenance_bytes = 32 + 32 + 8 + 8 + 8 + 4 + 8;

classes::PersistentClassProvenance decode_provenance(codec::Sections& in) {
  // Taking the whole block first guarantees that the reads below cannot run short, which is why
  // their results are dereferenced without a test. A field added here must also be added to
  // provenance_bytes and write_space.
  ByteReader fields(in.take(provenance_bytes));
  classes::PersistentClassProvenance provenance;
  provenance.active_graph_digest = *fields.digest();
  provenance.class_digest = *fields.digest();
  provenance.interval.dim = *fields.u64();
  provenance.interval.birth = *fields.f64();
  provenance.interval.death = *fields.f64();
  provenance.modulus = *fields.u32();
  provenance.scale = *fields.f64();
  return provenance;
}

classes::PersistentClass decode_class(codec::Sections& in,
                                      const classes::PersistentClassSpace& space,
                                      std::uint32_t modulus, std::uint64_t certificate_bytes,
                                      codec::SpaceTotals& totals, const AtlasLimits& limits) {
  classes::PersistentClass basis_class;
  basis_class.group_id = space.id;
  basis_class.bar = space.bar;
  basis_class.cocycle.modulus = modulus;
  basis_class.id = in.digest();
  basis_class.index = in.u64();
  basis_class.cocycle.scale = in.f64();
  const std::uint64_t terms = in.u64();
  // The count passes the artifact-wide total, the overflow test and the test against the remaining
  // bytes before memory is reserved for it.
  add_to_total(in, totals.cocycle_terms, terms, "cocycle terms", limits.max_cocycle_terms);
  auto width = core::checked::mul(terms, atlas_term_bytes);
  if (!width) {
    in.fail("cocycle term bytes overflow usize");
  }
  // The bytes of the certificate still to come do not count as room for terms. With 1000 bytes
  // left and a certificate of 400, 600 remain, so 30 terms of 20 bytes fit and 31 are refused. The
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t room =
      in.remaining() >= certificate_bytes ? in.remaining() - certificate_bytes : 0;
  if (*width > room) {
    in.fail("cocycle terms exceed the remaining record bytes");
  }
  in.admit(terms, sizeof(classes::CocycleTerm), "atlas cocycle terms");
  basis_class.cocycle.terms.reserve(terms);
  for (std::uint64_t k = 0; k < terms; ++k) {
    const std::uint64_t u = in.u64();
    const std::uint64_t v = in.u64();
    basis_class.cocycle.terms.push_back({u, v, in.u32()});
  }
  const std::uint8_t tag = in.u8();
  if (tag > 1) {
    in.fail("unknown provenance tag {}", tag);
  }
  if (tag == 1) {
    basis_class.provenance = decode_provenance(in);
  }
  return basis_class;
}

classes::PersistentClassSpace decode_space(codec::Sections& in, std::uint64_t n,
                                           std::uint32_t modulus, std::uint64_t certificate_bytes,
                                           codec::SpaceTotals& totals, const AtlasLimits& limits) {
  classes::PersistentClassSpace space;
  space.id = in.digest();
  const double birth = in.f64();
  // The dimension is not stored, because a class space always belongs to an H1 bar. The birth is
  // read in its own statement, ahead of the death that follows it in the record.
  space.bar = {1, birth, in.f64()};
  const std::uint64_t classes_count = in.u64();
  add_to_total(in, totals.basis_classes, classes_count, "basis classes",
               limits.max_basis_classes);
  const std::uint64_t pairs = in.u64();
  add_to_total(in, totals.critical_pairs, pairs, "critical pairs", limits.max_critical_pairs);
  // The running totals alone would let a few bytes ask for gigabytes: room
  // only for the records the remaining bytes can hold, more as they arrive.
  space.critical_pairs.reserve(std::min(pairs, in.remaining() / min_pair_bytes));
  for (std::uint64_t k = 0; k < pairs; ++k) {
    space.critical_pairs.push_back(decode_pair(in, n));
  }
  // This is computed after the pairs have been read, so their bytes no longer count. With 570
  // bytes left, room for at most 10 classes of 57 bytes is reserved, whatever the count claims.
  space.classes.reserve(std::min(classes_count, in.remaining() / min_class_bytes));
  for (std::uint64_t k = 0; k < classes_count; ++k) {
    core::cancel::poll();
    space.classes.push_back(decode_class(in, space, modulus, certificate_bytes, totals, limits));
  }
  return space;
}

certificate::ReductionCertificate decode_nested_certificate(
    codec::Sections& in, std::uint64_t certificate_bytes,
    const certificate::CertificateLimits& certificate_limits) {
  const std::span<const std::uint8_t> nested = in.take(certificate_bytes);
  certificate::CertificateLimits lowered = certificate_limits;
  // The nested decoder gets the smaller of the caller's byte limit and the length announced in the
  // header, so a stricter caller's limit still holds.
  lowered.max_bytes = std::min(lowered.max_bytes, certificate_bytes);
  auto decoded = certificate::ReductionCertificate::decode(nested, lowered);
  if (!decoded) {
    in.fail(decoded.error().display());
  }
  return std::move(*decoded);
}

}  // namespace

std::vector<classes::PersistentClassSpace> codec::decode_spaces(
    Sections& in, std::uint64_t count, std::uint64_t vertex_count, std::uint32_t modulus,
    std::uint64_t certificate_bytes, const AtlasLimits& limits) {
  std::vector<classes::PersistentClassSpace> spaces;
  // The minimum record bytes were checked: count records fit what is left.
  in.admit(count, sizeof(classes::PersistentClassSpace), "atlas class spaces");
  spaces.reserve(count);
  // One set of totals serves all spaces, so the limits bound the artifact as a whole; totals
  // started anew for each space would let many small spaces pass them together.
  SpaceTotals totals;
  for (std::uint64_t s = 0; s < count; ++s) {
    spaces.push_back(decode_space(in, vertex_count, modulus, certificate_bytes, totals, limits));
  }
  return spaces;
}

// The structure check comes first, so an artifact that decode would refuse for its structure is
// never written. Of the limits only max_bytes is consulted here, so decoding under lower count
// limits can still fail.
AtlasResult<std::vector<std::uint8_t>> AtlasArtifact::encode(const AtlasLimits& limits) const {
  if (auto structure = check_structure(nullptr); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  auto nested = certificate.encode();
  if (!nested) {
    return atlas_failure(nested.error());
  }
  bytes::ByteWriter writer;
  // The header, the bars and the certificate; the spaces grow the buffer.
  writer.reserve(88 + codec::bar_bytes * explained.bars.size() + nested->size());
  // decode reads these fields in exactly this order; the three counts come before the digest so
  // that the sizes are known before any record.
  writer.envelope(envelope).u32(modulus).u64(vertex_count).optional_f64(threshold);
  writer.u64(explained.bars.size()).u64(explained.spaces.size()).u64(nested->size());
  writer.digest(graph_digest);
  for (const Bar& bar : explained.bars) {
    writer.u64(bar.dim).f64(bar.birth).f64(bar.death);
  }
  for (const auto& space : explained.spaces) {
    core::cancel::poll();
    write_space(writer, space);
  }
  // Checked before the certificate, most of the bytes, is copied in.
  if (nested->size() > limits.max_bytes || writer.size() > limits.max_bytes - nested->size()) {
    // The certificate is compared with the limit on its own first, which keeps the subtraction
    // from wrapping. With a limit of 1000 and a certificate of 700 bytes, everything before it may
    // take at most 300.
    return atlas_failure("atlas artifact exceeds its byte limit {}", limits.max_bytes);
  }
  writer.raw(*nested);
  return std::move(writer).take();
}

AtlasResult<AtlasArtifact> AtlasArtifact::decode(std::span<const std::uint8_t> bytes,
                                                 const AtlasLimits& limits) {
  return bytes::read_sections<AtlasArtifactError>([&] {
    codec::Sections in(bytes);
    in.check_size(limits.max_bytes);
    in.envelope(envelope);
    AtlasArtifact artifact;
    artifact.modulus = in.u32();
    artifact.vertex_count = in.count("vertex count", limits.max_vertices);
    artifact.threshold = in.optional_f64();
    const std::uint64_t bar_count = in.count("bar count", limits.max_bars);
    const std::uint64_t space_count = in.count("space count", limits.max_spaces);
    const std::uint64_t certificate_bytes =
        in.count("certificate byte count", limits.max_certificate_bytes);
    artifact.graph_digest = in.digest();
    // Adds up the least the rest of the input can take: 10 bars, 2 spaces and a certificate of 500
    // bytes need 240 + 128 + 500 = 868. It stays empty when a product or sum overflows. The check
    // precedes the reservations for bars and spaces, which rely on it.
    std::optional<std::uint64_t> need;
    auto bar_total = core::checked::mul(bar_count, codec::bar_bytes);
    auto space_total = core::checked::mul(space_count, codec::min_space_bytes);
    if (bar_total && space_total) {
      if (auto records = core::checked::add(*bar_total, *space_total)) {
        need = core::checked::add(*records, certificate_bytes);
      }
    }
    in.require(need);
    in.admit(bar_count, sizeof(Bar), "atlas bars");
    artifact.explained.bars.reserve(bar_count);
    for (std::uint64_t k = 0; k < bar_count; ++k) {
      const std::uint64_t dim = in.u64();
      const double birth = in.f64();
      artifact.explained.bars.push_back({dim, birth, in.f64()});
    }
    artifact.explained.spaces = codec::decode_spaces(in, space_count, artifact.vertex_count,
                                                     artifact.modulus, certificate_bytes, limits);
    artifact.certificate = decode_nested_certificate(in, certificate_bytes, limits.certificate);
    in.finish();
    // Without a graph this covers canonical form and internal agreement only. The graph digest,
    // the cocycles and the critical values are compared when check_structure is called with the
    // graph.
    in.expect(artifact.check_structure(nullptr));
    return artifact;
  });
}

}  // namespace kyven::atlas::wire
