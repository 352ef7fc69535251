#pragma once

// Exact planar sensor coverage.
//   coverage/model.hpp     the limits, the radii and the fence of a network,
//                          the outcome of one check, coverage states and
//                          instances (with their kinetic sampling),
//                          candidate activations and plan evaluations
//   coverage/algebra.hpp   the planar coverage check, step by step: whether
//                          the fence bounds a 2-chain of active triangles
//                          over Z/p, with that chain as its witness
//   coverage/evaluate.hpp  validation of actions and affine sources, plan
//                          evaluation under every failure set, the monotone
//                          oracle and the union-find lookup
//   coverage/frontier/     independent components, their frontiers and
//                          their composition (coverage/frontier/frontier.hpp)
//   coverage/synthesis/    fault-tolerant coverage synthesis: the checked
//                          result, its build, verification and byte form
//                          (coverage/synthesis/synthesis.hpp)
//   coverage/geometry/     coverage bound to sensor positions: the exact
//                          planar checks and "KYVENGEO"
//                          (coverage/geometry/geometry.hpp)
// Every refusal is InvalidInput.

#include "coverage/algebra.hpp"
#include "coverage/evaluate.hpp"
#include "coverage/model.hpp"
