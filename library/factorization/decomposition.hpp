#pragma once

#include <cstdint>
#include <vector>

#include "distances/sparse.hpp"

namespace kyven::factorization::decomposition {

using distances::Triplet;

// The vertex-biconnected blocks of a graph thresholded at t: blocks name
// edges by their position in the thresholded edge list.
struct Decomposition {
  std::vector<Triplet> edges;
  std::vector<std::vector<std::uint64_t>> blocks;
  std::uint64_t block_count = 0;
  std::uint64_t cyclic_blocks = 0;
  std::uint64_t acyclic_blocks = 0;
  std::uint64_t cyclic_edges = 0;
  std::uint64_t largest_cyclic_block = 0;
};

// The stored edges (i, j, d) with i < j and d <= t, rows i ascending and
// neighbours j ascending within a row; a NaN distance never passes.
std::vector<Triplet> threshold_edges(const distances::SparseDistanceMatrix& matrix, double t);

// t is finite. Blocks are ordered by their smallest edge index; vertices
// without an edge lie in no block.
Decomposition decompose(const distances::SparseDistanceMatrix& matrix, double t);

// The distinct endpoints of a block's edges, ascending.
std::vector<std::uint64_t> block_vertices(const std::vector<std::uint64_t>& block,
                                          const std::vector<Triplet>& edges);

// Whether a block has a cycle: at least 3 edges and no fewer edges than
// distinct endpoints.
bool block_is_cyclic(const std::vector<std::uint64_t>& block, const std::vector<Triplet>& edges);

}  // namespace kyven::factorization::decomposition
