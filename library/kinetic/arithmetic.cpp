#include "kinetic/arithmetic.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kyven::kinetic::arithmetic {

Exact exact_value(double x) {
  if (!std::isfinite(x)) {
    throw std::logic_error("validated finite f64 has an exact rational form");
  }
  // mpq_set_d is exact: a finite float is m × 2^e.
  return Exact(x);
}

Result<double> nearest_double(const Exact& t, std::string_view what) {
  // mpq_get_d truncates towards zero: the float at or just inside t.
  const double inner = t.get_d();
  const int sign = sgn(t);
  if (!std::isfinite(inner)) {
    return fail(Error::invalid_input("{} does not fit f64", what));
  }
  const Exact inner_exact(inner);
  if (inner_exact == t) {
    return inner;
  }
  const double infinity = std::numeric_limits<double>::infinity();
  const double outer = std::nextafter(inner, sign > 0 ? infinity : -infinity);
  // Twice t against the sum of its neighbours: which one is nearer, exactly.
  // Beyond the largest float the outer neighbour is 2^1024 in magnitude.
  Exact outer_exact;
  if (std::isfinite(outer)) {
    outer_exact = Exact(outer);
  } else {
    mpq_set_ui(outer_exact.get_mpq_t(), 1, 1);
    mpq_mul_2exp(outer_exact.get_mpq_t(), outer_exact.get_mpq_t(), 1024);
    if (sign < 0) {
      outer_exact = -outer_exact;
    }
  }
  const int side = cmp(Exact(2 * t), Exact(inner_exact + outer_exact)) * sign;
  const bool inner_even = (std::bit_cast<std::uint64_t>(inner) & 1) == 0;
  const bool take_outer = side > 0 || (side == 0 && !inner_even);
  if (!take_outer) {
    return inner;
  }
  if (!std::isfinite(outer)) {
    return fail(Error::invalid_input("{} does not fit f64", what));
  }
  return outer;
}

Result<KineticEvent> public_event(const Exact& time, std::vector<KineticEventKind> kinds) {
  auto x = nearest_double(time, "kinetic event");
  if (!x) {
    return fail(x.error());
  }
  const double infinity = std::numeric_limits<double>::infinity();
  double lower = *x;
  while (Exact(lower) > time) {
    lower = std::nextafter(lower, -infinity);
  }
  double upper = *x;
  while (Exact(upper) < time) {
    upper = std::nextafter(upper, infinity);
  }
  return KineticEvent{*x, lower, upper, std::move(kinds)};
}

}  // namespace kyven::kinetic::arithmetic
