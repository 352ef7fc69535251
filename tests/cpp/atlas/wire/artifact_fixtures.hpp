#pragma once

// What the atlas artifact tests share: compiled artifacts of small graphs and
// the explained diagram an evaluation gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "atlas/fixtures.hpp"
#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"

namespace kyven::atlas::wire::fixtures {

using atlas::fixtures::inf;
using distances::SparseDistanceMatrix;
using distances::Triplet;

// A square with one diagonal (an H1 class that dies) and a long cycle
// through a pendant path (an essential one), with ties; at 3.5 the edge
// (3, 5) lies above the threshold.
inline std::vector<Triplet> sample_edges() {
  return {{0, 1, 1.0}, {0, 2, 2.0}, {0, 3, 1.0}, {1, 2, 1.0}, {1, 5, 3.0},
          {2, 3, 1.0}, {3, 4, 0.5}, {3, 5, 4.0}, {4, 5, 0.5}};
}

inline SparseDistanceMatrix sample_graph() { return testing_support::graph_of(6, sample_edges()); }

inline AtlasArtifact compiled(const SparseDistanceMatrix& graph, std::optional<double> threshold,
                              std::uint32_t p = 2) {
  auto made = AtlasArtifact::compile(graph, atlas::fixtures::atlas_parameters(threshold, p),
                                     certificate::standard_limits);
  EXPECT_TRUE(made.has_value()) << made.error().display();
  return made ? std::move(made->first) : AtlasArtifact{};
}

// The explained diagram of an atlas at new weights, as a caller of rebind
// builds it.
inline classes::ExplainedDiagram evaluated_diagram(const AtlasEvaluation& evaluation) {
  classes::ExplainedDiagram explained;
  explained.bars = evaluation.bars;
  for (const auto& space : evaluation.spaces) {
    explained.spaces.push_back(space.space);
  }
  return explained;
}

// A big-endian u64 written over the bytes at `at`.
inline void overwrite_u64(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
}

}  // namespace kyven::atlas::wire::fixtures
