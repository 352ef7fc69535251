/*
 * Turns the values a Reader pulls into C++ types and words the refusals. A typed read first asks
 * expect for the kind of the next value, which leaves the cursor on its first byte, and then makes
 * the Reader call for that kind. Numbers stay text until the target type is known, so range checks
 * happen here. The only state is the Reader's cursor, and the value's offset is kept beforehand
 * for errors found after the cursor has moved on.
 */
#include "json/typed.hpp"

#include <limits>
#include <utility>

#include "text/number.hpp"

namespace kyven::json::typed {

std::unexpected<Error> failure(const Reader& reader, std::size_t offset, std::string message) {
  return std::unexpected(reader.error_at(offset, std::move(message)));
}

Read<Next> next(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  return Next{*kind, reader.offset()};
}

// Scalars are really read, so a malformed one gives its own syntax error and not a type error:
// "tru" where a string was expected fails with "expected value". Arrays and objects are named
// without being opened.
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

// Never succeeds: it returns either the syntax error from found or the type error. The position
// comes from next.at because found may have moved the cursor past the value.
Read<void> invalid_type(Reader& reader, const Next& next, std::string_view expected) {
  auto what = found(reader, next.kind);
  if (!what) {
    return std::unexpected(std::move(what.error()));
  }
  return failure(reader, next.at, fmt::format("invalid type: {}, expected {}", *what, expected));
}

Read<Next> expect(Reader& reader, Kind kind, std::string_view expected) {
  auto value = next(reader);
  // Taking error() without a test is sound because invalid_type has no successful return. A
  // failure of next itself skips this branch and is returned below.
  if (value && value->kind != kind) {
    return std::unexpected(invalid_type(reader, *value, expected).error());
  }
  return value;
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

// Integers are accepted too, so 5 reads as 5.0. out is left untouched on failure.
Read<void> read_float(Reader& reader, double& out) {
  auto value = expect(reader, Kind::Number, "f64");
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  auto number = reader.number();
  if (!number) {
    return std::unexpected(std::move(number.error()));
  }
  const auto nearest = nearest_double(number->text);
  if (!nearest) {
    return failure(reader, value->at, "number out of range");
  }
  out = *nearest;
  return {};
}

Read<void> read_optional_float(Reader& reader, std::optional<double>& out) {
  return read_optional(reader, out, read_float);
}

namespace {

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
  // Goes by spelling, not by value: 1.0 and 1e3 are whole numbers and still refused.
  if (!number->integral) {
    return failure(reader, value->at,
                   fmt::format("invalid type: floating point `{}`, expected {}", text, name));
  }
  std::uint64_t parsed = 0;
  bool fits = false;
  // front() has a byte to read, since number() accepts no text without a digit. For "-0" parsed
  // keeps its initial 0.
  if (text.front() == '-') {
    // Only -0 is a negative integer in range.
    fits = text == "-0";
  } else {
    // A failed parse gives 0 here, but fits is then false and the 0 is not stored. For u32,
    // 4294967296 parses and is refused by the comparison with the maximum, 4294967295.
    const auto result = text::number::parse_u64(text);
    parsed = result.value_or(0);
    fits = result && parsed <= std::numeric_limits<Unsigned>::max();
  }
  if (!fits) {
    return failure(reader, value->at,
                   fmt::format("invalid value: integer `{}`, expected {}", text, name));
  }
  // The cast loses nothing, as the value has been checked against the range of Unsigned.
  out = static_cast<Unsigned>(parsed);
  return {};
}

}  // namespace

Read<void> read_u64(Reader& reader, std::uint64_t& out) { return read_unsigned(reader, out, "u64"); }
Read<void> read_u32(Reader& reader, std::uint32_t& out) { return read_unsigned(reader, out, "u32"); }

Read<void> end_of_array(Reader& reader) {
  auto more = reader.next_element();
  if (!more) {
    return std::unexpected(std::move(more.error()));
  }
  if (*more) {
    // next_element has consumed the comma by now, so the offset is that of the first extra
    // element: for "[1,2,3]" read as two values it is 5, where the 3 stands.
    return failure(reader, reader.offset(), "trailing elements in array");
  }
  return {};
}

}  // namespace kyven::json::typed
