#pragma once

#include "common/python.hpp"

// Certified persistence of complexes the caller spells out.
namespace kyven::bindings::topology {

extern PyMethodDef compile_explicit_persistence;

}  // namespace kyven::bindings::topology
