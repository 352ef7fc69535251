#pragma once

#include <cstdint>
#include <utility>

#include "core/guarded_map.hpp"

namespace kyven::engine {

// Mixes the bits of a simplex index, for hashing (the finaliser of
// MurmurHash3).
inline std::uint64_t mix_index(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Simplex indices to values.
template <class Value>
using IndexMap = core::GuardedMap<std::uint64_t, Value>;

// Edges (u, v), u < v, to values.
template <class Value>
using EdgeMap = core::GuardedMap<std::pair<std::uint64_t, std::uint64_t>, Value>;

}  // namespace kyven::engine
