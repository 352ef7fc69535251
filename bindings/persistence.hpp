#pragma once

#include "common/python.hpp"

// The Vietoris-Rips functions: barcodes of point clouds, condensed `pdist`
// vectors and weighted graphs, alone or with the H1 classes that explain
// them.
namespace kyven::bindings::persistence {

extern PyMethodDef rips_points;
extern PyMethodDef rips_condensed;
extern PyMethodDef rips_sparse;
extern PyMethodDef rips_points_classes;
extern PyMethodDef rips_condensed_classes;
extern PyMethodDef rips_sparse_classes;

}  // namespace kyven::bindings::persistence
