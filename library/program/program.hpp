#pragma once

// Compositional programs: a sparse graph's exact H0 and H1 persistence kept
// as atoms, the pieces its thresholded graph falls into at articulation
// vertices and at zero-weight separators, each cyclic atom compiled into an
// atlas artifact with a certified region, their class spaces composed into
// the program's and the whole checked against one monolithic computation.
//   program/model.hpp        the program, its atoms and their states, the
//                            summary, compile and the rebuild from verified
//                            parts (compile.cpp), the events and reasons
//   program/composition.hpp  atoms from blocks, their local graphs, the
//                            composed and merged class spaces, an atom's
//                            spaces at new weights, the shared separators
//   program/topology.hpp     whether a program holds for new weights, the H0
//                            forest and its bars, the terminal level, the
//                            order of critical pairs
//   program/continuation.hpp how the class spaces of one version continue
//                            into those of the next, by basis classes of
//                            equal terms
//   program/update/          moving a program to new weights (`update`, the
//                            touched atom in `atom`, the gated copies in
//                            `copies`), the diagram read inside the regions
//                            (evaluate.cpp), batches and forks (branch.cpp)
//   program/wire/            the program artifact "KYVENPRG": model, structure,
//                            capture and compile, encode, decode, the graph
//                            digest and verify against a graph
//   program/trace/           the program trace "KYVENDLT": build, encode,
//                            decode and the independent replay (replay.cpp)
//   program/proof/           the write-only proof record "KYVENPF" of a
//                            program through a run of graphs
// Refusals are InvalidInput of the library error (the artifact families
// have their own errors: "program artifact: ", "program trace: ", "unified
// proof: "); an interrupted call ends with core::cancel::interrupted(); the
// readers take their own limits records, the rest only the certificate
// limits it passes on.

#include "program/composition.hpp"
#include "program/continuation.hpp"
#include "program/model.hpp"
#include "program/topology.hpp"
#include "program/update/atom.hpp"
#include "program/update/copies.hpp"
#include "program/update/update.hpp"
#include "program/proof/model.hpp"
#include "program/trace/model.hpp"
#include "program/wire/model.hpp"
#include "program/wire/verification.hpp"
