/*
 * Turns class spaces into a JSON document and a document back into classes. Writing goes through
 * document, which copies the spaces into plain records, and encode, which prints them. Reading
 * goes through decode, which checks the shape and value types, then class_parts, which checks one
 * selected class against its space and provenance, then persistent_class, which assembles the
 * result. Matching that class to an actual graph is left to PersistentClass::validate_provenance.
 * The key names and array layouts in the writers must agree with the field tables near the end.
 */
#include "classes/record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/order.hpp"
#include "json/typed.hpp"
#include "json/writer.hpp"

namespace kyven::classes::record {

// --- writing ---

namespace {

// JSON has no number for infinity, so an infinite death becomes an empty optional here and null in
// the text; class_parts turns it back into infinity.
std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Birth and death go into the record twice, inside the interval and as fields of their own;
// class_parts requires both copies to match the space.
ProvenanceRecord provenance_record(const PersistentClassProvenance& provenance) {
  // The interval's first value is the bar's dimension, which every reader
  // of the document expects to be 1.
  return ProvenanceRecord{std::string(provenance_schema),
                          bytes::to_hex(provenance.active_graph_digest),
                          bytes::to_hex(provenance.class_digest),
                          {provenance.interval.dim, provenance.interval.birth,
                           finite(provenance.interval.death)},
                          provenance.interval.birth,
                          finite(provenance.interval.death),
                          provenance.modulus,
                          provenance.scale};
}

// An empty value is written as null and not left out, since in the interval array it must still
// fill the third place.
void optional_number(json::Writer& writer, const std::optional<double>& value) {
  if (value) {
    writer.number(*value);
  } else {
    writer.null();
  }
}

void write_provenance(json::Writer& writer, const ProvenanceRecord& provenance) {
  writer.begin_object()
      .key("schema")
      .string(provenance.schema)
      .key("active_graph_digest")
      .string(provenance.active_graph_digest)
      .key("class_digest")
      .string(provenance.class_digest)
      .key("interval")
      .begin_array()
      .integer(provenance.interval.index)
      .number(provenance.interval.birth);
  optional_number(writer, provenance.interval.death);
  writer.end_array().key("birth").number(provenance.birth).key("death");
  optional_number(writer, provenance.death);
  writer.key("modulus").integer(provenance.modulus).key("scale").number(provenance.scale);
  writer.end_object();
}

// The provenance key is written even when there is none, with null as its value. A term is the
// triple u, v, coefficient, the order in which term_parts reads it.
void write_basis(json::Writer& writer, const BasisRecord& basis) {
  writer.begin_object()
      .key("id")
      .string(basis.id)
      .key("index")
      .integer(basis.index)
      .key("modulus")
      .integer(basis.modulus)
      .key("scale")
      .number(basis.scale)
      .key("terms")
      .begin_array();
  for (const auto& term : basis.terms) {
    writer.begin_array().integer(term.u).integer(term.v).integer(term.coefficient).end_array();
  }
  writer.end_array().key("provenance");
  if (basis.provenance) {
    write_provenance(writer, *basis.provenance);
  } else {
    writer.null();
  }
  writer.end_object();
}

}  // namespace

ClassDocument document(std::span<const PersistentClassSpace> spaces) {
  ClassDocument document{std::string(format_tag), {}};
  document.spaces.reserve(spaces.size());
  for (const auto& space : spaces) {
    // The essential flag and the multiplicity repeat what the death and the basis already say.
    // They are derived from the space here so that class_parts can use them as a cross-check when
    // the document is read back.
    SpaceRecord record{bytes::to_hex(space.id),
                       space.bar.birth,
                       finite(space.bar.death),
                       space.bar.death == std::numeric_limits<double>::infinity(),
                       space.classes.size(),
                       {}};
    record.basis.reserve(space.classes.size());
    for (const auto& persistent : space.classes) {
      record.basis.push_back(BasisRecord{
          bytes::to_hex(persistent.id), persistent.index, persistent.cocycle.modulus,
          persistent.cocycle.scale, persistent.cocycle.terms,
          persistent.provenance ? std::optional(provenance_record(*persistent.provenance))
                                : std::nullopt});
    }
    document.spaces.push_back(std::move(record));
  }
  return document;
}

std::string encode(const ClassDocument& document) {
  json::Writer writer;
  writer.begin_object().key("format").string(document.format).key("spaces").begin_array();
  for (const auto& space : document.spaces) {
    writer.begin_object().key("id").string(space.id).key("birth").number(space.birth).key("death");
    optional_number(writer, space.death);
    writer.key("essential")
        .boolean(space.essential)
        .key("multiplicity")
        .integer(space.multiplicity)
        .key("basis")
        .begin_array();
    for (const auto& basis : space.basis) {
      write_basis(writer, basis);
    }
    writer.end_array().end_object();
  }
  writer.end_array().end_object();
  std::string text = std::move(writer).take();
  text += '\n';
  return text;
}

// The source values stay apart from the class's own, so that validate_metadata has two sides to
// compare. Both bars get dimension 1, the one dimension class_parts accepts in a provenance
// interval.
PersistentClass persistent_class(ClassParts parts) {
  PersistentClass persistent;
  persistent.group_id = parts.space_id;
  persistent.id = parts.class_id;
  persistent.index = parts.index;
  persistent.bar = Bar{1, parts.birth, parts.death};
  persistent.cocycle = std::move(parts.cocycle);
  PersistentClassProvenance source;
  source.active_graph_digest = parts.graph_digest;
  source.class_digest = parts.class_digest;
  source.interval = Bar{1, parts.source_birth, parts.source_death};
  source.scale = parts.source_scale;
  source.modulus = parts.source_modulus;
  persistent.provenance = source;
  return persistent;
}

namespace {

using core::order::same_bits;

// An absent death matches a death that is not finite, and a present one must have the same bits.
// So null agrees with infinity, 1.5 agrees with 1.5, and null against 1.5 or 1.5 against infinity
// does not.
bool same_death(const std::optional<double>& given, double death) {
  if (!std::isfinite(death)) {
    return !given.has_value();
  }
  return given.has_value() && same_bits(*given, death);
}

Error refused(std::string message) { return Error::invalid_input(std::move(message)); }

}  // namespace

// Checks run from the outside in, and each position is tested before it is used as an index. Of
// the spaces and basis entries, just the selected ones are examined, so a fault in another space
// does not stop this class from being read.
Result<ClassParts> class_parts(const ClassDocument& document, std::uint64_t space_position,
                               std::uint64_t basis_position) {
  if (document.format != format_tag) {
    return fail(Error::invalid_input("persistent class record format must be {}", format_tag));
  }
  // The upper end in the message is exclusive: with two spaces, positions 0 and 1 are valid and 2
  // is reported as outside 0..2. The basis position below follows the same rule.
  if (space_position >= document.spaces.size()) {
    return fail(Error::invalid_input("persistent class space index {} is outside 0..{}",
                                     space_position, document.spaces.size()));
  }
  const auto& space = document.spaces[space_position];
  if (space.essential != !space.death.has_value()) {
    return fail(refused("persistent class space has inconsistent essential status"));
  }
  // Comes before the position test so that a basis with lost entries is reported as such, and not
  // as a bad position given by the caller.
  if (space.multiplicity != space.basis.size()) {
    return fail(refused("persistent class space multiplicity differs from its basis"));
  }
  if (basis_position >= space.basis.size()) {
    return fail(Error::invalid_input("persistent class basis index {} is outside 0..{}",
                                     basis_position, space.basis.size()));
  }
  const auto& basis = space.basis[basis_position];
  // The index is part of what the class identifier is computed from, so a reordered basis must be
  // refused and not quietly renumbered.
  if (basis.index != basis_position) {
    return fail(Error::invalid_input("persistent class basis position {} declares index {}",
                                     basis_position, basis.index));
  }
  const double death = space.death.value_or(std::numeric_limits<double>::infinity());
  if (!basis.provenance) {
    return fail(refused("selected persistent class has no scalar source provenance"));
  }
  const auto& provenance = *basis.provenance;
  // The interval's index holds the dimension, hence the 1. Floats are compared by bits, so a birth
  // of 0.0 in the space and -0.0 in the provenance counts as a difference, although the two are
  // equal as numbers.
  const bool agrees = provenance.schema == provenance_schema &&
                      provenance.interval.index == 1 &&
                      same_bits(provenance.interval.birth, space.birth) &&
                      same_death(provenance.interval.death, death) &&
                      same_bits(provenance.birth, space.birth) &&
                      same_death(provenance.death, death) && provenance.modulus == basis.modulus &&
                      same_bits(provenance.scale, basis.scale);
  if (!agrees) {
    return fail(refused("persistent class provenance differs from its class record"));
  }
  // Slot k of digests belongs to entry k of fields, and the return statement picks the slots by
  // number, so both must change together. The order also decides which malformed digest is
  // reported first.
  bytes::Digest digests[4];
  const std::pair<const std::string*, std::string_view> fields[4] = {
      {&provenance.class_digest, "class digest"},
      {&basis.id, "class id"},
      {&space.id, "class space id"},
      {&provenance.active_graph_digest, "active graph digest"}};
  for (std::size_t k = 0; k < 4; ++k) {
    auto parsed = parse_digest(*fields[k].first, fields[k].second);
    if (!parsed) {
      return fail(std::move(parsed.error()));
    }
    digests[k] = *parsed;
  }
  // The source values are taken from the space and basis because the agreement check has just
  // shown them equal to the provenance's. The class digest is kept beside the class id since the
  // two have not been compared yet; validate_metadata does that.
  return ClassParts{.space_id = digests[2],
                    .class_id = digests[1],
                    .index = basis.index,
                    .birth = space.birth,
                    .death = death,
                    .cocycle = Cocycle{basis.terms, basis.scale, basis.modulus},
                    .graph_digest = digests[3],
                    .class_digest = digests[0],
                    .source_birth = space.birth,
                    .source_death = death,
                    .source_scale = basis.scale,
                    .source_modulus = basis.modulus};
}

// What counts as a digest is decided by bytes::parse_hex; the label just tells the reader of the
// error which value was wrong.
Result<bytes::Digest> parse_digest(std::string_view text, std::string_view label) {
  if (auto digest = bytes::parse_hex(text)) {
    return *digest;
  }
  return fail(Error::invalid_input("persistent class {} must be 64 lowercase hexadecimal digits",
                                   label));
}

// --- reading ---

namespace {

using json::Read;
using json::Reader;
using namespace json::typed;

// The deepest nesting of a document: the document, its spaces, a space, its
// basis, a class, its terms, a term (or a class, its provenance, its
// interval). A typed read never goes deeper; the reader refuses it anyway.
constexpr std::size_t deepest_nesting = 7;

// The entries follow the array's positions, so their order is part of the format. The unary plus
// turns a lambda without captures into a plain function pointer, as in the tables below.
const std::array<Part<IntervalRecord>, 3> interval_parts{
    +[](Reader& r, IntervalRecord& i) { return read_u64(r, i.index); },
    +[](Reader& r, IntervalRecord& i) { return read_float(r, i.birth); },
    +[](Reader& r, IntervalRecord& i) { return read_optional_float(r, i.death); },
};

// Vertices and coefficient are read as plain integers; their range, their order and the modulus
// are not looked at here.
const std::array<Part<CocycleTerm>, 3> term_parts{
    +[](Reader& r, CocycleTerm& t) { return read_u64(r, t.u); },
    +[](Reader& r, CocycleTerm& t) { return read_u64(r, t.v); },
    +[](Reader& r, CocycleTerm& t) { return read_u32(r, t.coefficient); },
};

// The order of entries matters beyond looks: a record may also be given as an array of its values
// in key order, so moving a line changes how such an array is read.
const std::array<Field<ProvenanceRecord>, 8> provenance_fields{{
    {"schema", true, +[](Reader& r, ProvenanceRecord& p) { return read_text(r, p.schema); }},
    {"active_graph_digest", true,
     +[](Reader& r, ProvenanceRecord& p) { return read_text(r, p.active_graph_digest); }},
    {"class_digest", true,
     +[](Reader& r, ProvenanceRecord& p) { return read_text(r, p.class_digest); }},
    {"interval", true,
     +[](Reader& r, ProvenanceRecord& p) {
       return read_tuple(r, p.interval, interval_parts, "a tuple of size 3");
     }},
    {"birth", true, +[](Reader& r, ProvenanceRecord& p) { return read_float(r, p.birth); }},
    {"death", false,
     +[](Reader& r, ProvenanceRecord& p) { return read_optional_float(r, p.death); }},
    {"modulus", true, +[](Reader& r, ProvenanceRecord& p) { return read_u32(r, p.modulus); }},
    {"scale", true, +[](Reader& r, ProvenanceRecord& p) { return read_float(r, p.scale); }},
}};

// A named function so that basis_fields can hand it to read_optional as the reader of a provenance
// that is present.
Read<void> read_provenance(Reader& reader, ProvenanceRecord& out) {
  return read_record(reader, out, "ProvenanceRecord", provenance_fields);
}

// A class without provenance can be decoded, but class_parts refuses it once it is selected.
const std::array<Field<BasisRecord>, 6> basis_fields{{
    {"id", true, +[](Reader& r, BasisRecord& b) { return read_text(r, b.id); }},
    {"index", true, +[](Reader& r, BasisRecord& b) { return read_u64(r, b.index); }},
    {"modulus", true, +[](Reader& r, BasisRecord& b) { return read_u32(r, b.modulus); }},
    {"scale", true, +[](Reader& r, BasisRecord& b) { return read_float(r, b.scale); }},
    {"terms", true,
     +[](Reader& r, BasisRecord& b) {
       return read_sequence<CocycleTerm>(
           r, b.terms, +[](Reader& r, CocycleTerm& t) {
             return read_tuple(r, t, term_parts, "a tuple of size 3");
           });
     }},
    {"provenance", false,
     +[](Reader& r, BasisRecord& b) { return read_optional(r, b.provenance, read_provenance); }},
}};

// Death, essential and multiplicity are read independently, so a contradictory space gets through
// decoding and is refused in class_parts.
const std::array<Field<SpaceRecord>, 6> space_fields{{
    {"id", true, +[](Reader& r, SpaceRecord& s) { return read_text(r, s.id); }},
    {"birth", true, +[](Reader& r, SpaceRecord& s) { return read_float(r, s.birth); }},
    {"death", false, +[](Reader& r, SpaceRecord& s) { return read_optional_float(r, s.death); }},
    {"essential", true, +[](Reader& r, SpaceRecord& s) { return read_boolean(r, s.essential); }},
    {"multiplicity", true,
     +[](Reader& r, SpaceRecord& s) { return read_u64(r, s.multiplicity); }},
    {"basis", true,
     +[](Reader& r, SpaceRecord& s) {
       return read_sequence<BasisRecord>(r, s.basis, +[](Reader& r, BasisRecord& b) {
         return read_record(r, b, "BasisRecord", basis_fields);
       });
     }},
}};

// Comes last because the tables build on one another: the document uses the space table, which
// uses the basis table and so on down. The format text is stored without a comparison; class_parts
// tests it against format_tag.
const std::array<Field<ClassDocument>, 2> document_fields{{
    {"format", true, +[](Reader& r, ClassDocument& d) { return read_text(r, d.format); }},
    {"spaces", true,
     +[](Reader& r, ClassDocument& d) {
       return read_sequence<SpaceRecord>(r, d.spaces, +[](Reader& r, SpaceRecord& s) {
         return read_record(r, s, "SpaceRecord", space_fields);
       });
     }},
}};

}  // namespace

std::expected<ClassDocument, std::string> decode(std::string_view text) {
  Reader reader(text, deepest_nesting);
  ClassDocument document;
  auto read = read_record(reader, document, "ClassDocument", document_fields);
  // The closing check runs only after a successful read, so it cannot replace the first fault with
  // a later one. On failure the partly filled document is dropped and just the message is
  // returned.
  if (read) {
    read = reader.finish();
  }
  if (!read) {
    return std::unexpected(read.error().display());
  }
  return document;
}

}  // namespace kyven::classes::record
