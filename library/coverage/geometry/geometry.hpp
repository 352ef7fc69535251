#pragma once

// Coverage bound to planar geometry.
//   coverage/geometry/model.hpp           points, limits, the exact
//                                         predicates and the check that
//                                         positions make an instance's
//                                         graphs inside a simple fence
//   coverage/geometry/artifact/model.hpp  "KYVENGEO": a synthesis result
//                                         bound to its geometry (written
//                                         only; there is no reader here)

#include "coverage/geometry/artifact/model.hpp"
#include "coverage/geometry/model.hpp"
