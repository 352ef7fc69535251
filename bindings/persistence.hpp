#pragma once

#include "common/python.hpp"

// The Vietoris-Rips functions: barcodes of point clouds, condensed `pdist`
// vectors and weighted graphs.
namespace kyven::bindings::persistence {

extern PyMethodDef rips_points;
extern PyMethodDef rips_condensed;
extern PyMethodDef rips_sparse;

}  // namespace kyven::bindings::persistence
