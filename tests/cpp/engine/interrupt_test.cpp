#include <chrono>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/cancel.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "engine/solver.hpp"
#include "support/case_name.hpp"

namespace {

namespace cancel = kyven::core::cancel;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;
using kyven::distances::DistanceMatrix;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;

// Random points in the unit cube: thousands of columns in dimensions 1 and 2.
DistanceMatrix cloud(std::size_t n) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<std::array<double, 3>> points(n);
  for (auto& point : points) {
    for (double& x : point) {
      x = coordinate(random);
    }
  }
  std::vector<double> condensed;
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) {
        sum += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
      }
      condensed.push_back(std::sqrt(sum));
    }
  }
  return *DistanceMatrix::from_condensed(std::move(condensed));
}

SparseDistanceMatrix graph_of(const DistanceMatrix& matrix) {
  std::vector<Triplet> triplets;
  matrix.for_each_edge(0.5, [&](std::uint64_t i, std::uint64_t j, double d) {
    triplets.push_back({i, j, d});
  });
  return *SparseDistanceMatrix::from_triplets(matrix.n, triplets);
}

struct InterruptCase {
  std::string name;
  std::uint64_t threads;
  bool sparse;
  // The probe asks to stop at its k-th call.
  std::uint64_t stop_at;
};

class InterruptTest : public testing::TestWithParam<InterruptCase> {};

// A run asked to stop ends with the interruption at the poll that saw the
// request, in every dimension's steps and on every road; a run never asked
// gives the diagram it gives without a token.
TEST_P(InterruptTest, StopsAtThePollThatSeesTheRequest) {
  const InterruptCase& c = GetParam();
  static const DistanceMatrix matrix = cloud(90);
  static const SparseDistanceMatrix graph = graph_of(matrix);
  RipsParameters parameters;
  parameters.max_dim = 2;
  parameters.threshold = 0.5;
  parameters.threads = c.threads;
  auto solve = [&] {
    return c.sparse ? kyven::engine::solver::compute_in(graph, parameters)
                    : kyven::engine::solver::compute(matrix, parameters);
  };
  const auto plain = solve();
  ASSERT_TRUE(plain.has_value());

  std::uint64_t calls = 0;
  cancel::Token never([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
  {
    cancel::Scope scope(&never);
    const auto watched = solve();
    ASSERT_TRUE(watched.has_value());
    EXPECT_EQ(*watched, *plain);
  }
  ASSERT_GT(calls, c.stop_at) << "the run polls too seldom for this case";

  calls = 0;
  cancel::Token token([&] { return ++calls == c.stop_at; }, std::chrono::nanoseconds(0));
  cancel::Scope scope(&token);
  const auto stopped = solve();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), cancel::interrupted());
  EXPECT_EQ(calls, c.stop_at);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, InterruptTest,
    testing::Values(InterruptCase{"dense_serial_first_poll", 1, false, 1},
                    InterruptCase{"dense_serial_in_reduction", 1, false, 300},
                    // Only the calling thread runs the probe, and how many
                    // ranges it takes beside the workers depends on timing,
                    // so a parallel run stops at a poll every schedule
                    // reaches, well past the first.
                    InterruptCase{"dense_parallel_later_poll", 4, false, 40},
                    InterruptCase{"sparse_serial_in_reduction", 1, true, 300},
                    InterruptCase{"sparse_parallel_first_poll", 4, true, 1},
                    InterruptCase{"sparse_parallel_later_poll", 4, true, 40}),
    kyven::testing_support::CaseName());

}  // namespace
