#pragma once

#include "common/python.hpp"

// Graphs whose edge weights move affinely in time: their certified events,
// and the cohomology zigzag across them at a fixed scale with its "KYVENZZ"
// artifact.
namespace kyven::bindings::kinetic {

extern PyMethodDef affine_events;
extern PyMethodDef kinetic_zigzag;

}  // namespace kyven::bindings::kinetic
