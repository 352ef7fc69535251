#pragma once

#include "common/python.hpp"

// Bipersistence: the degree-Rips H1 module of a weighted graph kept between
// calls with its exact queries and the "KYVENBP" artifact its claims are
// recorded in (degree_rips_bipersistence makes its objects), and the decoded
// artifact that verifies itself again (load_bipersistence_artifact).
namespace kyven::bindings::bipersistence {

extern PyMethodDef degree_rips_bipersistence;
extern PyMethodDef load_bipersistence_artifact;

// The type objects, made on the first call; borrowed, or null with the
// exception set.
PyObject* bipersistence_type();
PyObject* bipersistence_artifact_type();

}  // namespace kyven::bindings::bipersistence
