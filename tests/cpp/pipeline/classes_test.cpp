// The explained barcode of a dense input: the graph at the working threshold
// explained as a graph.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "classes/persistence.hpp"
#include "io/matrices.hpp"
#include "pipeline/pipeline.hpp"
#include "support/reference.hpp"

namespace {

using kyven::classes::ExplainedDiagram;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;
using kyven::distances::DistanceMatrix;
namespace pipeline = kyven::pipeline;

DistanceMatrix random_matrix(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> coordinate(0, 4);
  kyven::distances::Points points(n, kyven::distances::Point(3));
  for (double& x : points.coordinates()) x = coordinate(random);
  return *DistanceMatrix::from_points(points);
}

TEST(ExplainedDense, SameAsItsGraphAtTheWorkingThreshold) {
  for (std::uint64_t seed : {1, 2, 3}) {
    const DistanceMatrix matrix = random_matrix(seed, 24 + seed);
    for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{2.5}}) {
      for (std::uint32_t modulus : {2u, 3u}) {
        RipsParameters parameters;
        parameters.max_dim = 2;
        parameters.modulus = modulus;
        parameters.threshold = threshold;
        auto dense = pipeline::rips_persistence_with_classes(matrix, parameters);
        ASSERT_TRUE(dense) << dense.error().display();
        EXPECT_EQ(dense->bars, pipeline::rips_persistence(matrix, parameters).value());

        const double t = threshold.value_or(matrix.enclosing_radius());
        RipsParameters at_t = parameters;
        at_t.threshold = t;
        auto sparse = kyven::classes::persistence::rips_persistence_with_classes_sparse(
            matrix.to_sparse_at(t).value(), at_t);
        ASSERT_TRUE(sparse);
        EXPECT_EQ(*dense, *sparse);
        for (std::uint64_t threads : {2, 8}) {
          parameters.threads = threads;
          pipeline::Run run(parameters);
          auto parallel = pipeline::rips_persistence_with_classes(run, matrix);
          ASSERT_TRUE(parallel);
          EXPECT_EQ(*parallel, *dense) << threads << " threads";
        }
      }
    }
  }
}

TEST(ExplainedDense, ProjectivePlaneHasAClassOnlyOverZ2) {
  auto matrix = kyven::io::matrices::read_lower_distance_matrix(
      kyven::testing_support::data_path("projective_plane.lower_distance_matrix"), 1);
  ASSERT_TRUE(matrix);
  RipsParameters parameters;
  parameters.max_dim = 2;
  auto z2 = pipeline::rips_persistence_with_classes(*matrix, parameters);
  ASSERT_TRUE(z2);
  ASSERT_EQ(z2->spaces.size(), 1u);
  EXPECT_EQ(z2->spaces[0].classes.size(), 1u);
  parameters.modulus = 3;
  auto z3 = pipeline::rips_persistence_with_classes(*matrix, parameters);
  ASSERT_TRUE(z3);
  EXPECT_TRUE(z3->spaces.empty());
  EXPECT_EQ(z3->bars, pipeline::rips_persistence(*matrix, parameters).value());
}

TEST(ExplainedDense, RefusalsComeFirst) {
  const DistanceMatrix matrix = random_matrix(5, 6);
  RipsParameters parameters;
  parameters.max_dim = 0;
  parameters.collapse_edges = true;
  EXPECT_EQ(pipeline::rips_persistence_with_classes(matrix, parameters).error().display(),
            "invalid input: H1 classes require max_dim of at least 1");
  parameters.max_dim = 1;
  EXPECT_EQ(pipeline::rips_persistence_with_classes(matrix, parameters).error().display(),
            "invalid input: H1 classes through an edge collapse are not available in this build");
  parameters.collapse_edges = false;
  parameters.threshold = -1.0;
  EXPECT_EQ(pipeline::rips_persistence_with_classes(matrix, parameters).error().display(),
            "invalid input: threshold must be non-negative, got -1");
}

}  // namespace
