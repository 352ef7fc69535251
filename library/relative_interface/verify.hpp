#pragma once

#include <vector>

#include "relative_interface/model.hpp"
#include "relative_interface/validation.hpp"

// The two checks RelativeInterfaceCertificate::verify makes beyond the
// shared ones: the log replayed onto the input must give exactly the stored
// core, and the stored bars and digest must be those of the checked content.
namespace kyven::relative_interface::verify {

// The logged cancellations applied in order to the input cells; the result
// compared cell by cell with the core (grades numerically). The limits bound
// the maps the replay works on.
CertificateResult<void> check_cancellation_replay(const RelativeInterfaceCertificate& certificate,
                                                  const validation::ProtectedSet& protected_set,
                                                  const CertificateLimits& limits);

// The recorded bars bit for bit against checked_bars, then the digest.
CertificateResult<void> check_interface_result(const RelativeInterfaceCertificate& certificate,
                                               const std::vector<Bar>& checked_bars);

}  // namespace kyven::relative_interface::verify
