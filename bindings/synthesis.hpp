#pragma once

#include "common/python.hpp"

// The cheapest candidate edges that remove a chosen cohomology class in every
// scenario graph at one scale, certified as "KYVENCI".
namespace kyven::bindings::synthesis {

extern PyMethodDef intervene_fixed_cohomology;

}  // namespace kyven::bindings::synthesis
