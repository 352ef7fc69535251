#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What every artifact family shares on the wire (bytes/bytes.hpp lists the
// module's headers). Here: the envelope that opens an artifact, the 32-byte
// SHA-256 values that identify and bind it, their hexadecimal form, and the
// term of a sparse column.
namespace kyven::bytes {

// The eight bytes that open an artifact.
using Magic = std::array<std::uint8_t, 8>;

// "KYVENCOL" as it stands; a seven-letter text such as "KYVENCC" gets one
// zero byte after it. Anything else does not compile.
consteval Magic magic(std::string_view text) {
  if (text.size() != 7 && text.size() != 8) {
    throw "an artifact magic has seven or eight letters";
  }
  Magic bytes{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(text[i]);
  }
  return bytes;
}

// The only scalar codec there is: 64-bit IEEE-754 floats and 32-bit
// coefficients.
inline constexpr std::uint8_t scalar_codec = 1;

// How one family opens its artifacts: the magic, the wire version and, in
// every family but a few, the scalar codec byte.
struct Envelope {
  Magic magic;
  std::uint16_t version;
  bool has_scalar_codec = true;
};

// A SHA-256 value: an identity, a graph binding or the digest that ends an
// artifact. Ordered by its bytes read as unsigned, first byte first.
struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  friend auto operator<=>(const Digest&, const Digest&) = default;
};

// The 64 lowercase hexadecimal digits, first byte first.
std::string to_hex(const Digest& digest);

// The letters a reader accepts in a hexadecimal digest: only the lowercase
// ones to_hex writes, or either case (for identifiers pasted by people).
enum class HexCase { Lower, Either };

// Exactly 64 hexadecimal digits, first byte first, in the letters the rule
// allows; nothing otherwise. By default only the form to_hex gives.
std::optional<Digest> parse_hex(std::string_view text, HexCase letters = HexCase::Lower);

// One term of a sparse column over Z/p, ordered by index, then coefficient.
// Packed to 12 bytes on a 4-byte alignment: columns of these are the bulk of
// every stored reduction, and the padding of the natural layout would add a
// third to them. Read and write the fields by value: half the terms of a
// column have their index on an address no 64-bit reference may hold, so
// nothing that binds a reference (std::min, std::max, std::pair, std::tie,
// a map's operator[], emplace_back, fmt's arguments, a structured binding
// used as any of these) may be handed a field itself; fields_of gives both
// as plain values.
struct [[gnu::packed, gnu::aligned(4)]] SparseTerm {
  std::uint64_t index = 0;
  std::uint32_t coefficient = 0;

  friend auto operator<=>(const SparseTerm&, const SparseTerm&) = default;
};
static_assert(sizeof(SparseTerm) == 12 && alignof(SparseTerm) == 4);

// A term's fields as plain, naturally aligned values:
//   const auto [index, coefficient] = fields_of(term);
struct TermFields {
  std::uint64_t index = 0;
  std::uint32_t coefficient = 0;
};

constexpr TermFields fields_of(const SparseTerm& term) { return {term.index, term.coefficient}; }

}  // namespace kyven::bytes
