#pragma once

// Shards the store's tests fold: certificates of pieces of one random graph
// that meet only at a common separator, each built on its own piece with
// global labels, and the whole graph to compare the folded result with.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "certificate/limits.hpp"
#include "distances/sparse.hpp"
#include "relative_interface/model.hpp"

namespace kyven::distributed_test {

using distances::SparseDistanceMatrix;
using distances::Triplet;
using relative_interface::RelativeInterfaceCertificate;

struct ShardSet {
  // Labels 0 .. separator_size - 1.
  std::vector<std::uint64_t> separator;
  std::uint64_t vertices = 0;
  // The whole graph's edges by global label.
  std::vector<Triplet> edges;
  std::vector<std::vector<std::uint8_t>> shards;
  core::model::RipsParameters run;
};

struct ShardRecipe {
  std::uint64_t seed = 1;
  std::uint64_t pieces = 4;
  std::uint64_t piece_size = 3;
  std::uint64_t separator_size = 2;
  std::uint64_t max_dim = 1;
  std::uint32_t modulus = 2;
  // Each edge of a piece (and of the separator) is present with this chance.
  double density = 0.7;
  // The shards protect the separator and these too.
  std::vector<std::uint64_t> extra_protected = {};
};

inline SparseDistanceMatrix graph_of(std::uint64_t n, const std::vector<Triplet>& triplets) {
  auto built = SparseDistanceMatrix::from_triplets(n, triplets);
  EXPECT_TRUE(built.has_value());
  return *built;
}

// Global labels: the separator first, then the pieces one after another.
inline ShardSet make_shards(const ShardRecipe& recipe) {
  std::mt19937_64 random(recipe.seed);
  std::bernoulli_distribution present(recipe.density);
  std::uniform_int_distribution<int> weight(1, 6);
  ShardSet set;
  set.run.max_dim = recipe.max_dim;
  set.run.modulus = recipe.modulus;
  set.run.threads = 1;
  const std::uint64_t s = recipe.separator_size;
  for (std::uint64_t v = 0; v < s; ++v) {
    set.separator.push_back(v);
  }
  set.vertices = s + recipe.pieces * recipe.piece_size;
  std::vector<Triplet> separator_edges;
  for (std::uint64_t i = 0; i < s; ++i) {
    for (std::uint64_t j = i + 1; j < s; ++j) {
      if (present(random)) separator_edges.push_back({i, j, weight(random) * 0.5});
    }
  }
  set.edges = separator_edges;
  std::vector<std::uint64_t> protect = set.separator;
  protect.insert(protect.end(), recipe.extra_protected.begin(), recipe.extra_protected.end());
  std::sort(protect.begin(), protect.end());
  for (std::uint64_t piece = 0; piece < recipe.pieces; ++piece) {
    // Local vertex k is labels[k]: the separator, then the piece's own.
    std::vector<std::uint64_t> labels = set.separator;
    for (std::uint64_t v = 0; v < recipe.piece_size; ++v) {
      labels.push_back(s + piece * recipe.piece_size + v);
    }
    std::vector<Triplet> local = separator_edges;
    for (std::uint64_t i = 0; i < labels.size(); ++i) {
      for (std::uint64_t j = std::max(i + 1, s); j < labels.size(); ++j) {
        if (present(random)) {
          const double d = weight(random) * 0.5;
          local.push_back({i, j, d});
          set.edges.push_back({labels[i], labels[j], d});
        }
      }
    }
    std::vector<std::uint64_t> piece_protected;
    for (std::uint64_t v : protect) {
      if (std::find(labels.begin(), labels.end(), v) != labels.end()) {
        piece_protected.push_back(v);
      }
    }
    auto made = RelativeInterfaceCertificate::build_labeled(
        graph_of(labels.size(), local), labels, set.run, piece_protected,
        certificate::CertificateLimits{});
    EXPECT_TRUE(made.has_value()) << made.error().message;
    auto bytes = made->encode(certificate::CertificateLimits{});
    EXPECT_TRUE(bytes.has_value());
    set.shards.push_back(*bytes);
  }
  return set;
}

}  // namespace kyven::distributed_test
