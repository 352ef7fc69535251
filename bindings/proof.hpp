#pragma once

#include "common/python.hpp"

// The certificates a caller keeps as proof of a graph's structure: relative
// interface certificates ("KYVENRI") of a graph cut at protected vertices,
// their durable merge in a content-addressed store ("KYVENDM" manifests), and
// the proof record ("KYVENPF") of a program through a run of graphs.
namespace kyven::bindings::proof {

extern PyMethodDef compile_sparse_proof;
extern PyMethodDef compile_relative_interface;
extern PyMethodDef merge_relative_interfaces;

}  // namespace kyven::bindings::proof
