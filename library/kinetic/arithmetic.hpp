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

// The nearest float to t, ties to the even bit pattern; "{what} does not fit
// f64" when t is beyond the floats.
Result<double> nearest_double(const Exact& t, std::string_view what);

// The nearest float to time and the largest float not above it and the
// smallest not below it, with the kinds at that time.
Result<KineticEvent> public_event(const Exact& time, std::vector<KineticEventKind> kinds);

}  // namespace kyven::kinetic::arithmetic
