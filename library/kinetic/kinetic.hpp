#pragma once

// Kinetic filtrations: graphs whose edge weights move affinely in time.
//   kinetic/model.hpp       the filtration, its exact event schedule (order
//                           swaps and threshold crossings at exact rational
//                           times with certified float brackets), active and
//                           critical graphs, and the cohomology across every
//                           event with its zigzag
//   kinetic/arithmetic.hpp  exact values of floats and the float bracket of
//                           an exact time
//   kinetic/zigzag.hpp      the nodes and arrows of a cohomology zigzag
//   kinetic/artifact/       the "KYVENZZ" record of a cohomology zigzag
//                           (written only)
// Every refusal is InvalidInput.

#include "kinetic/artifact/model.hpp"
#include "kinetic/model.hpp"
