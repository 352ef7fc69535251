// The explained barcode of a dense input: the graph at the working threshold
// explained as a graph.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "classes/persistence.hpp"
#include "classes/validation.hpp"
#include "io/matrices.hpp"
#include "pipeline/pipeline.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/reference.hpp"

namespace {

using kyven::classes::ExplainedDiagram;
using kyven::core::model::CollapseSchedule;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;
using kyven::distances::DistanceMatrix;
namespace pipeline = kyven::pipeline;

using kyven::testing_support::error_display;

// Draws n points on the integer grid 0..4 in three dimensions and returns their distances. Squared
// distances are then whole numbers from 0 to 48, so equal edges are common and two points may
// coincide. The generator is local, so within one build a seed and a size name one matrix. The
// result is unwrapped unchecked, since the points share one dimension.
DistanceMatrix random_matrix(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> coordinate(0, 4);
  kyven::distances::Points points(n, kyven::distances::Point(3));
  for (double& x : points.coordinates()) x = coordinate(random);
  return *DistanceMatrix::from_points(points);
}

// Small point sets with ties, with and without a threshold, over Z/2 and
// Z/3, up to dimension 2.
template <class Visit>
void for_each_case(Visit&& visit) {
  // Three matrices of 25, 26 and 27 points, two thresholds and two moduli make twelve visits.
  for (std::uint64_t seed : {1, 2, 3}) {
    const DistanceMatrix matrix = random_matrix(seed, 24 + seed);
    // The empty threshold leaves the cut to the run. At 2.5 the pairs with squared distance up to
    // 6 stay (root about 2.45), and those from 8 on (about 2.83) drop out.
    for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{2.5}}) {
      for (std::uint32_t modulus : {2u, 3u}) {
        RipsParameters parameters;
        parameters.max_dim = 2;
        parameters.modulus = modulus;
        parameters.threshold = threshold;
        visit(matrix, parameters);
        // An ASSERT inside the visitor returns from the visitor alone. Without this check the
        // loops would go on with the remaining cases after a fatal failure.
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Compares three answers for one input: the dense run, the graph run on the matrix cut at the same
// level, and the dense run on more threads. The visitor takes its parameters by value, so the
// changes made here do not reach the next case.
TEST(ExplainedDense, SameAsItsGraphAtTheWorkingThreshold) {
  for_each_case([&](const DistanceMatrix& matrix, RipsParameters parameters) {
    auto dense = pipeline::rips_persistence_with_classes(matrix, parameters);
    ASSERT_TRUE(dense) << dense.error().display();
    EXPECT_EQ(dense->bars, pipeline::rips_persistence(matrix, parameters).value());

    // An absent threshold means the enclosing radius for a dense input. Both the graph and its
    // parameters get this t, so the two runs work at one level.
    const double t = parameters.threshold.value_or(matrix.enclosing_radius());
    RipsParameters at_t = parameters;
    at_t.threshold = t;
    auto sparse = kyven::classes::persistence::rips_persistence_with_classes_sparse(
        matrix.to_sparse_at(t).value(), at_t);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*dense, *sparse);
    for (std::uint64_t threads : {2, 8}) {
      // A Run takes its parameters when it is built, so each thread count needs a new one.
      parameters.threads = threads;
      pipeline::Run run(parameters);
      auto parallel = pipeline::rips_persistence_with_classes(run, matrix);
      ASSERT_TRUE(parallel);
      EXPECT_EQ(*parallel, *dense) << threads << " threads";
    }
  });
}

// The first homology of the projective plane over the integers is Z/2. It therefore shows as one
// class with coefficients in Z/2 and vanishes over Z/3.
TEST(ExplainedDense, ProjectivePlaneHasAClassOnlyOverZ2) {
  auto matrix = kyven::io::matrices::read_lower_distance_matrix(
      kyven::testing_support::data_path("projective_plane.lower_distance_matrix"), 1);
  ASSERT_TRUE(matrix);
  RipsParameters parameters;
  parameters.max_dim = 2;
  auto z2 = pipeline::rips_persistence_with_classes(*matrix, parameters);
  ASSERT_TRUE(z2);
  // Fatal on purpose: the next line indexes the first space.
  ASSERT_EQ(z2->spaces.size(), 1u);
  EXPECT_EQ(z2->spaces[0].classes.size(), 1u);
  parameters.modulus = 3;
  auto z3 = pipeline::rips_persistence_with_classes(*matrix, parameters);
  ASSERT_TRUE(z3);
  EXPECT_TRUE(z3->spaces.empty());
  // An empty list of spaces must not come from an empty answer, so the bars are still held to the
  // plain run.
  EXPECT_EQ(z3->bars, pipeline::rips_persistence(*matrix, parameters).value());
}

// One parameter object is changed step by step, and each expectation depends on what the earlier
// steps left in it.
TEST(ExplainedDense, RefusalsComeFirst) {
  const DistanceMatrix matrix = random_matrix(5, 6);
  RipsParameters parameters;
  parameters.max_dim = 0;
  EXPECT_EQ(error_display(pipeline::rips_persistence_with_classes(matrix, parameters)),
            "invalid input: H1 classes require max_dim of at least 1");
  parameters.collapse_edges = true;
  EXPECT_EQ(error_display(pipeline::rips_persistence_with_classes(matrix, parameters)),
            "invalid input: H1 classes require max_dim of at least 1");
  // The collapse runs before the classes run refuses max_dim 0.
  parameters.threshold = -1.0;
  EXPECT_EQ(error_display(pipeline::rips_persistence_with_classes(matrix, parameters)),
            "invalid input: threshold must be non-negative, got -1");
  // With max_dim valid and the collapse off, the threshold is the one remaining fault.
  parameters.collapse_edges = false;
  parameters.max_dim = 1;
  EXPECT_EQ(error_display(pipeline::rips_persistence_with_classes(matrix, parameters)),
            "invalid input: threshold must be non-negative, got -1");
}

struct CollapseCase {
  std::string name;
  CollapseSchedule schedule;
  std::uint64_t threads;
  // Empty passes no limit on to collapse_work_limit.
  std::optional<std::uint64_t> work_limit;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
  // raw bytes.
  friend void PrintTo(const CollapseCase& c, std::ostream* out) { *out << c.name; }
};

class ExplainedDenseCollapse : public testing::TestWithParam<CollapseCase> {};

// The dense road collapses the matrix itself: the bars stay, the classes are
// classes of the graph at the working threshold, and serial and ordered give
// one diagram at every thread count.
TEST_P(ExplainedDenseCollapse, BarsKeptClassesOfTheGraph) {
  const CollapseCase& c = GetParam();
  for_each_case([&](const DistanceMatrix& matrix, RipsParameters parameters) {
    // Taken before collapse_edges is set, so these are the bars of the uncollapsed input.
    const Diagram bars = pipeline::rips_persistence(matrix, parameters).value();
    parameters.collapse_edges = true;
    // The reference keeps the default schedule and thread count, so it has to run before the
    // case's own settings are written below.
    const auto serial = pipeline::rips_persistence_with_classes(matrix, parameters);
    ASSERT_TRUE(serial) << serial.error().display();
    parameters.collapse_schedule = c.schedule;
    parameters.threads = c.threads;
    parameters.collapse_work_limit = c.work_limit;
    const auto lifted = pipeline::rips_persistence_with_classes(matrix, parameters);
    ASSERT_TRUE(lifted) << lifted.error().display();
    EXPECT_EQ(lifted->bars, bars);
    const double t = parameters.threshold.value_or(matrix.enclosing_radius());
    // The graph is cut from the matrix, not taken from the collapsed result, so the cocycles are
    // checked on edges the collapse removed as well.
    const auto graph = matrix.to_sparse_at(t).value();
    std::size_t classes = 0;
    for (const auto& space : lifted->spaces) {
      for (const auto& item : space.classes) {
        EXPECT_TRUE(kyven::classes::validation::validate_h1_cocycle(graph, item.cocycle));
        EXPECT_TRUE(item.validate_provenance(graph));
        ++classes;
      }
    }
    // A space can hold several classes, so they are summed over the spaces: one class for each bar
    // of dimension 1. The cast turns the signed result of count_if into the type of the counter.
    EXPECT_EQ(classes, static_cast<std::size_t>(std::count_if(
                           bars.begin(), bars.end(), [](const auto& b) { return b.dim == 1; })));
    // The other schedules are held to equal bars and valid classes, not to the same
    // representatives.
    if (c.schedule == CollapseSchedule::Serial || c.schedule == CollapseSchedule::Ordered) {
      EXPECT_EQ(*lifted, *serial);
    }
  });
}

// Each case runs over all twelve inputs. The last one passes a work limit of 20, and the bars and
// classes must hold under it too.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ExplainedDenseCollapse,
    testing::Values(CollapseCase{"serial_8_threads", CollapseSchedule::Serial, 8, {}},
                    CollapseCase{"ordered_1_thread", CollapseSchedule::Ordered, 1, {}},
                    CollapseCase{"ordered_8_threads", CollapseSchedule::Ordered, 8, {}},
                    CollapseCase{"rounds_1_thread", CollapseSchedule::Rounds, 1, {}},
                    CollapseCase{"rounds_8_threads", CollapseSchedule::Rounds, 8, {}},
                    CollapseCase{"adaptive", CollapseSchedule::Adaptive, 1, {}},
                    CollapseCase{"adaptive_work_limit_20", CollapseSchedule::Adaptive, 2, 20}),
    kyven::testing_support::CaseName());

}  // namespace
