#include "engine/field.hpp"

#include <bit>

namespace kyven::engine::field {

Fp Fp::create(std::uint64_t p) {
  Fp field;
  field.modulus = p;
  field.inverses.assign(p, 0);
  if (p > 1) {
    field.inverses[1] = 1;
  }
  for (std::uint64_t a = 2; a < p; ++a) {
    field.inverses[a] = p - (p / a) * field.inverses[p % a] % p;
  }
  field.bits = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::bit_width(p - 1)));
  return field;
}

}  // namespace kyven::engine::field
