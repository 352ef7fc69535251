#pragma once

#include "common/python.hpp"

// The exact relative coverage check of one planar sensor network.
namespace kyven::bindings::coverage {

extern PyMethodDef check_relative_coverage;

}  // namespace kyven::bindings::coverage
