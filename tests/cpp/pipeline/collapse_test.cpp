// The edge collapse on the pipeline's road: every schedule at every thread
// count gives the bars of the uncollapsed run.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "pipeline/pipeline.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/error_text.hpp"
#include "support/reference.hpp"

namespace {

using kyven::core::model::CollapseObjective;
using kyven::core::model::CollapseSchedule;
using kyven::core::model::Diagram;
using kyven::core::model::FactorizationMode;
using kyven::core::model::RipsParameters;
using kyven::distances::DistanceMatrix;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
namespace pipeline = kyven::pipeline;
namespace support = kyven::testing_support;

using kyven::testing_support::inf;
using kyven::testing_support::error_display;

// One way to run the collapse, without a thread count, which the tests vary on their own. The
// entries are filled by position, so the order of the fields matters.
struct Variant {
  std::string name;
  CollapseSchedule schedule;
  CollapseObjective objective = CollapseObjective::H2;
  std::optional<std::uint64_t> work_limit;
};

// Later tests pick entries by index: 0 serial, 1 ordered, 2 rounds, 3 adaptive for H1, 5 adaptive
// with a limit of 9. Add new entries at the end, or those tests will run another schedule than
// their names say.
const std::vector<Variant> variants{
    {"serial", CollapseSchedule::Serial, CollapseObjective::H2, {}},
    {"ordered", CollapseSchedule::Ordered, CollapseObjective::H2, {}},
    {"rounds", CollapseSchedule::Rounds, CollapseObjective::H2, {}},
    {"adaptive_h1", CollapseSchedule::Adaptive, CollapseObjective::H1, {}},
    {"adaptive_h2", CollapseSchedule::Adaptive, CollapseObjective::H2, {}},
    {"adaptive_budget", CollapseSchedule::Adaptive, CollapseObjective::H2, 9},
};

// Works on its own copy, so the caller's parameters stay uncollapsed and can serve for the
// reference run. Dimension, modulus and threshold pass through, while the thread count and the
// work limit are overwritten, the limit with empty if the variant has none.
RipsParameters collapsing(RipsParameters parameters, const Variant& variant,
                          std::uint64_t threads) {
  parameters.collapse_edges = true;
  parameters.collapse_schedule = variant.schedule;
  parameters.collapse_objective = variant.objective;
  parameters.collapse_work_limit = variant.work_limit;
  parameters.threads = threads;
  return parameters;
}

// Small inputs with many ties (and zero distances), dense and sparse, at
// thresholds absent, equal to an edge value, +infinity and -0.0, up to
// dimension 3 over Z/2 and Z/3: each schedule at each thread count against
// the uncollapsed run and the brute force.
TEST(CollapseRoadTest, BarsNeverChange) {
  std::mt19937_64 random(41);
  // The counter k sets the whole case. For k = 7 that is 5 points, max_dim 2, modulus 3, a dense
  // matrix and, from (7 / 2) % 4 = 3, the threshold -0.0. For k = 4 it is 9 vertices, max_dim 2,
  // modulus 2, a sparse graph and an infinite threshold.
  for (int k = 0; k < 16; ++k) {
    const std::uint64_t n = 5 + k % 7;
    RipsParameters parameters;
    parameters.max_dim = 1 + k % 3;
    parameters.modulus = k % 2 == 0 ? 2 : 3;
    std::uniform_int_distribution<int> value(0, 3);
    std::bernoulli_distribution edge(0.75);
    std::vector<Triplet> triplets;
    // The brute force reads its input from this full symmetric table. A pair that gets no edge
    // keeps the value inf, and the diagonal is zero.
    std::vector<std::vector<double>> table(n, std::vector<double>(n, inf));
    for (std::uint64_t i = 0; i < n; ++i) {
      table[i][i] = 0.0;
      for (std::uint64_t j = 0; j < i; ++j) {
        if (edge(random)) {
          const double d = value(random);
          triplets.push_back({i, j, d});
          table[i][j] = table[j][i] = d;
        }
      }
    }
    // Odd k is dense. The random graph above is drawn for these inputs too, which moves the
    // generator on, but the solves then use the matrix.
    const bool dense = k % 2 == 1;
    DistanceMatrix matrix;
    if (dense) {
      // Points on a small grid: many ties and some duplicates.
      std::uniform_int_distribution<int> coordinate(0, 2);
      kyven::distances::Points points(n, kyven::distances::Point(2));
      for (double& x : points.coordinates()) {
        x = coordinate(random);
      }
      matrix = *DistanceMatrix::from_points(points);
      // Overwrites the whole table, so that the brute force sees the matrix's own distances and
      // nothing of the random graph.
      for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
          table[i][j] = matrix.get(i, j);
        }
      }
    }
    const auto graph = *SparseDistanceMatrix::from_triplets(n, triplets);
    // Halving k first gives an even k and the odd one after it the same threshold kind, so both
    // the sparse and the dense inputs meet all four.
    switch ((k / 2) % 4) {
      case 0:
        parameters.threshold = std::nullopt;
        break;
      case 1:
        // Both values occur as edge lengths: the root of 2 is the diagonal of a grid cell, and 2
        // is one of the drawn weights 0..3. An edge exactly at the threshold is where an inclusive
        // and a strict comparison would part.
        parameters.threshold = dense ? std::sqrt(2.0) : 2.0;
        break;
      case 2:
        parameters.threshold = inf;
        break;
      case 3:
        // Negative zero compares equal to zero, so it is not refused as negative, and the pairs at
        // distance zero remain.
        parameters.threshold = -0.0;
        break;
    }
    // Without a threshold a dense input stops at its enclosing radius and a graph has no cut, so
    // the brute force is given the matching level.
    const double working = parameters.threshold.value_or(dense ? matrix.enclosing_radius() : inf);
    const Diagram brute = support::brute_force_persistence(table, working, parameters.max_dim,
                                                           parameters.modulus);
    const auto expected = dense ? pipeline::rips_persistence(matrix, parameters)
                                : pipeline::solve_graph(graph, parameters);
    ASSERT_TRUE(expected.has_value()) << expected.error().display();
    // The uncollapsed run has to agree with the brute force before it serves as the reference for
    // the variants, hence the fatal check.
    ASSERT_EQ(*expected, brute) << "input " << k;
    for (const Variant& variant : variants) {
      // Six variants at four thread counts give 24 collapsed runs for each input.
      for (std::uint64_t threads : {0, 1, 2, 8}) {
        const RipsParameters collapse = collapsing(parameters, variant, threads);
        const auto actual = dense ? pipeline::rips_persistence(matrix, collapse)
                                  : pipeline::solve_graph(graph, collapse);
        ASSERT_TRUE(actual.has_value()) << actual.error().display();
        EXPECT_EQ(*actual, *expected) << "input " << k << " " << variant.name << " threads "
                                      << threads;
      }
    }
  }
}

// A stored input, the barcode expected for it and the settings of the run. The ending of the
// input's name decides how it is read.
struct DataCase {
  std::string name;
  std::string input;
  std::string reference;
  std::uint32_t modulus;
  std::optional<double> threshold;
  Variant variant;
  std::uint64_t threads;
};

class CollapseReferenceTest : public testing::TestWithParam<DataCase> {};

TEST_P(CollapseReferenceTest, MatchesTheReferenceBarcode) {
  const DataCase& c = GetParam();
  RipsParameters parameters;
  parameters.max_dim = 2;
  parameters.modulus = c.modulus;
  parameters.threshold = c.threshold;
  // Comes after the plain settings because it returns a changed copy, which replaces them.
  parameters = collapsing(parameters, c.variant, c.threads);
  // A name ending in .pts is read as points. Other names are read as a flat list of numbers that
  // from_condensed turns into a matrix.
  auto actual = c.input.ends_with(".pts")
                    ? pipeline::rips_persistence(support::read_points(support::data_path(c.input)),
                                                 parameters)
                    : pipeline::rips_persistence(
                          *DistanceMatrix::from_condensed(
                              support::read_numbers(support::data_path(c.input))),
                          parameters);
  ASSERT_TRUE(actual.has_value()) << actual.error().display();
  // The reference bars come from a text file, so they are compared with a tolerance, where the
  // generated inputs above use plain equality.
  EXPECT_EQ(support::compare_with_tolerance(*actual,
                                            support::read_reference(support::data_path(c.reference)),
                                            2),
            "");
}

// The projective plane appears over both moduli because its bars depend on the field. The O3 input
// is cut at 1.8 and runs under two schedules against one reference.
INSTANTIATE_TEST_SUITE_P(
    SharedData, CollapseReferenceTest,
    testing::Values(
        DataCase{"ProjectivePlane_Mod2_Serial", "projective_plane.lower_distance_matrix",
                 "reference/projective_plane.dim2.mod2.txt", 2, {}, variants[0], 1},
        DataCase{"ProjectivePlane_Mod3_Rounds", "projective_plane.lower_distance_matrix",
                 "reference/projective_plane.dim2.mod3.txt", 3, {}, variants[2], 4},
        DataCase{"ProjectivePlane_Mod2_Adaptive", "projective_plane.lower_distance_matrix",
                 "reference/projective_plane.dim2.mod2.txt", 2, {}, variants[5], 1},
        DataCase{"Sphere3_192_Ordered", "sphere_3_192.lower_distance_matrix",
                 "reference/sphere_3_192.dim2.txt", 2, {}, variants[1], 4},
        DataCase{"O3_1024_Threshold1_8_Serial", "o3_1024.pts",
                 "reference/o3_1024.dim2.threshold1.8.txt", 2, 1.8, variants[0], 2},
        DataCase{"O3_1024_Threshold1_8_AdaptiveH1", "o3_1024.pts",
                 "reference/o3_1024.dim2.threshold1.8.txt", 2, 1.8, variants[3], 1}),
    kyven::testing_support::CaseName());

// What an observer sees between the collapse and the solve.
class Watch final : public pipeline::Observer {
 public:
  // Copies of the results, so they can be inspected after the run has ended.
  std::vector<kyven::collapse::model::CollapsedRips> seen;
  // When set, the hook returns it as its error. When empty, the hook reports success and the run
  // goes on to the solve.
  std::optional<kyven::Error> refusal;

  kyven::Result<void> collapsed(const pipeline::CollapsedGraph& collapsed) override {
    // Recorded before the refusal is looked at, so a refused collapse is still seen.
    seen.push_back(collapsed.rips);
    if (refusal) {
      return kyven::fail(*refusal);
    }
    return {};
  }
};

// The schedule's whole result reaches the observer before the solve, which
// works at the terminal level on the reduced graph; the ordered schedule
// below two threads is the serial one, and at any thread count gives its
// certificate.
TEST(CollapseRoadTest, ObserverSeesTheCollapse) {
  std::mt19937_64 random(8);
  std::uniform_int_distribution<int> coordinate(0, 3);
  kyven::distances::Points points(30, kyven::distances::Point(3));
  for (double& x : points.coordinates()) {
    x = coordinate(random);
  }
  const DistanceMatrix matrix = *DistanceMatrix::from_points(points);
  // Four variants at two thread counts fill this in order: 0 and 1 are serial with 1 and 3
  // threads, 2 and 3 ordered, 4 and 5 rounds, 6 and 7 adaptive with the limit. The checks after
  // the loop rely on these positions.
  std::vector<kyven::collapse::model::CollapseCertificate> certificates;
  for (const Variant& variant : {variants[0], variants[1], variants[2], variants[5]}) {
    for (std::uint64_t threads : {1, 3}) {
      RipsParameters parameters = collapsing(RipsParameters{}, variant, threads);
      // Declared before the Run, which gets its address, so that it outlives the run.
      Watch watch;
      pipeline::Run run(parameters, &watch);
      auto bars = pipeline::rips_persistence(run, matrix);
      ASSERT_TRUE(bars.has_value());
      // The hook is called once for each run. The check is fatal because front() needs an element.
      ASSERT_EQ(watch.seen.size(), 1u);
      const auto& collapsed = watch.seen.front();
      // The certificate keeps the level used apart from the level asked for: the first is the
      // enclosing radius, the second stays empty because no threshold was given.
      EXPECT_EQ(collapsed.certificate.terminal_level, matrix.enclosing_radius());
      EXPECT_FALSE(collapsed.certificate.requested_threshold.has_value());
      EXPECT_EQ(collapsed.statistics.input_edges, matrix.count_edges_at(matrix.enclosing_radius()));
      EXPECT_EQ(collapsed.reduced.edge_count(), collapsed.statistics.kept_edges);
      // Compares two truth values: the schedules without a limit must remove at least one edge of
      // this input, and the limit of 9 must stop the adaptive one before it removes any.
      EXPECT_EQ(collapsed.statistics.removed_edges > 0, !variant.work_limit) << variant.name;
      certificates.push_back(collapsed.certificate);
    }
  }
  EXPECT_EQ(certificates[0].algorithm_version, 1u);
  // Whole certificates are compared here, so version, levels and steps of the ordered schedule
  // must match the serial ones at both thread counts.
  EXPECT_EQ(certificates[1], certificates[0]);
  EXPECT_EQ(certificates[2], certificates[0]);
  EXPECT_EQ(certificates[3], certificates[0]);
  EXPECT_EQ(certificates[4].algorithm_version, 2u);
  // For rounds, the steps must not depend on the thread count.
  EXPECT_EQ(certificates[5].steps, certificates[4].steps);
  EXPECT_EQ(certificates[6].algorithm_version, 3u);
  EXPECT_EQ(certificates[6].work_limit, 9u);
  EXPECT_EQ(certificates[6].completeness,
            kyven::collapse::model::Completeness::BudgetLimited);
}

// A refusing observer ends the run with its error, before the solve.
TEST(CollapseRoadTest, ObserverRefusalEndsTheRun) {
  Watch watch;
  watch.refusal = kyven::Error::invalid_input("no");
  pipeline::Run run(collapsing(RipsParameters{}, variants[0], 1), &watch);
  auto bars = pipeline::solve_graph(run, *SparseDistanceMatrix::from_triplets(2, std::vector<Triplet>{{0, 1, 1}}));
  // Fatal because the next line reads the error, which exists only on failure.
  ASSERT_FALSE(bars.has_value());
  EXPECT_EQ(bars.error().display(), "invalid input: no");
}

// The pool the solve runs on is built with the collapse: one that cannot be
// built fails every schedule, and the modulus is checked at the solve.
TEST(CollapseRoadTest, PoolAndModulusErrors) {
  const auto graph = *SparseDistanceMatrix::from_triplets(3, std::vector<Triplet>{{0, 1, 1}, {1, 2, 1}});
  for (const Variant& variant : variants) {
    // A million threads is more than the pool accepts, even for this graph of two edges. Only the
    // start of the message is compared.
    auto pool = pipeline::solve_graph(graph, collapsing(RipsParameters{}, variant, 1000000));
    ASSERT_FALSE(pool.has_value());
    EXPECT_TRUE(pool.error().display().starts_with("io error: thread pool: ")) << variant.name;
    // Two threads give a pool that can be built, so the modulus 4, which is not a prime, is the
    // one fault left to report.
    RipsParameters parameters = collapsing(RipsParameters{}, variant, 2);
    parameters.modulus = 4;
    EXPECT_EQ(error_display(pipeline::solve_graph(graph, parameters)),
              "invalid input: modulus must be a prime below 32768, got 4");
  }
}

// A factorized solve of the reduced graph gives the same bars.
TEST(CollapseRoadTest, FactorizedSolve) {
  std::vector<Triplet> triplets;
  // Four complete graphs on five vertices, each starting at the last vertex of the one before:
  // 0..4, 4..8, 8..12 and 12..16. That makes 17 vertices and 40 edges, and the graph falls apart
  // at vertices 4, 8 and 12.
  for (std::uint64_t block = 0; block < 4; ++block) {
    const std::uint64_t base = 4 * block;
    for (std::uint64_t i = 0; i < 5; ++i) {
      for (std::uint64_t j = i + 1; j < 5; ++j) {
        // Weights lie between 1 and 4 and depend on the position inside the block alone, so the
        // blocks are copies of each other. For i = 1 and j = 2 the weight is 13 % 4 + 1 = 2.
        triplets.push_back({base + i, base + j, static_cast<double>((i * 7 + j * 3) % 4 + 1)});
      }
    }
  }
  const auto graph = *SparseDistanceMatrix::from_triplets(17, triplets);
  RipsParameters parameters;
  parameters.max_dim = 2;
  // Solved with neither a collapse nor a factorization setting, as the reference for both modes.
  const auto expected = pipeline::solve_graph(graph, parameters);
  ASSERT_TRUE(expected.has_value());
  for (auto mode : {FactorizationMode::Auto, FactorizationMode::Force}) {
    RipsParameters variant = collapsing(parameters, variants[2], 2);
    variant.factorization = mode;
    EXPECT_EQ(*pipeline::solve_graph(graph, variant), *expected);
  }
}

}  // namespace
