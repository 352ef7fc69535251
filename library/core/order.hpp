#pragma once

#include <bit>
#include <cstdint>

// The total order of 64-bit floats: -NaN < -inf < negatives < -0 < +0 <
// positives < +inf < +NaN. Every canonical sort of the system uses it.
namespace kyven::core::order {

inline std::int64_t total_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline bool total_less(double a, double b) { return total_key(a) < total_key(b); }

// -1, 0 or 1.
inline int total_compare(double a, double b) {
  auto ka = total_key(a);
  auto kb = total_key(b);
  return (ka > kb) - (ka < kb);
}

// Equal bit patterns: 0.0 and -0.0 differ, a NaN equals only its own
// pattern. Checkers compare recorded floats this way.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace kyven::core::order
