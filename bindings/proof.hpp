#pragma once

#include "common/python.hpp"

// The certificates a caller keeps as proof of a graph's structure: relative
// interface certificates ("KYVENRI") of a graph cut at protected vertices.
namespace kyven::bindings::proof {

extern PyMethodDef compile_relative_interface;

}  // namespace kyven::bindings::proof
