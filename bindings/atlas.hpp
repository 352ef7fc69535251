#pragma once

#include "common/python.hpp"

// SparseAtlas: the compiled persistence atlas of a weighted graph kept
// between calls, evaluated at new weights inside its region, asked for the
// events that end the region, updated (reused or compiled again) and
// exported as "KYVENATL" bytes; compile_sparse_atlas and load_sparse_atlas
// (stored bytes checked against a graph) make its objects.
namespace kyven::bindings::atlas {

extern PyMethodDef compile_sparse_atlas;
extern PyMethodDef load_sparse_atlas;

// The SparseAtlas type object, made on the first call; borrowed, or null with
// the exception set.
PyObject* sparse_atlas_type();

}  // namespace kyven::bindings::atlas
