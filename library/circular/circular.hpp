#pragma once

// Circular coordinates: a nonzero H1 class over Z/p, given as a cocycle on a
// graph at a scale, becomes a certified phase per vertex; a coordinate is
// carried to a second graph on the same labelled vertices.
//   circular/api.hpp       the cocycle of raw rows, the coordinate and its
//                          continuation
//   circular/model.hpp     the options and their defaults, integral lifts,
//                          the coordinate and its continuation
//   circular/workflow.hpp  a circular run as every front end makes it
//   circular/lift.hpp      integral lifts of field cocycles
//   circular/harmonic.hpp  the certified harmonic solve
//   circular/artifact/     the "KYVENCC" artifact: its model and
//                          CircularArtifactError in artifact/model.hpp, the
//                          steps of its builders in artifact/api.hpp, its
//                          encoder in artifact/encode.cpp (it has no decoder)
// Refusals are InvalidInput; the limits are the cohomology's.

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "circular/model.hpp"
#include "circular/workflow.hpp"
