// Long columns held as windows: with every column of more than 16 entries
// cut to a window of its two nearest entries' diameters, which empties and
// widens again and again, the pivot maps, bars and recorded reduction terms are those of the
// same run with no windows, at every thread count, over Z/2 and Z/3, on the
// dense matrix in both layouts and on graphs.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include <fmt/format.h>

#include "drive.hpp"

namespace {

using kyven::core::model::RipsParameters;
using kyven::distances::DistanceMatrix;
using kyven::distances::SparseDistanceMatrix;
using kyven::engine::Form;
using kyven::engine::WorkingForms;
using kyven::engine::representation::Condensed;
using kyven::engine::representation::Sparse;
using kyven::engine::representation::Square;
using kyven::engine::testing_drive::drive;
using kyven::engine::testing_drive::same_classes;
using kyven::engine::testing_drive::Trace;
namespace watch = kyven::engine::watch;

// n random points of the unit cube of R^4.
DistanceMatrix cube_points(std::uint64_t n) {
  std::mt19937_64 random(n);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<double> coordinates;
  for (std::uint64_t k = 0; k < 4 * n; ++k) {
    coordinates.push_back(coordinate(random));
  }
  return *DistanceMatrix::from_points(
      kyven::distances::Points::from_coordinates(std::move(coordinates), n, 4));
}

// Distances of a few levels only: many cofacets share a diameter, so that
// windows are cut and widened in the middle of equal diameters.
DistanceMatrix levels(std::uint64_t n) {
  std::mt19937_64 random(n + 7);
  std::uniform_int_distribution<int> level(1, 4);
  std::vector<double> values;
  for (std::uint64_t k = 0; k < n * (n - 1) / 2; ++k) {
    values.push_back(static_cast<double>(level(random)));
  }
  return *DistanceMatrix::from_condensed(std::move(values));
}

enum class Read { Condensed, Square, Graph };

struct Case {
  std::string name;
  DistanceMatrix (*matrix)();
  Read read;
  // The graph's threshold (Read::Graph); dense runs take the enclosing
  // radius.
  double threshold = 0.0;
  std::uint64_t max_dim = 2;
};

DistanceMatrix cube_input() { return cube_points(48); }
DistanceMatrix levels_input() { return levels(30); }

const Case cases[] = {
    {"cube_condensed", cube_input, Read::Condensed},
    {"cube_square", cube_input, Read::Square},
    {"cube_graph", cube_input, Read::Graph, 0.55},
    {"levels_condensed", levels_input, Read::Condensed},
    {"levels_square", levels_input, Read::Square},
    {"levels_graph", levels_input, Read::Graph, 3.0},
};

// The run of one case, with the windows it turned and widened.
struct Watched {
  Trace trace;
  std::uint64_t windows = 0;
  std::uint64_t widenings = 0;
};

template <class Field>
Watched run(const Case& input, const DistanceMatrix& matrix, RipsParameters parameters,
            const Field& field, Form window, bool classes) {
  WorkingForms forms;
  forms.window = window;
  watch::Watch watching;
  Watched out;
  {
    watch::Scope scope(&watching);
    switch (input.read) {
      case Read::Condensed:
        out.trace = drive<Field, Condensed>(matrix, parameters, field, forms, classes);
        break;
      case Read::Square:
        out.trace = drive<Field, Square>(*matrix.to_square(), parameters, field, forms, classes);
        break;
      case Read::Graph:
        out.trace = drive<Field, Sparse>(*matrix.to_sparse_at(input.threshold), parameters, field,
                                         forms, classes);
        break;
    }
  }
  for (const auto& [dim, top] : watching.columns()) {
    out.windows += top.windows();
    out.widenings += top.widenings();
  }
  return out;
}

class WindowTest : public testing::TestWithParam<std::tuple<std::size_t, std::uint32_t>> {};

template <class Field>
void compare(const Case& input, RipsParameters parameters, const Field& field) {
  const DistanceMatrix matrix = input.matrix();
  parameters.threads = 1;
  const Watched reference = run(input, matrix, parameters, field, Form::Off, true);
  ASSERT_FALSE(reference.trace.bars.empty());
  ASSERT_FALSE(reference.trace.classes.empty());
  EXPECT_EQ(reference.windows, 0u);
  for (std::uint64_t threads : {1, 2, 3, 8}) {
    parameters.threads = threads;
    const std::string where = fmt::format("threads {}", threads);
    // Dimension 1 serially with its class records, then in parallel.
    const Watched recorded = run(input, matrix, parameters, field, Form::On, true);
    EXPECT_EQ(recorded.trace.pivots, reference.trace.pivots) << where;
    EXPECT_EQ(recorded.trace.bars, reference.trace.bars) << where;
    EXPECT_TRUE(same_classes(recorded.trace.classes, reference.trace.classes)) << where;
    // The road was taken: columns turned into windows, and windows emptied
    // and widened.
    EXPECT_GT(recorded.windows, 0u) << where;
    EXPECT_GT(recorded.widenings, 0u) << where;
    const Watched parallel = run(input, matrix, parameters, field, Form::On, false);
    EXPECT_EQ(parallel.trace.pivots, reference.trace.pivots) << where;
    EXPECT_EQ(parallel.trace.bars, reference.trace.bars) << where;
    EXPECT_GT(parallel.widenings, 0u) << where;
  }
}

TEST_P(WindowTest, SameAsWhole) {
  const auto [which, modulus] = GetParam();
  const Case& input = cases[which];
  RipsParameters parameters;
  parameters.max_dim = input.max_dim;
  parameters.modulus = modulus;
  if (modulus == 2) {
    compare(input, parameters, kyven::engine::field::Z2{});
  } else {
    compare(input, parameters, kyven::engine::field::Fp::create(modulus));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WindowTest,
    testing::Combine(testing::Range<std::size_t>(0, std::size(cases)), testing::Values(2u, 3u)),
    [](const auto& info) {
      return fmt::format("{}_Z{}", cases[std::get<0>(info.param)].name, std::get<1>(info.param));
    });

}  // namespace
