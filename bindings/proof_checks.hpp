#pragma once

#include "common/python.hpp"

// Checks of artifacts written elsewhere, by exact independent replay: the
// program trace ("KYVENDLT") with its step counts by update kind.
namespace kyven::bindings::proof_checks {

extern PyMethodDef verify_program_trace;

}  // namespace kyven::bindings::proof_checks
