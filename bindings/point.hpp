#pragma once

#include "common/python.hpp"

// PointAtlas: the compiled persistence atlas of a Euclidean point cloud kept
// between calls, evaluated at moved points inside its displacement radius,
// updated (reused or compiled again) and differentiated by point coordinate;
// compile_points_atlas makes its objects.
namespace kyven::bindings::point {

extern PyMethodDef compile_points_atlas;

// The PointAtlas type object, made on the first call; borrowed, or null with
// the exception set.
PyObject* point_atlas_type();

}  // namespace kyven::bindings::point
