#pragma once

#include "common/python.hpp"

// SparseIndex: a graph's persistence over a versioned tree of separator
// interfaces kept between calls, read (diagram, classes on demand, summary,
// interfaces, snapshot proof, version), moved to new graphs or edited
// weights with a proof of each step (one version, a batch, alternatives as
// new objects) and compared with another version; compile_sparse_index
// makes its objects.
namespace kyven::bindings::index {

extern PyMethodDef compile_sparse_index;

// The SparseIndex type object, made on the first call; borrowed, or null
// with the exception set.
PyObject* sparse_index_type();

}  // namespace kyven::bindings::index
