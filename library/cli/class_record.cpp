#include "cli/class_record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "cli/json.hpp"
#include "files/path.hpp"
#include "files/whole_file.hpp"
#include "text/quote.hpp"

namespace kyven::cli::class_record {

// --- writing ---

namespace {

std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

ProvenanceRecord provenance_record(const classes::PersistentClassProvenance& provenance) {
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

ClassDocument document(std::span<const classes::PersistentClassSpace> spaces) {
  ClassDocument document{std::string(format_tag), {}};
  document.spaces.reserve(spaces.size());
  for (const auto& space : spaces) {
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

Result<void> write_representatives(const std::string& path,
                                   std::span<const classes::PersistentClassSpace> spaces,
                                   output::Sink& sink) {
  std::uint64_t classes = 0;
  for (const auto& space : spaces) {
    classes += space.classes.size();
  }
  // Published with the run's other files once the run has succeeded.
  sink.stage(path, encode(document(spaces)),
             fmt::format("H1 representatives: wrote {} classes to {}\n", classes,
                         files::display_name(path)));
  return {};
}

Result<bytes::Digest> parse_digest(std::string_view text, std::string_view label) {
  if (auto digest = bytes::parse_hex(text)) {
    return *digest;
  }
  return fail(Error::invalid_input("persistent class {} must be 64 lowercase hexadecimal digits",
                                   label));
}

// --- reading ---

namespace {

using json::Kind;
using json::Reader;
template <class T>
using Read = json::Read<T>;

// The deepest nesting of a document: the document, its spaces, a space, its
// basis, a class, its terms, a term (or a class, its provenance, its
// interval). A typed read never goes deeper; the reader refuses it anyway.
constexpr std::size_t deepest_nesting = 7;

std::unexpected<json::Error> failure(const Reader& reader, std::size_t offset,
                                     std::string message) {
  return std::unexpected(reader.error_at(offset, std::move(message)));
}

// The next value's kind and where it begins.
struct Next {
  Kind kind;
  std::size_t at;
};

Read<Next> next(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  return Next{*kind, reader.offset()};
}

// What stands where another kind of value was expected, read past when it
// is a scalar: null, boolean `true`, integer `5`, floating point `0.5`,
// string "text", sequence or map.
Read<std::string> found(Reader& reader, Kind kind) {
  switch (kind) {
    case Kind::Null: {
      auto read = reader.null();
      if (!read) {
        return std::unexpected(std::move(read.error()));
      }
      return std::string("null");
    }
    case Kind::Boolean: {
      auto value = reader.boolean();
      if (!value) {
        return std::unexpected(std::move(value.error()));
      }
      return fmt::format("boolean `{}`", *value);
    }
    case Kind::Number: {
      auto number = reader.number();
      if (!number) {
        return std::unexpected(std::move(number.error()));
      }
      return fmt::format("{} `{}`", number->integral ? "integer" : "floating point",
                         number->text);
    }
    case Kind::String: {
      auto text = reader.string();
      if (!text) {
        return std::unexpected(std::move(text.error()));
      }
      return "string " + text::quoted(*text);
    }
    case Kind::Array:
      return std::string("sequence");
    case Kind::Object:
      return std::string("map");
  }
  return std::string("value");
}

Read<void> invalid_type(Reader& reader, const Next& next, std::string_view expected) {
  auto what = found(reader, next.kind);
  if (!what) {
    return std::unexpected(std::move(what.error()));
  }
  return failure(reader, next.at, fmt::format("invalid type: {}, expected {}", *what, expected));
}

// The next value when it is of the kind, else the type error naming what
// was expected there.
Read<Next> expect(Reader& reader, Kind kind, std::string_view expected) {
  auto value = next(reader);
  if (value && value->kind != kind) {
    return std::unexpected(invalid_type(reader, *value, expected).error());
  }
  return value;
}

// The value of a read, into out.
template <class T, class Out>
Read<void> assign(Read<T> read, Out& out) {
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  out = std::move(*read);
  return {};
}

Read<void> read_text(Reader& reader, std::string& out) {
  if (auto value = expect(reader, Kind::String, "a string"); !value) {
    return std::unexpected(std::move(value.error()));
  }
  return assign(reader.string(), out);
}

Read<void> read_boolean(Reader& reader, bool& out) {
  if (auto value = expect(reader, Kind::Boolean, "a boolean"); !value) {
    return std::unexpected(std::move(value.error()));
  }
  return assign(reader.boolean(), out);
}

// Any number, as its nearest float.
Read<void> read_float(Reader& reader, double& out) {
  auto value = expect(reader, Kind::Number, "f64");
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  auto number = reader.number();
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  const auto nearest = json::nearest_double(number->text);
  if (!nearest) {
    return failure(reader, value->at, "number out of range");
  }
  out = *nearest;
  return {};
}

// Null for none, else the value as read_some reads it.
template <class T>
Read<void> read_optional(Reader& reader, std::optional<T>& out, Read<void> (*read_some)(Reader&, T&)) {
  auto value = next(reader);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (value->kind == Kind::Null) {
    out.reset();
    return reader.null();
  }
  T some{};
  if (auto read = read_some(reader, some); !read) {
    return read;
  }
  out = std::move(some);
  return {};
}

Read<void> read_optional_float(Reader& reader, std::optional<double>& out) {
  return read_optional(reader, out, read_float);
}

// An integer without fraction or exponent within the range of Unsigned,
// which the messages name ("u64", "u32").
template <class Unsigned>
Read<void> read_unsigned(Reader& reader, Unsigned& out, std::string_view name) {
  auto value = expect(reader, Kind::Number, name);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  auto number = reader.number();
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  const std::string_view text = number->text;
  if (!number->integral) {
    return failure(reader, value->at,
                   fmt::format("invalid type: floating point `{}`, expected {}", text, name));
  }
  std::uint64_t parsed = 0;
  bool fits = false;
  if (text.front() == '-') {
    // Only -0 is a negative integer in range.
    fits = text == "-0";
  } else {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    fits = result.ec == std::errc{} && parsed <= std::numeric_limits<Unsigned>::max();
  }
  if (!fits) {
    return failure(reader, value->at,
                   fmt::format("invalid value: integer `{}`, expected {}", text, name));
  }
  out = static_cast<Unsigned>(parsed);
  return {};
}

Read<void> read_u64(Reader& reader, std::uint64_t& out) { return read_unsigned(reader, out, "u64"); }
Read<void> read_u32(Reader& reader, std::uint32_t& out) { return read_unsigned(reader, out, "u32"); }

// After the last element an array must end.
Read<void> end_of_array(Reader& reader) {
  auto more = reader.next_element();
  if (!more) {
    return std::unexpected(std::move(more.error()));
  }
  if (*more) {
    return failure(reader, reader.offset(), "trailing elements in array");
  }
  return {};
}

template <class T>
using Part = Read<void> (*)(Reader&, T&);

// A JSON array of exactly as many values as parts, read in order.
template <class T, std::size_t N>
Read<void> read_tuple(Reader& reader, T& out, const std::array<Part<T>, N>& parts,
                      std::string_view expected) {
  if (auto value = expect(reader, Kind::Array, expected); !value) {
    return std::unexpected(std::move(value.error()));
  }
  if (auto opened = reader.begin_array(); !opened) {
    return opened;
  }
  for (std::size_t k = 0; k < N; ++k) {
    auto more = reader.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return failure(reader, reader.end_offset(),
                     fmt::format("invalid length {}, expected {}", k, expected));
    }
    if (auto read = parts[k](reader, out); !read) {
      return read;
    }
  }
  return end_of_array(reader);
}

template <class T>
Read<void> read_sequence(Reader& reader, std::vector<T>& out, Part<T> element) {
  if (auto value = expect(reader, Kind::Array, "a sequence"); !value) {
    return std::unexpected(std::move(value.error()));
  }
  if (auto opened = reader.begin_array(); !opened) {
    return opened;
  }
  out.clear();
  while (true) {
    auto more = reader.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return {};
    }
    T item{};
    if (auto read = element(reader, item); !read) {
      return read;
    }
    out.push_back(std::move(item));
  }
}

template <class Record>
struct Field {
  std::string_view key;
  bool required;
  Part<Record> read;
};

template <class Record, std::size_t N>
std::string expected_keys(const std::array<Field<Record>, N>& fields) {
  if constexpr (N == 2) {
    return fmt::format("`{}` or `{}`", fields[0].key, fields[1].key);
  } else {
    std::string list = "one of ";
    for (std::size_t k = 0; k < N; ++k) {
      list += fmt::format("{}`{}`", k == 0 ? "" : ", ", fields[k].key);
    }
    return list;
  }
}

// A record as an object of its keys in any order, each at most once, the
// optional ones absent when left out; or as the array of all its values in
// key order.
template <class Record, std::size_t N>
Read<void> read_record(Reader& reader, Record& out, std::string_view name,
                       const std::array<Field<Record>, N>& fields) {
  auto value = next(reader);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (value->kind == Kind::Array) {
    std::array<Part<Record>, N> parts;
    for (std::size_t k = 0; k < N; ++k) {
      parts[k] = fields[k].read;
    }
    return read_tuple(reader, out, parts, fmt::format("struct {} with {} elements", name, N));
  }
  if (value->kind != Kind::Object) {
    return invalid_type(reader, *value, fmt::format("struct {}", name));
  }
  if (auto opened = reader.begin_object(); !opened) {
    return opened;
  }
  std::array<bool, N> seen{};
  while (true) {
    auto key = reader.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    std::size_t k = 0;
    while (k < N && fields[k].key != (*key)->name) {
      ++k;
    }
    if (k == N) {
      return failure(reader, (*key)->offset,
                     fmt::format("unknown field `{}`, expected {}", text::visible((*key)->name),
                                 expected_keys(fields)));
    }
    if (seen[k]) {
      return failure(reader, (*key)->offset, fmt::format("duplicate field `{}`", fields[k].key));
    }
    seen[k] = true;
    if (auto read = fields[k].read(reader, out); !read) {
      return read;
    }
  }
  for (std::size_t k = 0; k < N; ++k) {
    if (!seen[k] && fields[k].required) {
      return failure(reader, reader.end_offset(), fmt::format("missing field `{}`", fields[k].key));
    }
  }
  return {};
}

const std::array<Part<IntervalRecord>, 3> interval_parts{
    +[](Reader& r, IntervalRecord& i) { return read_u64(r, i.index); },
    +[](Reader& r, IntervalRecord& i) { return read_float(r, i.birth); },
    +[](Reader& r, IntervalRecord& i) { return read_optional_float(r, i.death); },
};

const std::array<Part<classes::CocycleTerm>, 3> term_parts{
    +[](Reader& r, classes::CocycleTerm& t) { return read_u64(r, t.u); },
    +[](Reader& r, classes::CocycleTerm& t) { return read_u64(r, t.v); },
    +[](Reader& r, classes::CocycleTerm& t) { return read_u32(r, t.coefficient); },
};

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

Read<void> read_provenance(Reader& reader, ProvenanceRecord& out) {
  return read_record(reader, out, "ProvenanceRecord", provenance_fields);
}

const std::array<Field<BasisRecord>, 6> basis_fields{{
    {"id", true, +[](Reader& r, BasisRecord& b) { return read_text(r, b.id); }},
    {"index", true, +[](Reader& r, BasisRecord& b) { return read_u64(r, b.index); }},
    {"modulus", true, +[](Reader& r, BasisRecord& b) { return read_u32(r, b.modulus); }},
    {"scale", true, +[](Reader& r, BasisRecord& b) { return read_float(r, b.scale); }},
    {"terms", true,
     +[](Reader& r, BasisRecord& b) {
       return read_sequence<classes::CocycleTerm>(
           r, b.terms, +[](Reader& r, classes::CocycleTerm& t) {
             return read_tuple(r, t, term_parts, "a tuple of size 3");
           });
     }},
    {"provenance", false,
     +[](Reader& r, BasisRecord& b) { return read_optional(r, b.provenance, read_provenance); }},
}};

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
  if (read) {
    read = reader.finish();
  }
  if (!read) {
    return std::unexpected(read.error().display());
  }
  return document;
}

}  // namespace kyven::cli::class_record
