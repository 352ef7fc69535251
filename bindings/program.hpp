#pragma once

#include "common/python.hpp"

// SparseProgram: the compositional program of a weighted graph kept between
// calls with its "KYVENPRG" artifact, evaluated inside its regions, moved to
// new weights (one version, an ordered batch, or independent alternatives as
// new objects) and exported as artifact and proof bytes;
// compile_sparse_program and load_sparse_program make its objects, and
// compile_sparse_program_trace records a run of versions as "KYVENDLT" bytes.
namespace kyven::bindings::program {

extern PyMethodDef compile_sparse_program;
extern PyMethodDef load_sparse_program;
extern PyMethodDef compile_sparse_program_trace;

// The SparseProgram type object, made on the first call; borrowed, or null
// with the exception set.
PyObject* sparse_program_type();

}  // namespace kyven::bindings::program
