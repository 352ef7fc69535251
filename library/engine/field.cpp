#include "engine/field.hpp"

#include <bit>

#include "zp/field.hpp"

namespace kyven::engine::field {

Fp Fp::create(std::uint64_t p) {
  Fp field;
  field.modulus = p;
  // The packed field keeps its own copy in 64-bit words for the hot loop.
  const zp::Field shared(static_cast<std::uint32_t>(p));
  field.inverses.assign(shared.inverses().begin(), shared.inverses().end());
  field.bits = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::bit_width(p - 1)));
  return field;
}

}  // namespace kyven::engine::field
