/*
 * Checks a request's parameters: an optional threshold and a modulus that has to be a prime below
 * a fixed bound. Both compute calls run this check before anything else, so a bad parameter is the
 * first error reported.
 */
#include "solver.hpp"

#include "scalar/float_text.hpp"

namespace kyven::solver {

using scalar::float_text::Shown;

namespace {

bool is_supported_modulus(std::uint64_t p) {
  if (p == 2) {
    return true;
  }
  if (p < 3 || p % 2 == 0) {
    return false;
  }
  // Trial division by odd numbers up to the square root. For 9, d = 3 divides and it is refused;
  // for 7, 3 * 3 is already larger, so the loop does not run.
  for (std::uint64_t d = 3; d * d <= p; d += 2) {
    if (p % d == 0) {
      return false;
    }
  }
  return p < modulus_bound;
}

}  // namespace

Result<std::uint64_t> validate_params(const RipsParameters& parameters) {
  // The negated comparison also refuses NaN, which would slip through a plain "< 0.0".
  if (parameters.threshold && !(*parameters.threshold >= 0.0)) {
    return fail(
        Error::invalid_input("threshold must be non-negative, got {}", Shown{*parameters.threshold}));
  }
  if (!is_supported_modulus(parameters.modulus)) {
    return fail(Error::invalid_input("modulus must be a prime below {}, got {}", modulus_bound,
                                     parameters.modulus));
  }
  return parameters.modulus;
}

}  // namespace kyven::solver

namespace kyven::solver {

// Placeholders until the engine lands.
Result<Diagram> compute(const distances::DistanceMatrix&, const RipsParameters& parameters) {
  if (auto modulus = validate_params(parameters); !modulus) {
    return fail(modulus.error());
  }
  return fail(Error::invalid_input("engine is not built yet"));
}

Result<Diagram> compute_in(const distances::SparseDistanceMatrix&, const RipsParameters& parameters,
                           std::optional<scalar::pool::WorkerPool>) {
  if (auto modulus = validate_params(parameters); !modulus) {
    return fail(modulus.error());
  }
  return fail(Error::invalid_input("engine is not built yet"));
}

}  // namespace kyven::solver
