// The pipeline's roads from an input to a graph at a scale and to its
// explained barcode: what each refuses and in which order, the point-cloud
// rule, and explained persistence through every collapse schedule against
// the run without collapse and against first principles on the input graph.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "classes/brute_force.hpp"
#include "classes/fixtures.hpp"
#include "collapse/execution.hpp"
#include "pipeline/pipeline.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::classes::ExplainedDiagram;
using kyven::core::model::CollapseObjective;
using kyven::core::model::CollapseSchedule;
using kyven::core::model::RipsParameters;
using kyven::distances::DistanceMatrix;
using kyven::distances::Points;
using kyven::distances::SparseDistanceMatrix;
using kyven::testing_support::CaseName;
using namespace kyven::classes_test;
namespace pipeline = kyven::pipeline;

using kyven::testing_support::inf;

// --- input to graph ---

struct GraphCase {
  std::string name;
  Points points;
  std::optional<double> threshold;
  std::uint64_t edges;
  std::string error;
  friend void PrintTo(const GraphCase& c, std::ostream* out) { *out << c.name; }
};

class PointsAtScale : public testing::TestWithParam<GraphCase> {};

// Points 0, 1 and 3 on a line: the pairs within the threshold, else within
// the enclosing radius (2); at +infinity every pair, as the explained road
// takes them.
TEST_P(PointsAtScale, EdgesOrTheBuildersRefusal) {
  const GraphCase& c = GetParam();
  for (std::uint64_t threads : {1, 4}) {
    RipsParameters parameters;
    parameters.threshold = c.threshold;
    parameters.threads = threads;
    pipeline::Run run(parameters);
    auto graph = pipeline::graph_at_threshold(run, c.points);
    if (!c.error.empty()) {
      ASSERT_FALSE(graph.has_value());
      EXPECT_EQ(graph.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(graph.has_value()) << graph.error().display();
    EXPECT_EQ(graph->n, c.points.size());
    EXPECT_EQ(graph->edge_count(), c.edges);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointsAtScale,
    testing::Values(
        GraphCase{"within_threshold", {{0}, {1}, {3}}, 1.5, 1, ""},
        GraphCase{"within_radius", {{0}, {1}, {3}}, std::nullopt, 2, ""},
        GraphCase{"above_every_distance", {{0}, {1}, {3}}, 5.0, 3, ""},
        GraphCase{"infinite_keeps_every_pair", {{0}, {1}, {3}}, inf, 3, ""},
        GraphCase{"infinite_checks_overflow", {{1e308, 0}, {0, 0}, {-1e308, 0}}, inf, 0,
                  "invalid input: non-finite distance between points 0 and 2"},
        GraphCase{"infinite_checks_coordinates", {{0}, {inf}}, inf, 0,
                  "invalid input: non-finite coordinate"},
        GraphCase{"negative_threshold", {{0}, {1}}, -1.0, 0,
                  "invalid input: threshold must be non-negative, got -1"}),
    CaseName());

// At +infinity the pairs of a million points, n(n-1)/2 of 56 bytes each, are
// refused by the memory gate before a distance is computed.
TEST(PointsAtInfinity, AllPairsPassTheMemoryGateFirst) {
  Points points(1000000, kyven::distances::Point(1));
  for (std::size_t k = 0; k < points.size(); ++k) {
    points.coordinates()[k] = static_cast<double>(k);
  }
  for (std::uint64_t threads : {1, 4}) {
    RipsParameters parameters;
    parameters.threshold = inf;
    parameters.threads = threads;
    pipeline::Run run(parameters);
    auto graph = pipeline::graph_at_threshold(run, points);
    ASSERT_FALSE(graph.has_value());
    EXPECT_TRUE(graph.error().display().starts_with(
        "invalid input: point-cloud graph needs 27999972000000 bytes, more than the "))
        << graph.error().display();
  }
}

// --- explained roads ---

class GraphRefusal : public testing::TestWithParam<RefusalCase> {};

// A graph's road refuses what the classes run refuses before the collapse,
// and the collapse's own refusals before the solve's.
TEST_P(GraphRefusal, FirstFailingCheckDecides) {
  auto explained = pipeline::rips_persistence_with_classes(cycle(4), GetParam().parameters);
  ASSERT_FALSE(explained);
  EXPECT_EQ(explained.error().display(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, GraphRefusal,
    testing::Values(
        RefusalCase{"max_dim_0_before_collapse",
                    with([](RipsParameters& p) {
                      p.max_dim = 0;
                      p.collapse_edges = true;
                      p.modulus = 4;
                    }),
                    "invalid input: H1 classes require max_dim of at least 1"},
        RefusalCase{"max_dim_0_before_collapse_threshold",
                    with([](RipsParameters& p) {
                      p.max_dim = 0;
                      p.collapse_edges = true;
                      p.threshold = -1.0;
                    }),
                    "invalid input: H1 classes require max_dim of at least 1"},
        RefusalCase{"collapse_threshold",
                    with([](RipsParameters& p) {
                      p.collapse_edges = true;
                      p.threshold = -1.0;
                    }),
                    "invalid input: threshold must be non-negative, got -1"},
        RefusalCase{"collapse_modulus",
                    with([](RipsParameters& p) {
                      p.collapse_edges = true;
                      p.modulus = 4;
                    }),
                    "invalid input: modulus must be a prime below 32768, got 4"}),
    CaseName());

// A point cloud is explained as its graph at a given threshold, else as its
// dense matrix, with and without the collapse.
TEST(ExplainedPoints, ByThePointCloudRule) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> coordinate(0, 3);
  Points points(18, kyven::distances::Point(2));
  for (double& x : points.coordinates()) x = coordinate(random);
  for (bool collapse : {false, true}) {
    for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{2.5}}) {
      RipsParameters parameters;
      parameters.threshold = threshold;
      parameters.collapse_edges = collapse;
      parameters.modulus = 3;
      auto explained = pipeline::rips_persistence_with_classes(points, parameters);
      ASSERT_TRUE(explained) << explained.error().display();
      const DistanceMatrix matrix = *DistanceMatrix::from_points(points);
      if (threshold) {
        pipeline::Run run(parameters);
        auto graph = pipeline::neighbourhood_graph(run, points);
        ASSERT_TRUE(graph);
        EXPECT_EQ(*explained, pipeline::rips_persistence_with_classes(graph->matrix, parameters).value());
      } else {
        EXPECT_EQ(*explained, pipeline::rips_persistence_with_classes(matrix, parameters).value());
      }
      EXPECT_EQ(explained->bars, pipeline::rips_persistence(points, parameters).value());
    }
  }
}

std::set<std::pair<std::uint64_t, std::uint64_t>> edge_set(const SparseDistanceMatrix& graph) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (const auto& e : graph.edges()) edges.insert({e.i, e.j});
  return edges;
}

struct ScheduleCase {
  std::string name;
  CollapseSchedule schedule;
  CollapseObjective objective = CollapseObjective::H2;
  std::optional<std::uint64_t> work_limit;
  std::uint64_t threads = 1;
  friend void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.name; }
};

class ThroughCollapse : public testing::TestWithParam<ScheduleCase> {};

// The bars of every schedule equal those without collapse; the lifted classes
// are classes of the input graph; serial and ordered give one diagram.
TEST_P(ThroughCollapse, BarsKeptAndClassesLiftedToTheInput) {
  const ScheduleCase& c = GetParam();
  std::mt19937_64 random(17);
  std::size_t removed = 0;
  std::size_t restored_terms = 0;
  for (std::uint64_t seed = 0; seed < 36; ++seed) {
    const std::uint32_t p = std::vector<std::uint32_t>{2, 3, 5}[seed % 3];
    const std::uint64_t n = 7 + seed % 6;
    const auto graph = graph_of(n, random_triplets(seed * 7 + 1, n, 4, 0.5 + 0.05 * (seed % 5)));
    RipsParameters parameters;
    parameters.max_dim = 1 + seed % 2;
    parameters.modulus = p;
    parameters.threads = c.threads;
    if (seed % 4 == 1) parameters.threshold = 3.0;
    SCOPED_TRACE(fmt::format("seed {} n {} p {}", seed, n, p));
    const auto plain = pipeline::rips_persistence_with_classes(graph, parameters);
    ASSERT_TRUE(plain) << plain.error().display();

    parameters.collapse_edges = true;
    parameters.collapse_schedule = c.schedule;
    parameters.collapse_objective = c.objective;
    parameters.collapse_work_limit = c.work_limit;
    const auto lifted = pipeline::rips_persistence_with_classes(graph, parameters);
    ASSERT_TRUE(lifted) << lifted.error().display();
    EXPECT_EQ(lifted->bars, plain->bars);
    ASSERT_EQ(lifted->spaces.size(), plain->spaces.size());
    for (std::size_t s = 0; s < lifted->spaces.size(); ++s) {
      EXPECT_EQ(lifted->spaces[s].bar, plain->spaces[s].bar);
      EXPECT_EQ(lifted->spaces[s].classes.size(), plain->spaces[s].classes.size());
    }
    brute_force::check_explained(graph, *lifted, p, random);

    // Terms on edges the collapse removed show that the lift had work to do.
    RipsParameters serial = parameters;
    serial.collapse_schedule = CollapseSchedule::Serial;
    serial.threads = 1;
    const auto collapse = kyven::collapse::execution::collapse_impl(graph, parameters.threshold);
    ASSERT_TRUE(collapse);
    removed += collapse->certificate.steps.size();
    const auto reduced_edges = edge_set(collapse->reduced);
    for (const auto& space : lifted->spaces) {
      for (const auto& item : space.classes) {
        for (const auto& term : item.cocycle.terms) {
          restored_terms += reduced_edges.count({term.u, term.v}) == 0 ? 1 : 0;
        }
      }
    }
    if (c.schedule == CollapseSchedule::Ordered || c.schedule == CollapseSchedule::Serial) {
      // The ordered schedule removes what the serial one removes, at every
      // thread count: the same certificate, so the same classes, identities
      // included.
      EXPECT_EQ(*lifted, pipeline::rips_persistence_with_classes(graph, serial).value());
    }
  }
  EXPECT_GT(removed, 0u);
  EXPECT_GT(restored_terms, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ThroughCollapse,
    testing::Values(ScheduleCase{"serial", CollapseSchedule::Serial, {}, {}, 1},
                    ScheduleCase{"serial_4_threads", CollapseSchedule::Serial, {}, {}, 4},
                    ScheduleCase{"ordered_1_thread", CollapseSchedule::Ordered, {}, {}, 1},
                    ScheduleCase{"ordered_2_threads", CollapseSchedule::Ordered, {}, {}, 2},
                    ScheduleCase{"ordered_8_threads", CollapseSchedule::Ordered, {}, {}, 8},
                    ScheduleCase{"rounds_1_thread", CollapseSchedule::Rounds, {}, {}, 1},
                    ScheduleCase{"rounds_8_threads", CollapseSchedule::Rounds, {}, {}, 8},
                    ScheduleCase{"adaptive_h1", CollapseSchedule::Adaptive, CollapseObjective::H1, {}, 1},
                    ScheduleCase{"adaptive_h2", CollapseSchedule::Adaptive, CollapseObjective::H2, {}, 1},
                    ScheduleCase{"adaptive_h2_work_limit_5", CollapseSchedule::Adaptive,
                                 CollapseObjective::H2, 5, 1},
                    ScheduleCase{"adaptive_h1_work_limit_0_4_threads", CollapseSchedule::Adaptive,
                                 CollapseObjective::H1, 0, 4}),
    CaseName());

TEST(ThroughCollapse, NothingRemovedGivesTheSameDiagram) {
  for (std::uint32_t p : {2u, 3u}) {
    const auto graph = cycle(5);
    RipsParameters parameters;
    parameters.modulus = p;
    const auto plain = pipeline::rips_persistence_with_classes(graph, parameters);
    parameters.collapse_edges = true;
    const auto lifted = pipeline::rips_persistence_with_classes(graph, parameters);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(lifted);
    EXPECT_TRUE(kyven::collapse::execution::collapse_impl(graph, std::nullopt)->certificate.steps.empty());
    ASSERT_EQ(lifted->spaces.size(), 1u);
    EXPECT_EQ(*lifted, *plain);
  }
}

}  // namespace
