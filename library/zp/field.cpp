#include "zp/field.hpp"

namespace kyven::zp {

bool is_supported_modulus(std::uint64_t p) {
  if (p == 2) {
    return true;
  }
  if (p < 3 || p % 2 == 0 || p >= modulus_bound) {
    return false;
  }
  for (std::uint64_t d = 3; d * d <= p; d += 2) {
    if (p % d == 0) {
      return false;
    }
  }
  return true;
}

std::uint64_t power(std::uint64_t base, std::uint64_t exponent, std::uint64_t p) {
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

std::uint64_t inverse(std::uint64_t c, std::uint64_t p) {
  return p == 2 ? 1 : power(c, p - 2, p);
}

Field::Field(std::uint32_t p) : p_(p), inverses_(p, 0) {
  if (p > 1) {
    inverses_[1] = 1;
  }
  // p = (p / a)·a + p mod a, so a^-1 = -(p / a)·(p mod a)^-1, with p mod a
  // below a: one pass fills the table.
  for (std::uint32_t a = 2; a < p; ++a) {
    const std::uint64_t product = std::uint64_t{p / a} * inverses_[p % a] % p;
    inverses_[a] = static_cast<std::uint32_t>(p - product);
  }
}

}  // namespace kyven::zp
