#pragma once

#include "bytes/model.hpp"
#include "distances/sparse.hpp"

// What binds a class to its graph (PersistentClassProvenance and
// PersistentClass::validate_provenance in classes/model.hpp check it).
namespace kyven::classes::provenance {

// SHA-256 over "kyven-persistent-class-source-v1", the vertex count, the
// scale's bit pattern, the number of edges active at the scale and each
// active edge (i, j, distance bits), i < j, in canonical edge order.
bytes::Digest source_graph_digest(const distances::SparseDistanceMatrix& graph, double scale);

}  // namespace kyven::classes::provenance
