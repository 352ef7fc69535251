#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "engine/solver.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"
#include "support/reference.hpp"

namespace {

using kyven::distances::DistanceMatrix;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::core::model::Bar;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;
using kyven::testing_support::brute_force_persistence;

using kyven::testing_support::inf;
using kyven::testing_support::error_message;

using Square = std::vector<std::vector<double>>;

struct Input {
  Square distance;
  double threshold;
};

DistanceMatrix dense_of(const Square& distance) {
  std::vector<double> condensed;
  for (std::size_t i = 1; i < distance.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      condensed.push_back(distance[i][j]);
    }
  }
  return *DistanceMatrix::from_condensed(std::move(condensed));
}

SparseDistanceMatrix sparse_of(const Square& distance) {
  std::vector<Triplet> triplets;
  for (std::size_t i = 1; i < distance.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (std::isfinite(distance[i][j])) {
        triplets.push_back({j, i, distance[i][j]});
      }
    }
  }
  return *SparseDistanceMatrix::from_triplets(distance.size(), triplets);
}

// Random symmetric matrices with many ties and some missing pairs.
Square random_square(std::mt19937_64& random, std::size_t n, int levels, double missing) {
  std::uniform_int_distribution<int> level(1, levels);
  std::bernoulli_distribution absent(missing);
  Square distance(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      distance[i][j] = distance[j][i] = absent(random) ? inf : level(random);
    }
  }
  return distance;
}

// The three distance representations of the engine.
enum class Road { Condensed, Square, Sparse };
const Road roads[] = {Road::Condensed, Road::Square, Road::Sparse};

std::ostream& operator<<(std::ostream& out, Road road) {
  return out << (road == Road::Condensed ? "condensed" : road == Road::Square ? "square" : "sparse");
}

Diagram solve(const Square& distance, RipsParameters parameters, Road road) {
  auto result = road == Road::Condensed ? kyven::engine::solver::compute(dense_of(distance), parameters)
                : road == Road::Square
                    ? kyven::engine::solver::compute(*dense_of(distance).to_square(), parameters)
                    : kyven::engine::solver::compute_in(sparse_of(distance), parameters);
  EXPECT_TRUE(result.has_value()) << result.error().display();
  return result.value_or(Diagram{});
}

std::string describe(const Diagram& bars) { return kyven::core::model::debug_text(bars); }

TEST(EngineTest, AgreesWithBruteForceOnRandomInputsWithTies) {
  std::mt19937_64 random(20261216);
  for (int trial = 0; trial < 160; ++trial) {
    const std::size_t n = 1 + trial % 10;
    const Square distance = random_square(random, n, 1 + trial % 5, trial % 3 == 0 ? 0.2 : 0.0);
    const double thresholds[] = {2.5, 3.0, inf};
    RipsParameters parameters;
    parameters.threshold = thresholds[trial % 3];
    parameters.max_dim = trial % 4;
    for (std::uint32_t p : {2u, 3u}) {
      parameters.modulus = p;
      const Diagram expected =
          brute_force_persistence(distance, *parameters.threshold, parameters.max_dim, p);
      for (int switches = 0; switches < 16; ++switches) {
        RipsParameters variant = parameters;
        variant.emergent_pairs = switches & 1;
        variant.apparent_pairs = switches & 2;
        variant.clearing = switches & 4;
        variant.adjacency_rows = switches & 8;
        for (Road road : roads) {
          const Diagram actual = solve(distance, variant, road);
          ASSERT_EQ(actual, expected) << "trial " << trial << " p " << p << " switches "
                                      << switches << " " << road << "\n got " << describe(actual)
                                      << "\n expected " << describe(expected);
        }
      }
    }
  }
}

// Inputs large enough for the parallel paths, the adjacency rows and the
// chunked assembly: every road gives the same bars. The inputs are drawn one
// after the other from one generator, each case its own test so that the
// cases run side by side.
struct LargerInput {
  const char* name;
  std::size_t n;
  int levels;
  std::uint64_t max_dim;
  std::uint32_t modulus;
  std::vector<int> switches;
};

// Switch bits: 1 emergent pairs, 2 apparent pairs, 4 clearing, 8 adjacency rows.
const LargerInput larger_inputs[] = {{"n60_dim2_Z2", 60, 6, 2, 2, {7, 13, 15}},
                                     {"n30_dim2_Z3", 30, 9, 2, 3, {0, 5, 10, 15}},
                                     {"n24_dim3_Z2", 24, 4, 3, 2, {0, 5, 10, 15}},
                                     {"n70_dim1_Z5", 70, 30, 1, 5, {0, 5, 10, 15}}};

class LargerInputTest : public testing::TestWithParam<LargerInput> {};

TEST_P(LargerInputTest, EveryRoadGivesTheSameBars) {
  const LargerInput& c = GetParam();
  // The case's matrix is the generator's draw after those of the cases
  // before it.
  std::mt19937_64 random(7);
  Square distance;
  for (const LargerInput& drawn : larger_inputs) {
    distance = random_square(random, drawn.n, drawn.levels, 0.05);
    if (std::string_view(drawn.name) == c.name) {
      break;
    }
  }
  RipsParameters parameters;
  parameters.max_dim = c.max_dim;
  parameters.modulus = c.modulus;
  parameters.threshold = inf;
  const Diagram expected = solve(distance, parameters, Road::Sparse);
  ASSERT_FALSE(expected.empty());
  for (std::uint64_t threads : {1, 2, 3, 8}) {
    for (int switches : c.switches) {
      RipsParameters variant = parameters;
      variant.threads = threads;
      variant.emergent_pairs = switches & 1;
      variant.apparent_pairs = switches & 2;
      variant.clearing = switches & 4;
      variant.adjacency_rows = switches & 8;
      for (Road road : roads) {
        ASSERT_EQ(solve(distance, variant, road), expected)
            << "threads " << threads << " switches " << switches << " " << road;
      }
    }
  }
  if (c.n <= 24) {
    ASSERT_EQ(expected, brute_force_persistence(distance, inf, c.max_dim, c.modulus));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, LargerInputTest, testing::ValuesIn(larger_inputs),
                         kyven::testing_support::CaseName());

// The boundary of the cross-polytope of R^9 (the points +-e_i, distances
// jittered): an 8-sphere, whose one class needs the coboundaries of
// simplices of 9 and 10 vertices, more than the square layout reads side by
// side.
TEST(EngineTest, EveryRoadFindsTheEightSphere) {
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> jitter(0.0, 0.01);
  const std::size_t n = 18;
  Square distance(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      distance[i][j] = distance[j][i] = (i / 2 == j / 2 ? 2.0 : std::sqrt(2.0)) + jitter(random);
    }
  }
  RipsParameters parameters;
  parameters.max_dim = 8;
  parameters.modulus = 3;
  parameters.threshold = inf;
  const Diagram expected = solve(distance, parameters, Road::Sparse);
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const Bar& bar) { return bar.dim == 8; }),
            1);
  for (std::uint64_t threads : {1, 3}) {
    parameters.threads = threads;
    for (Road road : roads) {
      ASSERT_EQ(solve(distance, parameters, road), expected) << road << " threads " << threads;
    }
  }
}

TEST(EngineTest, SmallCases) {
  RipsParameters parameters;
  parameters.max_dim = 5;
  // One vertex: one essential bar whatever the dimension.
  EXPECT_EQ(solve({{0}}, parameters, Road::Condensed), (Diagram{{0, 0.0, inf}}));
  EXPECT_EQ(solve({{0}}, parameters, Road::Sparse), (Diagram{{0, 0.0, inf}}));
  // Empty matrix: empty diagram, but the parameters are still checked.
  EXPECT_TRUE(kyven::engine::solver::compute_in(SparseDistanceMatrix{}, parameters)->empty());
  RipsParameters bad = parameters;
  bad.modulus = 4;
  EXPECT_EQ(error_message(kyven::engine::solver::compute_in(SparseDistanceMatrix{}, bad)),
            "modulus must be a prime below 32768, got 4");
  // A triangle of equal edges: the H1 class is born and killed at once.
  Square triangle{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
  EXPECT_EQ(solve(triangle, parameters, Road::Sparse), (Diagram{{0, 0, 1}, {0, 0, 1}, {0, 0, inf}}));
  // A threshold below every distance leaves isolated vertices.
  parameters.threshold = 0.5;
  EXPECT_EQ(solve(triangle, parameters, Road::Condensed), (Diagram{{0, 0, inf}, {0, 0, inf}, {0, 0, inf}}));
}

TEST(EngineTest, FourCycleHasOneClass) {
  Square square{{0, 1, 2, 1}, {1, 0, 1, 2}, {2, 1, 0, 1}, {1, 2, 1, 0}};
  RipsParameters parameters;
  parameters.max_dim = 2;
  parameters.threshold = inf;
  for (Road road : roads) {
    EXPECT_EQ(solve(square, parameters, road),
              (Diagram{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, inf}, {1, 1, 2}}));
  }
}

TEST(EngineTest, IndexCapacityIsCheckedOnTheLargestBinomial) {
  // Over Z/3 two bits hold the coefficient; with maxdim close to n the
  // largest index is C(n, n / 2), far above C(n, maxdim + 2).
  std::vector<Triplet> none;
  auto graph = *SparseDistanceMatrix::from_triplets(66, none);
  RipsParameters parameters;
  parameters.modulus = 3;
  parameters.max_dim = 64;
  auto result = kyven::engine::solver::compute_in(graph, parameters);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "simplex index space overflows u64 for 66 points in dimension 64");
  // The same run over Z/2 fits: C(66, 33) is below 2^64.
  parameters.modulus = 2;
  auto z2 = kyven::engine::solver::compute_in(graph, parameters);
  ASSERT_TRUE(z2.has_value()) << z2.error().display();
  EXPECT_EQ(z2->size(), 66u);
}

TEST(EngineTest, HugeVertexCountOverflowsBeforeAnyTable) {
  std::vector<Triplet> none;
  auto graph = SparseDistanceMatrix::from_triplets(3000000, none);
  ASSERT_TRUE(graph.has_value());
  RipsParameters parameters;
  parameters.max_dim = 2;
  auto result = kyven::engine::solver::compute_in(*graph, parameters);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "simplex index space overflows u64 for 3000000 points in dimension 2");
}

}  // namespace
