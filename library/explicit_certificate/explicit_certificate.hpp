#pragma once

// Certificates of a filtered complex the caller spells out:
//   explicit_certificate/model.hpp       the model with build, verify and
//                                        encode
//   explicit_certificate/validation.hpp  the parameters checked first
//   explicit_certificate/wire.hpp        the "KYVENEXP" bytes and digest
// The error and limits are the reduction certificate's (certificate/error.hpp,
// certificate/limits.hpp); there is no decoder.

#include "explicit_certificate/model.hpp"
