#pragma once

#include "common/python.hpp"

// The collapse portfolio of a weighted graph: three schedules run, verified,
// scored and compared in one "KYVENPOR" artifact.
namespace kyven::bindings::portfolio {

extern PyMethodDef compile_collapse_portfolio;

}  // namespace kyven::bindings::portfolio
