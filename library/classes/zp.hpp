#pragma once

#include <cstdint>

// Arithmetic in Z/p for the class computations, p a supported prime (below
// 2^15, so every product fits 64 bits).
namespace kyven::classes::zp {

// base^exponent mod p by square-and-multiply.
inline std::uint64_t power(std::uint64_t base, std::uint64_t exponent, std::uint64_t p) {
  std::uint64_t result = 1 % p;
  base %= p;
  while (exponent != 0) {
    if ((exponent & 1) != 0) {
      result = result * base % p;
    }
    base = base * base % p;
    exponent >>= 1;
  }
  return result;
}

// The inverse of a nonzero c as c^(p - 2); 1 over Z/2.
inline std::uint64_t inverse(std::uint64_t c, std::uint64_t p) {
  return p == 2 ? 1 : power(c, p - 2, p);
}

}  // namespace kyven::classes::zp
