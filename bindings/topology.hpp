#pragma once

#include "common/python.hpp"

// Fixed-scale cohomology of a weighted graph, the relation between the spaces
// of two versions of a graph on one vertex set, and certified persistence of
// complexes the caller spells out.
namespace kyven::bindings::topology {

extern PyMethodDef compile_explicit_persistence;
extern PyMethodDef fixed_cohomology;
extern PyMethodDef relate_fixed_cohomology;

}  // namespace kyven::bindings::topology
