#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "text/quote.hpp"

// Typed reading of JSON documents (json/json.hpp lists the module's
// headers): the values of records, tuples, sequences, optional values and
// numbers pulled from a Reader, each refused where it stands with the message
// a schema-driven reader gives ("invalid type: integer `5`, expected a
// string", "missing field `id`", "unknown field `x`, expected `a` or `b`",
// "duplicate field `id`", "invalid length 1, expected a tuple of size 3",
// "trailing elements in array"). A document's own reader is its field tables
// over these.
namespace kyven::json::typed {

// The failure at an offset of the text.
std::unexpected<Error> failure(const Reader& reader, std::size_t offset, std::string message);

// The next value's kind and where it begins.
struct Next {
  Kind kind;
  std::size_t at;
};

// The next value's kind, the reader standing at its first byte.
Read<Next> next(Reader& reader);

// What stands where another kind of value was expected, read past when it
// is a scalar: null, boolean `true`, integer `5`, floating point `0.5`,
// string "text", sequence or map.
Read<std::string> found(Reader& reader, Kind kind);

// "invalid type: {what stands there}, expected {expected}" at the value.
Read<void> invalid_type(Reader& reader, const Next& next, std::string_view expected);

// The next value when it is of the kind, else the type error naming what
// was expected there.
Read<Next> expect(Reader& reader, Kind kind, std::string_view expected);

// The value of a read, into out.
template <class T, class Out>
Read<void> assign(Read<T> read, Out& out) {
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  out = std::move(*read);
  return {};
}

// A string.
Read<void> read_text(Reader& reader, std::string& out);

// A boolean.
Read<void> read_boolean(Reader& reader, bool& out);

// Any number, as its nearest float.
Read<void> read_float(Reader& reader, double& out);

// Null for none, else the value as read_some reads it.
template <class T>
Read<void> read_optional(Reader& reader, std::optional<T>& out,
                         Read<void> (*read_some)(Reader&, T&)) {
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

// Null for none, else any number as its nearest float.
Read<void> read_optional_float(Reader& reader, std::optional<double>& out);

// An integer without fraction or exponent within the range of u64, u32.
Read<void> read_u64(Reader& reader, std::uint64_t& out);
Read<void> read_u32(Reader& reader, std::uint32_t& out);

// After the last element an array must end.
Read<void> end_of_array(Reader& reader);

// Reads one value into (a member of) T.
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

// A JSON array of any length, each element read by element.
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

// One key of a record: its name, whether it must be there, and its read.
template <class Record>
struct Field {
  std::string_view key;
  bool required;
  Part<Record> read;
};

// "`a` or `b`" for two keys, else "one of `a`, `b`, `c`".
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

}  // namespace kyven::json::typed
