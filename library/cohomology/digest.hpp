#pragma once

#include "bytes/model.hpp"
#include "distances/sparse.hpp"

// The digests that bind a cohomology result to the active graph it was
// computed from. Each covers only the tag, the vertex count, the scale's bit
// pattern and the (common) active edges, so distances that stay on one side
// of the scale never change it; neither can fail.
namespace kyven::cohomology::digest {

// "kyven-active-flag-graph-v1", n, scale bits, then i and j of every active
// edge.
bytes::Digest active_graph_digest(const distances::SparseDistanceMatrix& graph, double scale);

// "kyven-common-active-flag-graph-v1", n of the first graph, scale bits, then
// every common active edge in the first graph's order.
bytes::Digest common_graph_digest(const distances::SparseDistanceMatrix& first,
                                  const distances::SparseDistanceMatrix& second, double scale);

}  // namespace kyven::cohomology::digest
