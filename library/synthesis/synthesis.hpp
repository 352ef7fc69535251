#pragma once

// Cohomology-rank synthesis: the cheapest edge insertions that keep the
// surviving rank of a target subspace within its bound in every state.
//   synthesis/instance.hpp  states, actions, the instance (given
//                                graphs or an affine schedule's critical
//                                graphs), the limits and the problem checks
//   synthesis/oracle.hpp         the topology oracle with its cache of ranks
//                                by state and applicable actions
//   synthesis/proof.hpp          the proof trees in this family's words and
//                                limits
//   synthesis/artifact/          the write-only "DUVEVUZU" artifact: built,
//                                verified and encoded
// Every refusal is InvalidInput; an interrupted call ends with
// core::cancel::interrupted().

#include "synthesis/artifact/model.hpp"
#include "synthesis/oracle.hpp"
#include "synthesis/proof.hpp"
#include "synthesis/instance.hpp"
