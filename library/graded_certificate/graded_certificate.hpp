#pragma once

// Certificates of a graph's clique complex in every dimension up to 8,
// cross-checked against the engine:
//   graded_certificate/model.hpp       the model (GradedComplex,
//                                      GradedReductionCertificate) with build
//                                      and repair
//   graded_certificate/complex.hpp     the filtration order and dimension
//                                      limits
//   graded_certificate/reduction.hpp   the reduction of every dimension and
//                                      its check
//   graded_certificate/validation.hpp  the run a certificate may be made for
//   graded_certificate/repair.hpp      the mode a repair reports
// The error and limits are the reduction certificate's (certificate/error.hpp,
// certificate/limits.hpp); there is no wire format.

#include "graded_certificate/complex.hpp"
#include "graded_certificate/model.hpp"
#include "graded_certificate/reduction.hpp"
