/*
 * Reads optional event fields, each a tag followed by its value when present, and refuses through
 * the reader whatever is not in canonical form.
 */
#include "atlas/trajectory/primitives.hpp"

#include <cmath>

namespace kyven::atlas::trajectory::primitives {

std::optional<EdgeKey> optional_edge(Sections& in) {
  const std::uint8_t tag = in.u8();
  if (tag > 1) {
    in.fail("unknown optional-edge tag {}", tag);
  }
  if (tag == 0) {
    return std::nullopt;
  }
  const std::uint64_t u = in.u64();
  const std::uint64_t v = in.u64();
  if (u >= v) {
    in.fail("event edge is not in canonical endpoint order");
  }
  return EdgeKey{u, v};
}

std::optional<double> optional_scalar(Sections& in) {
  const std::optional<double> value = in.optional_f64();
  // The sign bit is tested because -0.0 < 0 is false: 0.0 passes, -0.0 and -1.5 fail.
  if (value && (!std::isfinite(*value) || std::signbit(*value))) {
    in.fail("event scalar is not a canonical number");
  }
  return value;
}

}  // namespace kyven::atlas::trajectory::primitives
