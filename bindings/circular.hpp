#pragma once

#include "common/python.hpp"

// Circular coordinates of an H1 class, given as raw cocycle terms or as a
// persistent class, on a point cloud, a condensed `pdist` vector or a
// weighted graph, optionally carried to a second graph, with their
// "KYVENCC" artifact.
namespace kyven::bindings::circular {

extern PyMethodDef circular_points;
extern PyMethodDef circular_condensed;
extern PyMethodDef circular_sparse;
extern PyMethodDef circular_points_class;
extern PyMethodDef circular_condensed_class;
extern PyMethodDef circular_sparse_class;

}  // namespace kyven::bindings::circular
