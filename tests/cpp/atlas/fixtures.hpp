#pragma once

// What the atlas tests share: graphs from triplets, bit-for-bit diagram
// comparison with a readable failure, and the atlas fields that must not
// depend on how it was built.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "atlas/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "bytes/digest.hpp"
#include "support/case_name.hpp"
#include "support/graphs.hpp"

namespace kyven::atlas::fixtures {

using distances::SparseDistanceMatrix;
using distances::Triplet;

inline constexpr double inf = std::numeric_limits<double>::infinity();

inline RipsParameters atlas_parameters(std::optional<double> threshold, std::uint32_t p = 2) {
  RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.modulus = p;
  parameters.max_dim = 1;
  return parameters;
}

inline testing::AssertionResult same_bars(const Diagram& expected, const Diagram& actual) {
  bool equal = expected.size() == actual.size();
  for (std::size_t k = 0; equal && k < expected.size(); ++k) {
    equal = expected[k].dim == actual[k].dim &&
            std::bit_cast<std::uint64_t>(expected[k].birth) ==
                std::bit_cast<std::uint64_t>(actual[k].birth) &&
            std::bit_cast<std::uint64_t>(expected[k].death) ==
                std::bit_cast<std::uint64_t>(actual[k].death);
  }
  if (equal) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "expected " << core::model::debug_text(expected)
                                     << ", got " << core::model::debug_text(actual);
}

// Everything an atlas computes from its graph (the run parameters aside).
inline void expect_same_atlas(const PersistenceAtlas& a, const PersistenceAtlas& b) {
  EXPECT_EQ(a.edges, b.edges);
  EXPECT_EQ(a.order, b.order);
  EXPECT_EQ(a.order_positions, b.order_positions);
  EXPECT_EQ(a.explained, b.explained);
  EXPECT_EQ(a.space_formulas, b.space_formulas);
  EXPECT_EQ(a.h0_provenance, b.h0_provenance);
  EXPECT_EQ(a.graph_digest, b.graph_digest);
  EXPECT_EQ(a.components, b.components);
  EXPECT_EQ(a.vertex_count, b.vertex_count);
}

}  // namespace kyven::atlas::fixtures
