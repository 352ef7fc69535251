#pragma once

// Sparse persistence indexes: a graph's persistence as an immutable, shared
// tree of certified separator interfaces, versioned by the root's digest.
//   index/model.hpp              the index, its options, nodes and states, the
//                                transition records; compile
//                                (compile/compile.cpp)
//   index/compile/decompose.hpp  the separator search and the scope tree
//   index/compile/interface.hpp  interface nodes: protected vertices, local
//                                graphs, composition modes, states by policy
//   index/summary.hpp            node digests, summaries, listings, counts,
//                                correspondences and diagram deltas
//   index/transition/update.hpp  moving an index to a new graph, edits, diff
//                                and branches
//   index/stream/stream.hpp      a stream of versions with their proofs
//   index/proof/proof.hpp        the "KYVENIP" and "KYVENDP" proof records
// Refusals are InvalidInput of the library error (certificate refusals behind
// "reduction certificate: {}", proof refusals behind "index proof: {}"); an
// interrupted call ends with core::cancel::interrupted().

#include "index/compile/decompose.hpp"
#include "index/compile/interface.hpp"
#include "index/model.hpp"
#include "index/proof/proof.hpp"
#include "index/stream/stream.hpp"
#include "index/summary.hpp"
#include "index/transition/update.hpp"
