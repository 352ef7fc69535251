// Inputs whose few columns carry most of a dimension's work: the pivot maps,
// bars and recorded reduction terms are those of the serial engine with the
// plain working form, at every thread count, over Z/2, Z/3 and Z/5, with
// each working form of long columns forced on and off.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <fmt/format.h>

#include "drive.hpp"

namespace {

using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::core::model::RipsParameters;
using kyven::engine::Form;
using kyven::engine::WorkingForms;
using kyven::engine::testing_drive::drive;
using kyven::engine::testing_drive::same_classes;
using kyven::engine::testing_drive::Trace;

// A cycle of `length` short edges with chords between vertices up to
// `reach` apart, each longer the further it reaches: the cycle's class lives
// long, and the columns of its edges are reduced against most of the others.
SparseDistanceMatrix chorded_cycle(std::uint64_t length, std::uint64_t reach) {
  std::mt19937_64 random(length * 31 + reach);
  std::uniform_real_distribution<double> jitter(0.0, 0.25);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < length; ++i) {
    for (std::uint64_t step = 1; step <= reach; ++step) {
      const std::uint64_t j = (i + step) % length;
      const double length = step == 1 ? 1.0 + jitter(random) : 1.5 + 8.0 * jitter(random);
      triplets.push_back({std::min(i, j), std::max(i, j), length});
    }
  }
  return *SparseDistanceMatrix::from_triplets(length, triplets);
}

// n random rotations of R^3 as points of R^9, the pairs within threshold.
SparseDistanceMatrix rotations(std::uint64_t n, double threshold) {
  std::mt19937_64 random(n);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<std::array<double, 9>> points;
  for (std::uint64_t k = 0; k < n; ++k) {
    double q[4];
    double norm = 0.0;
    for (double& x : q) {
      x = normal(random);
      norm += x * x;
    }
    for (double& x : q) x /= std::sqrt(norm);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    points.push_back({1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                      2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                      2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)});
  }
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      double sum = 0.0;
      for (int c = 0; c < 9; ++c) sum += (points[i][c] - points[j][c]) * (points[i][c] - points[j][c]);
      if (std::sqrt(sum) <= threshold) triplets.push_back({i, j, std::sqrt(sum)});
    }
  }
  return *SparseDistanceMatrix::from_triplets(n, triplets);
}

struct Case {
  std::string name;
  SparseDistanceMatrix (*graph)();
  std::uint64_t max_dim;
};

SparseDistanceMatrix chorded_cycle_input() { return chorded_cycle(120, 10); }
SparseDistanceMatrix rotations_input() { return rotations(150, 1.8); }

const Case cases[] = {
    {"chorded_cycle", chorded_cycle_input, 2},
    {"rotations", rotations_input, 2},
};

class LongColumnsTest
    : public testing::TestWithParam<std::tuple<std::size_t, std::uint32_t>> {};

template <class Field>
void compare(const SparseDistanceMatrix& graph, RipsParameters parameters, const Field& field) {
  parameters.threads = 1;
  const Trace reference = drive(graph, parameters, field, WorkingForms{Form::Off, Form::Off});
  // The inputs do have long columns: a dimension-1 column records many
  // reduction terms.
  std::size_t most = 0;
  for (const auto& record : reference.classes) {
    most = std::max(most, record.terms.size());
  }
  EXPECT_GE(most, 20u);
  ASSERT_FALSE(reference.classes.empty());
  ASSERT_FALSE(reference.bars.empty());
  const WorkingForms forms[] = {
      {Form::On, Form::Off}, {Form::Off, Form::On}, {Form::On, Form::On}, {Form::Auto, Form::Auto}};
  for (const WorkingForms& form : forms) {
    for (std::uint64_t threads : {1, 2, 3, 8}) {
      parameters.threads = threads;
      const std::string where =
          fmt::format("threads {} gather {} runs {}", threads, static_cast<int>(form.gather),
                      static_cast<int>(form.runs));
      // Dimension 1 serially with its class records, then in parallel.
      const Trace recorded = drive(graph, parameters, field, form);
      EXPECT_EQ(recorded.pivots, reference.pivots) << where;
      EXPECT_EQ(recorded.bars, reference.bars) << where;
      EXPECT_TRUE(same_classes(recorded.classes, reference.classes)) << where;
      const Trace parallel = drive(graph, parameters, field, form, false);
      EXPECT_EQ(parallel.pivots, reference.pivots) << where;
      EXPECT_EQ(parallel.bars, reference.bars) << where;
    }
  }
}

TEST_P(LongColumnsTest, SameAsSerialPlainForm) {
  const auto [which, modulus] = GetParam();
  const Case& input = cases[which];
  const SparseDistanceMatrix graph = input.graph();
  RipsParameters parameters;
  parameters.max_dim = input.max_dim;
  parameters.modulus = modulus;
  if (modulus == 2) {
    compare(graph, parameters, kyven::engine::field::Z2{});
  } else {
    compare(graph, parameters, kyven::engine::field::Fp::create(modulus));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LongColumnsTest,
    testing::Combine(testing::Range<std::size_t>(0, std::size(cases)), testing::Values(2u, 3u, 5u)),
    [](const auto& info) {
      return fmt::format("{}_Z{}", cases[std::get<0>(info.param)].name, std::get<1>(info.param));
    });

}  // namespace
