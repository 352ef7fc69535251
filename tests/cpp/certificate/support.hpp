#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "certificate/model.hpp"
#include "distances/sparse.hpp"
#include "support/constants.hpp"

namespace kyven::certificate::fixtures {

using distances::SparseDistanceMatrix;
using distances::Triplet;

using kyven::testing_support::inf;

inline SparseDistanceMatrix graph(std::uint64_t n, const std::vector<Triplet>& triplets) {
  return *SparseDistanceMatrix::from_triplets(n, triplets);
}

// The 4-cycle 0-1-2-3 of weight 1, with the diagonal (0, 2) of weight 2 when
// asked.
inline SparseDistanceMatrix square(bool diagonal) {
  std::vector<Triplet> edges{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}};
  if (diagonal) {
    edges.push_back({0, 2, 2.0});
  }
  return graph(4, edges);
}

// A triangle, a square with a later diagonal, a square without one, a
// weight-0 edge and an isolated vertex: H0 bars of both kinds, a bar of
// value 0 that is not shown, an H1 class that dies and one that does not.
inline SparseDistanceMatrix sample_graph() {
  return graph(12, {{0, 1, 0.5},
                    {1, 2, 1.0},
                    {0, 2, 1.5},
                    {2, 3, 0.25},
                    {3, 4, 2.0},
                    {4, 5, 2.0},
                    {2, 5, 2.0},
                    {3, 5, 2.5},
                    {6, 7, 1.0},
                    {7, 8, 1.0},
                    {8, 9, 1.0},
                    {6, 9, 1.0},
                    {9, 10, 0.0}});
}

inline RipsParameters parameters(std::optional<double> threshold, std::uint32_t modulus = 2) {
  RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.modulus = modulus;
  return parameters;
}

inline std::string message(const CertificateError& error) { return error.message; }

}  // namespace kyven::certificate::fixtures
