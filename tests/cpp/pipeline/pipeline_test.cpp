/*
 * Pins the limits at which the pipeline's rules change their answer, then holds runs with
 * different engines, storages, factorization modes, thread counts and input kinds to the diagram
 * of a default run. Further tests fix what the smallest inputs give and which error is reported
 * when several settings are bad. The last ones build a Run directly, the object that carries the
 * parameters, resolves the threshold and the thread count, and has a thread pool of its own or
 * borrows another run's. Inputs lie on small integer grids, so ties are frequent and diagrams can
 * be compared by equality.
 */
#include "pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "engine/solver.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"

namespace {

using kyven::distances::DistanceMatrix;
using kyven::core::model::DenseStorage;
using kyven::core::model::Diagram;
using kyven::core::model::EngineChoice;
using kyven::core::model::FactorizationMode;
using kyven::core::model::RipsParameters;
namespace pipeline = kyven::pipeline;

using kyven::testing_support::inf;
using kyven::testing_support::error_display;

TEST(RulesTest, EngineChoiceBoundaries) {
  // 5E = 2n(n-1) still qualifies (memory permitting).
  EXPECT_TRUE(pipeline::sparse_path_pays(100, 3960));
  // For n = 100 the right side is 2 * 100 * 99 = 19800. The 3960 edges above meet it exactly, and
  // one more gives 5 * 3961 = 19805, which is over.
  EXPECT_FALSE(pipeline::sparse_path_pays(100, 3961));
  // 24(n + E) equal to the bound does not qualify: n = 32, bound 32 MiB.
  const std::uint64_t n = 1000000;
  // Solves 24(n + E) = 4n(n - 1) for E. The division leaves no remainder at this n, so E =
  // 166665500000 hits the bound exactly and one edge less falls below it. The 5E rule holds with
  // room to spare here, so the second rule alone decides.
  const std::uint64_t at_bound = 4ULL * n * (n - 1) / 24 - n;
  EXPECT_FALSE(pipeline::sparse_path_pays(n, at_bound));
  EXPECT_TRUE(pipeline::sparse_path_pays(n, at_bound - 1));
}

// The size rule holds strictly between 1024 and 8192. The work values fit a product of the last
// two arguments that reaches three times the first: 6000 * 1 and 3000 * 2 both equal 3 * 2000,
// while 5999 falls short.
TEST(RulesTest, SquareStorageBoundaries) {
  EXPECT_FALSE(pipeline::square_size_allows(1024));
  EXPECT_TRUE(pipeline::square_size_allows(1025));
  EXPECT_TRUE(pipeline::square_size_allows(8191));
  EXPECT_FALSE(pipeline::square_size_allows(8192));
  EXPECT_TRUE(pipeline::square_work_pays(2000, 6000, 1));
  EXPECT_FALSE(pipeline::square_work_pays(2000, 5999, 1));
  EXPECT_TRUE(pipeline::square_work_pays(2000, 3000, 2));
}

// Takes the generator by reference, so successive calls go on in one random sequence and give
// different points.
DistanceMatrix random_points(std::mt19937_64& random, std::size_t n) {
  std::uniform_int_distribution<int> coordinate(0, 6);
  kyven::distances::Points points(n, kyven::distances::Point(3));
  for (double& x : points.coordinates()) {
    x = coordinate(random);
  }
  return *DistanceMatrix::from_points(points);
}

// The first run leaves engine, storage and factorization at their defaults and becomes the
// reference. Then 18 combinations are tried for each size and threshold.
TEST(PipelineTest, EveryEngineAndStorageGivesTheSameDiagram) {
  std::mt19937_64 random(3);
  for (std::size_t n : {5, 31, 32, 60}) {
    const DistanceMatrix matrix = random_points(random, n);
    for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{3.5}}) {
      RipsParameters parameters;
      parameters.max_dim = 2;
      parameters.threshold = threshold;
      auto expected = pipeline::rips_persistence(matrix, parameters);
      ASSERT_TRUE(expected.has_value());
      for (auto engine : {EngineChoice::Auto, EngineChoice::Dense, EngineChoice::Sparse}) {
        // The sizes used here are all below 1025, where square_size_allows says no, so the square
        // storage is asked for by name.
        for (auto storage : {DenseStorage::Auto, DenseStorage::Compact, DenseStorage::Square}) {
          for (auto factorization : {FactorizationMode::Off, FactorizationMode::Force}) {
            RipsParameters variant = parameters;
            variant.engine = engine;
            variant.dense_storage = storage;
            variant.factorization = factorization;
            // Odd sizes (5 and 31) run on two threads and even ones (32 and 60) on one.
            variant.threads = n % 2 + 1;
            auto actual = pipeline::rips_persistence(matrix, variant);
            ASSERT_TRUE(actual.has_value());
            EXPECT_EQ(*actual, *expected) << "n " << n;
          }
        }
      }
    }
  }
}

// No points give no bars at all, and one point gives a single component that never dies.
TEST(PipelineTest, SmallAndDegenerateInputs) {
  RipsParameters parameters;
  auto empty = pipeline::rips_persistence(*DistanceMatrix::from_points({}), parameters);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto one = pipeline::rips_persistence(*DistanceMatrix::from_points({{1, 2}}), parameters);
  EXPECT_EQ(*one, (Diagram{{0, 0.0, inf}}));
  // A sparse road below every distance leaves isolated vertices.
  parameters.engine = EngineChoice::Sparse;
  // The closest two points are 1 apart, so a cut at 0.5 leaves no edge, and each of the three
  // points keeps an endless bar of its own.
  parameters.threshold = 0.5;
  auto isolated = pipeline::rips_persistence(*DistanceMatrix::from_points({{0}, {1}, {3}}), parameters);
  EXPECT_EQ(*isolated, (Diagram{{0, 0, inf}, {0, 0, inf}, {0, 0, inf}}));
}

TEST(PipelineTest, NegativeThresholdOnEveryRoad) {
  const DistanceMatrix matrix = *DistanceMatrix::from_points({{0}, {1}});
  // With and without the collapse, each engine choice must give the same refusal, so the message
  // does not depend on the road taken.
  for (bool collapse : {false, true}) {
    for (auto engine : {EngineChoice::Auto, EngineChoice::Dense, EngineChoice::Sparse}) {
      RipsParameters parameters;
      parameters.threshold = -1.0;
      parameters.collapse_edges = collapse;
      parameters.engine = engine;
      auto result = pipeline::rips_persistence(matrix, parameters);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), "invalid input: threshold must be non-negative, got -1");
    }
  }
}

// With only two points, the thread count is what makes this run fail.
TEST(PipelineTest, ThreadPoolLimitIsAnError) {
  RipsParameters parameters;
  parameters.threads = 1000000;
  auto result = pipeline::rips_persistence(*DistanceMatrix::from_points({{0}, {1}}), parameters);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().display().starts_with("io error: thread pool: ")) << result.error().display();
}

// The three inputs of the same points reach the same diagram, at every
// thread count: the points as a graph (a threshold above every distance) and
// as their matrix, the matrix itself and its graph.
TEST(PipelineTest, EveryInputKindGivesTheSameDiagram) {
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int> coordinate(0, 6);
  kyven::distances::Points points(40, kyven::distances::Point(3));
  for (double& x : points.coordinates()) {
    x = coordinate(random);
  }
  const DistanceMatrix matrix = *DistanceMatrix::from_points(points);
  RipsParameters parameters;
  parameters.max_dim = 2;
  const auto expected = pipeline::rips_persistence(matrix, parameters);
  ASSERT_TRUE(expected.has_value());
  for (std::uint64_t threads : {0, 1, 3}) {
    // A new copy for each thread count, because the threshold and the factorization set further
    // down must not carry over.
    RipsParameters variant = parameters;
    variant.threads = threads;
    EXPECT_EQ(*pipeline::rips_persistence(points, variant), *expected) << threads;
    // The grid's longest distance is the root of 108, about 10.4, so 100 keeps every pair. The
    // bars still match the default run: from the enclosing radius on, one point is joined to all
    // others, the complex is a cone, and no further bars of positive length arise.
    variant.threshold = 100.0;
    EXPECT_EQ(*pipeline::rips_persistence(points, variant), *expected) << threads;
    variant.factorization = FactorizationMode::Auto;
    EXPECT_EQ(*pipeline::solve_graph(*matrix.to_sparse_at(100.0), variant), *expected) << threads;
  }
}

// The parameters are checked once, after the input's own checks: a bad input
// is reported before a bad modulus on every road, and a bad modulus before
// any work on the matrix.
TEST(PipelineTest, InputErrorsComeBeforeParameterErrors) {
  RipsParameters parameters;
  parameters.modulus = 4;
  // The first point has two coordinates and the second has one. The modulus 4 is bad as well, so
  // the message shows which check comes first.
  const kyven::distances::Points ragged{{0.0, 1.0}, {2.0}};
  for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{1.0}}) {
    parameters.threshold = threshold;
    EXPECT_EQ(error_display(pipeline::rips_persistence(ragged, parameters)),
              "invalid input: inconsistent point dimensions: 2 vs 1");
  }
  // Cleared so that the modulus is the only fault in the runs below.
  parameters.threshold = std::nullopt;
  const std::string modulus = "invalid input: modulus must be a prime below 32768, got 4";
  const DistanceMatrix matrix = *DistanceMatrix::from_points({{0}, {1}, {3}});
  for (auto engine : {EngineChoice::Dense, EngineChoice::Sparse}) {
    parameters.engine = engine;
    EXPECT_EQ(error_display(pipeline::rips_persistence(matrix, parameters)), modulus);
  }
  // The factorized road must report the modulus in the same words. The cut at 5 keeps all three
  // distances (1, 2 and 3).
  parameters.factorization = FactorizationMode::Force;
  EXPECT_EQ(error_display(pipeline::solve_graph(*matrix.to_sparse_at(5.0), parameters)),
            modulus);
  // A valid modulus again, so that the threshold error can show.
  parameters.modulus = 2;
  parameters.threshold = -1.0;
  EXPECT_EQ(
      error_display(pipeline::rips_persistence(kyven::distances::Points{{0}, {1}}, parameters)),
            "invalid input: threshold must be non-negative, got -1");
}

// A run resolves the default threshold of its dense input once and keeps it:
// what a caller shows is what the run uses.
TEST(RunTest, DefaultThresholdIsTheEnclosingRadius) {
  const DistanceMatrix matrix = *DistanceMatrix::from_points({{0}, {1}, {3}});
  RipsParameters parameters;
  pipeline::Run run(parameters);
  // The farthest neighbours of 0, 1 and 3 lie at 3, 2 and 3, and the smallest of these is the
  // enclosing radius, 2.
  EXPECT_EQ(run.threshold_of(matrix), 2.0);
  EXPECT_EQ(run.pool().threads(), 1u);
  auto graph = pipeline::graph_at_threshold(run, matrix);
  ASSERT_TRUE(graph.has_value());
  // Distances 1 and 2 stay and 3 goes, so an edge exactly at the threshold is kept.
  EXPECT_EQ(graph->edge_count(), 2u);
  // The resolved value does not go back into the parameters: ask threshold_of for the level in
  // use, as the field still says that none was given.
  EXPECT_FALSE(run.parameters().threshold.has_value());
  parameters.threshold = 0.5;
  parameters.threads = 0;
  pipeline::Run given(parameters);
  EXPECT_EQ(given.threshold_of(matrix), 0.5);
  // A thread count of 0 is resolved when the run is built and reads back as 1.
  EXPECT_EQ(given.parameters().threads, 1u);
}

// A run of other parameters inside a call borrows the call's pool: the call
// still builds one, and the borrower works with its threads.
TEST(RunTest, ARunInsideACallBorrowsItsPool) {
  RipsParameters parameters;
  parameters.threads = 4;
  parameters.max_dim = 2;
  // Declared before the borrower, so it is destroyed after it and the borrowed pool stays alive.
  pipeline::Run host(parameters);
  RipsParameters other = parameters;
  other.max_dim = 1;
  other.threads = 1;
  pipeline::Run borrower(other, host);
  // The addresses are compared: the borrower hands out the host's own pool object, not an equal
  // one.
  EXPECT_EQ(&borrower.pool(), &host.pool());
  // The borrower asked for one thread, but the count comes with the pool. Its own max_dim of 1
  // stays.
  EXPECT_EQ(borrower.parameters().threads, 4u);
  EXPECT_EQ(borrower.parameters().max_dim, 1u);
  // The borrower asks first and the host second, and both must get the same pool.
  auto pool = borrower.pool().get();
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(*pool, *host.pool().get());
}

}  // namespace
