#pragma once

#include "common/python.hpp"

// Fixed-scale cohomology of a weighted graph, and the relation between the
// spaces of two versions of a graph on one vertex set.
namespace kyven::bindings::topology {

extern PyMethodDef fixed_cohomology;
extern PyMethodDef relate_fixed_cohomology;

}  // namespace kyven::bindings::topology
