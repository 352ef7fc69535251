#pragma once

#include <bit>
#include <cstdint>

// A simplex travels as its diameter beside its index in the combinatorial
// number system; the dimension always travels separately.
namespace kyven::simplex {

using u128 = unsigned __int128;

struct Simplex {
  double diameter;
  std::uint64_t index;

  friend bool operator==(const Simplex&, const Simplex&) = default;
};

// A diameter with a packed value: index << b | coefficient (b = 0 over Z/2).
struct Entry {
  double diameter;
  std::uint64_t packed;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The element of working columns: complement of the diameter's bits above
// the packed value. As a max-heap the top is the smallest diameter and, among
// equal diameters, the largest packed value. Diameters are never negative.
using HeapEntry = u128;

inline HeapEntry heap_entry(double diameter, std::uint64_t packed) {
  return (static_cast<u128>(~std::bit_cast<std::uint64_t>(diameter)) << 64) | packed;
}
inline double heap_diameter(HeapEntry entry) {
  return std::bit_cast<double>(~static_cast<std::uint64_t>(entry >> 64));
}
inline std::uint64_t heap_packed(HeapEntry entry) { return static_cast<std::uint64_t>(entry); }

// Column order: diameter descending, then index ascending. For non-negative
// diameters this is the ascending order of the key below.
inline u128 column_key(const Simplex& simplex) { return heap_entry(simplex.diameter, simplex.index); }

struct ColumnOrder {
  bool operator()(const Simplex& a, const Simplex& b) const { return column_key(a) < column_key(b); }
};

}  // namespace kyven::simplex
