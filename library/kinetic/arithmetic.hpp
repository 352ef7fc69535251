#pragma once

#include <string_view>
#include <vector>

#include "kinetic/model.hpp"

// Exact values of floats and the way back: every finite float is a dyadic
// rational, and an exact time is published as its nearest float with the
// floats that bracket it.
namespace kyven::kinetic::arithmetic {

// The exact rational a finite float denotes. Only validated floats come
// here; a non-finite one is a broken invariant (std::logic_error "validated
// finite f64 has an exact rational form"), never an input error.
Exact exact_value(double x);

// How far a float computation of a few operations on values of about
// magnitude may stand from the exact value: each rounding is within 2^-53 of
// its result, or 2^-1075 below the normal range, so 2^-40 of the magnitude
// and 2^-1000 hold them all with room. Filters decide by floats only
// outside this margin and leave the rest to exact arithmetic.
inline double float_filter_margin(double magnitude) { return magnitude * 0x1p-40 + 0x1p-1000; }

// The nearest float to t, ties to the even bit pattern; "{what} does not fit
// f64" when t is beyond the floats.
Result<double> nearest_double(const Exact& t, std::string_view what);

// The nearest float to time and the largest float not above it and the
// smallest not below it, with the kinds at that time.
Result<KineticEvent> public_event(const Exact& time, std::vector<KineticEventKind> kinds);

}  // namespace kyven::kinetic::arithmetic
