#pragma once

#include "common/python.hpp"

// The cheapest candidate edges that remove a chosen cohomology class in every
// scenario graph at one scale, certified as "KYVENCI".
namespace kyven::bindings::synthesis {

extern PyMethodDef intervene_fixed_cohomology;

// The cheapest candidate edges that keep the surviving cohomology rank of
// every state within a bound, the states given as graphs or as an affine
// schedule's critical graphs, certified as "DUVEVUZU".
extern PyMethodDef synthesize_fixed_cohomology;
extern PyMethodDef synthesize_affine_cohomology;

}  // namespace kyven::bindings::synthesis
