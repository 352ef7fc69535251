/*
 * Renders a verifier error as one line, naming the step only when one is set.
 */
#include "collapse/verify/model.hpp"

#include <fmt/format.h>

namespace kyven::collapse::verify::model {

std::string VerifyError::display() const {
  if (step) {
    return fmt::format("certificate step {}: {}", *step, message);
  }
  return fmt::format("certificate: {}", message);
}

}  // namespace kyven::collapse::verify::model
