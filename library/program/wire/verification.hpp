#pragma once

#include <optional>

#include "bytes/model.hpp"
#include "distances/sparse.hpp"

// What binds a program artifact to its input graph, and (in
// verification.cpp) ProgramArtifact::verify.
namespace kyven::program::wire::verification {

// SHA-256 under "kyven-program-graph-v1" of the vertex count, the threshold
// as an optional float, the edge count and every edge of the graph (above
// the threshold too) in its edge order, u, v and the weight's bits.
bytes::Digest program_graph_digest(const distances::SparseDistanceMatrix& graph,
                                   std::optional<double> threshold);

}  // namespace kyven::program::wire::verification
