#pragma once

#include <array>
#include <bit>
#include <iterator>
#include <cstdint>
#include <optional>
#include <span>

#include "bytes/model.hpp"

namespace kyven::bytes {

// The field operations of the wire formats, written once for every sink of
// bytes (the byte writer and the digest builder): integers big-endian, a
// float as its IEEE-754 bit pattern, an optional value as a tag byte 0 or 1
// with the value only when present, a sparse column as its term count and
// then (index, coefficient) pairs. Sink supplies raw(span of bytes).
template <class Sink>
class Fields {
 public:
  Sink& u8(std::uint8_t value) { return put<1>(value); }
  Sink& u16(std::uint16_t value) { return put<2>(value); }
  Sink& u32(std::uint32_t value) { return put<4>(value); }
  Sink& u64(std::uint64_t value) { return put<8>(value); }
  // Two's complement.
  Sink& i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }
  // The bit pattern unchanged, so -0.0 and every NaN payload survive.
  Sink& f64(double value) { return u64(std::bit_cast<std::uint64_t>(value)); }

  Sink& optional_f64(std::optional<double> value) {
    return value ? u8(1).f64(*value) : u8(0);
  }
  Sink& optional_u64(std::optional<std::uint64_t> value) {
    return value ? u8(1).u64(*value) : u8(0);
  }

  // Any sized range whose elements unpack as (index, coefficient): a list of
  // SparseTerm (read by value, model.hpp), an ordered map from index to
  // coefficient.
  template <class Terms>
  Sink& sparse_column(const Terms& terms) {
    u64(static_cast<std::uint64_t>(std::size(terms)));
    for (const auto& term : terms) {
      const auto [index, coefficient] = plain(term);
      u64(index).u32(coefficient);
    }
    return sink();
  }

  Sink& digest(const Digest& value) { return sink().raw(value.bytes); }

  // Magic, version and, where the family has it, the scalar codec.
  Sink& envelope(const Envelope& envelope) {
    sink().raw(envelope.magic).u16(envelope.version);
    return envelope.has_scalar_codec ? u8(scalar_codec) : sink();
  }

 private:
  Sink& sink() { return static_cast<Sink&>(*this); }

  static TermFields plain(const SparseTerm& term) { return fields_of(term); }
  template <class Pair>
  static const Pair& plain(const Pair& pair) {
    return pair;
  }

  template <std::size_t width>
  Sink& put(std::uint64_t value) {
    std::array<std::uint8_t, width> out;
    for (std::size_t i = 0; i < width; ++i) {
      out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
    return sink().raw(out);
  }
};

}  // namespace kyven::bytes
