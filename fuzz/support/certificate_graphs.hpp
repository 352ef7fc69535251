#pragma once

#include <cstdint>
#include <vector>

#include "distances/sparse.hpp"

// The graphs the reduction-certificate target verifies decoded certificates
// against, one per vertex count up to 8: most pairs present, a few distinct
// weights so that ties occur. The corpus seeds are certificates of them.
inline kyven::distances::SparseDistanceMatrix certificate_graph(std::uint64_t n) {
  std::vector<kyven::distances::Triplet> edges;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if ((i + j) % 5 != 0) {
        edges.push_back({i, j, 0.5 * static_cast<double>((i * 7 + j * 3) % 4)});
      }
    }
  }
  return *kyven::distances::SparseDistanceMatrix::from_triplets(n, edges);
}
