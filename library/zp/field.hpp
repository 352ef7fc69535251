#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The prime fields Z/p the library computes over, and their arithmetic on
// coefficients held as residues 0..p-1. Every supported p is below 2^15, so
// every product of two residues, and a sum of 2^30 of them, fits 64 bits.
namespace kyven::zp {

// Every coefficient field of the library is Z/p for p = 2 or an odd prime
// below this bound.
inline constexpr std::uint32_t modulus_bound = 32768;

// The one modulus rule, by trial division; each caller words its own refusal.
bool is_supported_modulus(std::uint64_t p);

// base^exponent mod p by square-and-multiply; 1 for exponent 0 (p > 1).
std::uint64_t power(std::uint64_t base, std::uint64_t exponent, std::uint64_t p);

// The inverse of a unit c of Z/p as c^(p-2); 1 over Z/2. For a single value:
// a caller that divides many times holds a Field.
std::uint64_t inverse(std::uint64_t c, std::uint64_t p);

// Z/p for a supported p (validated by the caller) with the inverse of every
// unit, tabled once when the field is made.
class Field {
 public:
  explicit Field(std::uint32_t p);

  std::uint32_t modulus() const { return p_; }
  // The inverse of c in 1..p-1.
  std::uint32_t inverse(std::uint32_t c) const { return inverses_[c]; }
  // The table: entry c is the inverse of c, entry 0 is 0.
  std::span<const std::uint32_t> inverses() const { return inverses_; }
  // The factor g with w + g·c = 0: the one that removes a working pivot of
  // coefficient w by a column whose pivot has the unit c.
  std::uint32_t elimination_factor(std::uint32_t w, std::uint32_t c) const {
    const std::uint64_t product = std::uint64_t{w} * inverse(c) % p_;
    return static_cast<std::uint32_t>((p_ - product) % p_);
  }

 private:
  std::uint32_t p_;
  std::vector<std::uint32_t> inverses_;
};

}  // namespace kyven::zp
