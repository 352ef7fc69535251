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
#include "core/memory.hpp"

namespace kyven::atlas::wire {

namespace {

using bytes::ByteReader;
using codec::read_failure;

// A cocycle term: u, v and the coefficient.
constexpr std::uint64_t atlas_term_bytes = 20;
// The smallest basis class (identity, index, scale, term count, provenance
// tag) and critical pair (a birth simplex of no vertices, the death tag).
constexpr std::uint64_t min_class_bytes = 32 + 8 + 8 + 8 + 1;
constexpr std::uint64_t min_pair_bytes = 8 + 8 + 1;

void write_simplex(bytes::ByteWriter& writer, const std::vector<std::uint64_t>& vertices,
                   double value) {
  writer.u64(vertices.size());
  for (std::uint64_t vertex : vertices) {
    writer.u64(vertex);
  }
  writer.f64(value);
}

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
AtlasResult<void> add_to_total(std::uint64_t& total, std::uint64_t count, std::string_view name,
                               std::uint64_t limit) {
  auto grown = core::checked::add(total, count);
  if (!grown) {
    return atlas_failure("{} count overflows usize", name);
  }
  total = *grown;
  if (total > limit) {
    return atlas_failure("{} {} exceed the limit {}", total, name, limit);
  }
  return {};
}

// A critical simplex: its size (2 or 3), its vertices below n, its value.
AtlasResult<void> decode_critical(ByteReader& reader, std::uint64_t n,
                                  std::vector<std::uint64_t>& vertices, double& value) {
  auto size = reader.u64();
  if (!size) {
    return read_failure(std::move(size));
  }
  if (*size != 2 && *size != 3) {
    return atlas_failure("critical simplex has unsupported size {}", *size);
  }
  vertices.reserve(*size);
  for (std::uint64_t k = 0; k < *size; ++k) {
    auto vertex = reader.u64();
    if (!vertex) {
      return read_failure(std::move(vertex));
    }
    if (*vertex >= n) {
      return atlas_failure("critical simplex vertex {} is outside {}", *vertex, n);
    }
    vertices.push_back(*vertex);
  }
  auto bits = reader.f64();
  if (!bits) {
    return read_failure(std::move(bits));
  }
  value = *bits;
  return {};
}

AtlasResult<classes::CriticalPair> decode_pair(ByteReader& reader, std::uint64_t n) {
  classes::CriticalPair pair;
  if (auto birth = decode_critical(reader, n, pair.birth_vertices, pair.birth_value); !birth) {
    return std::unexpected(std::move(birth.error()));
  }
  auto tag = reader.u8();
  if (!tag) {
    return read_failure(std::move(tag));
  }
  if (*tag > 1) {
    return atlas_failure("unknown optional-critical tag {}", *tag);
  }
  if (*tag == 1) {
    pair.death_vertices.emplace();
    if (auto death = decode_critical(reader, n, *pair.death_vertices, pair.death_value); !death) {
      return std::unexpected(std::move(death.error()));
    }
  }
  return pair;
}

// The seven provenance fields: 100 bytes, taken whole before any is read.
constexpr std::uint64_t provenance_bytes = 32 + 32 + 8 + 8 + 8 + 4 + 8;

AtlasResult<classes::PersistentClassProvenance> decode_provenance(ByteReader& reader) {
  auto record = reader.take(provenance_bytes);
  if (!record) {
    return read_failure(std::move(record));
  }
  ByteReader fields(*record);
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

AtlasResult<classes::PersistentClass> decode_class(ByteReader& reader,
                                                   const classes::PersistentClassSpace& space,
                                                   std::uint32_t modulus,
                                                   std::uint64_t certificate_bytes,
                                                   codec::SpaceTotals& totals,
                                                   const AtlasLimits& limits) {
  classes::PersistentClass basis_class;
  basis_class.group_id = space.id;
  basis_class.bar = space.bar;
  basis_class.cocycle.modulus = modulus;
  auto id = reader.digest();
  if (!id) {
    return read_failure(std::move(id));
  }
  basis_class.id = *id;
  auto index = reader.u64();
  if (!index) {
    return read_failure(std::move(index));
  }
  basis_class.index = *index;
  auto scale = reader.f64();
  if (!scale) {
    return read_failure(std::move(scale));
  }
  basis_class.cocycle.scale = *scale;
  auto terms = reader.u64();
  if (!terms) {
    return read_failure(std::move(terms));
  }
  if (auto total = add_to_total(totals.cocycle_terms, *terms, "cocycle terms",
                                limits.max_cocycle_terms);
      !total) {
    return std::unexpected(std::move(total.error()));
  }
  auto width = core::checked::mul(*terms, atlas_term_bytes);
  if (!width) {
    return atlas_failure("cocycle term bytes overflow usize");
  }
  const std::uint64_t room =
      reader.remaining() >= certificate_bytes ? reader.remaining() - certificate_bytes : 0;
  if (*width > room) {
    return atlas_failure("cocycle terms exceed the remaining record bytes");
  }
  if (auto gate = core::memory::check_allocation(*terms, sizeof(classes::CocycleTerm),
                                                 "atlas cocycle terms");
      !gate) {
    return atlas_failure(gate.error());
  }
  basis_class.cocycle.terms.reserve(*terms);
  for (std::uint64_t k = 0; k < *terms; ++k) {
    auto u = reader.u64();
    auto v = reader.u64();
    auto coefficient = reader.u32();
    // The bytes were counted: none of these reads can run short.
    basis_class.cocycle.terms.push_back({*u, *v, *coefficient});
  }
  auto tag = reader.u8();
  if (!tag) {
    return read_failure(std::move(tag));
  }
  if (*tag > 1) {
    return atlas_failure("unknown provenance tag {}", *tag);
  }
  if (*tag == 1) {
    auto provenance = decode_provenance(reader);
    if (!provenance) {
      return std::unexpected(std::move(provenance.error()));
    }
    basis_class.provenance = std::move(*provenance);
  }
  return basis_class;
}

AtlasResult<classes::PersistentClassSpace> decode_space(ByteReader& reader, std::uint64_t n,
                                                        std::uint32_t modulus,
                                                        std::uint64_t certificate_bytes,
                                                        codec::SpaceTotals& totals,
                                                        const AtlasLimits& limits) {
  classes::PersistentClassSpace space;
  auto id = reader.digest();
  if (!id) {
    return read_failure(std::move(id));
  }
  space.id = *id;
  auto birth = reader.f64();
  if (!birth) {
    return read_failure(std::move(birth));
  }
  auto death = reader.f64();
  if (!death) {
    return read_failure(std::move(death));
  }
  space.bar = {1, *birth, *death};
  auto classes_count = reader.u64();
  if (!classes_count) {
    return read_failure(std::move(classes_count));
  }
  if (auto total = add_to_total(totals.basis_classes, *classes_count, "basis classes",
                                limits.max_basis_classes);
      !total) {
    return std::unexpected(std::move(total.error()));
  }
  auto pairs = reader.u64();
  if (!pairs) {
    return read_failure(std::move(pairs));
  }
  if (auto total = add_to_total(totals.critical_pairs, *pairs, "critical pairs",
                                limits.max_critical_pairs);
      !total) {
    return std::unexpected(std::move(total.error()));
  }
  // The running totals alone would let a few bytes ask for gigabytes: room
  // only for the records the remaining bytes can hold, more as they arrive.
  space.critical_pairs.reserve(std::min(*pairs, reader.remaining() / min_pair_bytes));
  for (std::uint64_t k = 0; k < *pairs; ++k) {
    auto pair = decode_pair(reader, n);
    if (!pair) {
      return std::unexpected(std::move(pair.error()));
    }
    space.critical_pairs.push_back(std::move(*pair));
  }
  space.classes.reserve(std::min(*classes_count, reader.remaining() / min_class_bytes));
  for (std::uint64_t k = 0; k < *classes_count; ++k) {
    core::cancel::poll();
    auto basis_class = decode_class(reader, space, modulus, certificate_bytes, totals, limits);
    if (!basis_class) {
      return std::unexpected(std::move(basis_class.error()));
    }
    space.classes.push_back(std::move(*basis_class));
  }
  return space;
}

AtlasResult<certificate::ReductionCertificate> decode_nested_certificate(
    ByteReader& reader, std::uint64_t certificate_bytes,
    const certificate::CertificateLimits& certificate_limits) {
  auto nested = reader.take(certificate_bytes);
  if (!nested) {
    return read_failure(std::move(nested));
  }
  certificate::CertificateLimits lowered = certificate_limits;
  lowered.max_bytes = std::min(lowered.max_bytes, certificate_bytes);
  auto decoded = certificate::ReductionCertificate::decode(*nested, lowered);
  if (!decoded) {
    return atlas_failure(decoded.error());
  }
  return std::move(*decoded);
}

}  // namespace

AtlasResult<std::vector<classes::PersistentClassSpace>> codec::decode_spaces(
    ByteReader& reader, std::uint64_t count, std::uint64_t vertex_count, std::uint32_t modulus,
    std::uint64_t certificate_bytes, const AtlasLimits& limits) {
  std::vector<classes::PersistentClassSpace> spaces;
  // The minimum record bytes were checked: count records fit what is left.
  if (auto gate = core::memory::check_allocation(count, sizeof(classes::PersistentClassSpace),
                                                 "atlas class spaces");
      !gate) {
    return atlas_failure(gate.error());
  }
  spaces.reserve(count);
  SpaceTotals totals;
  for (std::uint64_t s = 0; s < count; ++s) {
    auto space = decode_space(reader, vertex_count, modulus, certificate_bytes, totals, limits);
    if (!space) {
      return std::unexpected(std::move(space.error()));
    }
    spaces.push_back(std::move(*space));
  }
  return spaces;
}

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
  writer.envelope(codec::envelope).u32(modulus).u64(vertex_count).optional_f64(threshold);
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
    return atlas_failure("atlas artifact exceeds its byte limit {}", limits.max_bytes);
  }
  writer.raw(*nested);
  return std::move(writer).take();
}

AtlasResult<AtlasArtifact> AtlasArtifact::decode(
    std::span<const std::uint8_t> bytes, const AtlasLimits& limits,
    const certificate::CertificateLimits& certificate_limits) {
  ByteReader reader(bytes);
  if (auto size = reader.check_size(limits.max_bytes); !size) {
    return read_failure(std::move(size));
  }
  if (auto opened = reader.envelope(codec::envelope); !opened) {
    return read_failure(std::move(opened));
  }
  AtlasArtifact artifact;
  auto modulus = reader.u32();
  if (!modulus) {
    return read_failure(std::move(modulus));
  }
  artifact.modulus = *modulus;
  auto vertices = reader.count("vertex count", limits.max_vertices);
  if (!vertices) {
    return read_failure(std::move(vertices));
  }
  artifact.vertex_count = *vertices;
  auto threshold = reader.optional_f64();
  if (!threshold) {
    return read_failure(std::move(threshold));
  }
  artifact.threshold = *threshold;
  auto bar_count = reader.count("bar count", limits.max_bars);
  if (!bar_count) {
    return read_failure(std::move(bar_count));
  }
  auto space_count = reader.count("space count", limits.max_spaces);
  if (!space_count) {
    return read_failure(std::move(space_count));
  }
  auto certificate_bytes =
      reader.count("certificate byte count", limits.max_certificate_bytes);
  if (!certificate_bytes) {
    return read_failure(std::move(certificate_bytes));
  }
  auto digest = reader.digest();
  if (!digest) {
    return read_failure(std::move(digest));
  }
  artifact.graph_digest = *digest;

  std::optional<std::uint64_t> need;
  auto bar_total = core::checked::mul(*bar_count, codec::bar_bytes);
  auto space_total = core::checked::mul(*space_count, codec::min_space_bytes);
  if (bar_total && space_total) {
    if (auto records = core::checked::add(*bar_total, *space_total)) {
      need = core::checked::add(*records, *certificate_bytes);
    }
  }
  if (auto room = reader.require(need); !room) {
    return read_failure(std::move(room));
  }

  if (auto gate = core::memory::check_allocation(*bar_count, sizeof(Bar), "atlas bars"); !gate) {
    return atlas_failure(gate.error());
  }
  artifact.explained.bars.reserve(*bar_count);
  for (std::uint64_t k = 0; k < *bar_count; ++k) {
    // Counted above: the three fields are there.
    const std::uint64_t dim = *reader.u64();
    const double birth = *reader.f64();
    const double death = *reader.f64();
    artifact.explained.bars.push_back({dim, birth, death});
  }
  auto spaces = codec::decode_spaces(reader, *space_count, artifact.vertex_count, artifact.modulus,
                                     *certificate_bytes, limits);
  if (!spaces) {
    return std::unexpected(std::move(spaces.error()));
  }
  artifact.explained.spaces = std::move(*spaces);
  auto nested = decode_nested_certificate(reader, *certificate_bytes, certificate_limits);
  if (!nested) {
    return std::unexpected(std::move(nested.error()));
  }
  artifact.certificate = std::move(*nested);
  if (auto end = reader.finish(); !end) {
    return read_failure(std::move(end));
  }
  if (auto structure = artifact.check_structure(nullptr); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  return artifact;
}

}  // namespace kyven::atlas::wire
