#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/fixtures.hpp"
#include "collapse/ordered.hpp"
#include "collapse/parallel.hpp"
#include "support/case_name.hpp"
#include "support/collapse_reference.hpp"
#include "support/constants.hpp"

namespace {

using kyven::Result;
using kyven::collapse::model::CollapsedRips;
using kyven::collapse::model::Completeness;
using kyven::collapse::model::PositionKind;
using kyven::collapse::model::RemovalStep;
using kyven::collapse::model::WitnessSegment;
using kyven::collapse::preparation::PreparedCollapse;
using kyven::collapse::fixtures::graph;
using kyven::collapse::fixtures::random_graph;
using kyven::collapse::fixtures::random_points;
using kyven::core::model::CollapseObjective;
using kyven::core::pool::WorkerPool;
using kyven::distances::DistanceMatrix;
using kyven::distances::SparseDistanceMatrix;
namespace collapse = kyven::collapse;
namespace support = kyven::testing_support;

using kyven::testing_support::inf;

WorkerPool* pool_of(std::uint64_t threads) {
  static std::map<std::uint64_t, std::unique_ptr<WorkerPool>> pools;
  auto& pool = pools[threads];
  if (!pool) {
    pool = std::make_unique<WorkerPool>(*WorkerPool::build(threads));
  }
  return pool.get();
}

// A schedule run on a prepared input.
struct Schedule {
  std::string name;
  std::function<Result<CollapsedRips>(PreparedCollapse)> run;
};

Schedule serial() { return {"serial", collapse::execution::collapse_prepared}; }

// Without a pool the stages are tested on the calling thread.
Schedule ordered(std::uint64_t threads, std::uint64_t stage) {
  return {"ordered_t" + std::to_string(threads) + "_s" + std::to_string(stage),
          [=](PreparedCollapse prepared) {
            return collapse::ordered::OrderedExecution(std::move(prepared))
                .run(threads < 2 ? nullptr : pool_of(threads), stage);
          }};
}

Schedule rounds(std::uint64_t threads) {
  return {"rounds_t" + std::to_string(threads), [=](PreparedCollapse prepared) {
            return collapse::parallel::SnapshotExecution(std::move(prepared))
                .run(threads < 2 ? nullptr : pool_of(threads));
          }};
}

Schedule adaptive(CollapseObjective objective, std::optional<std::uint64_t> limit) {
  return {std::string(objective == CollapseObjective::H1 ? "adaptive_h1" : "adaptive_h2") +
              (limit ? "_limit" + std::to_string(*limit) : ""),
          [=](PreparedCollapse prepared) {
            return collapse::adaptive::AdaptiveExecution(std::move(prepared), limit, objective)
                .run();
          }};
}

std::vector<Schedule> ordered_variants() {
  std::vector<Schedule> variants;
  for (std::uint64_t threads : {1, 2, 3, 8}) {
    for (std::uint64_t stage : {1, 2, 3}) {
      variants.push_back(ordered(threads, stage));
    }
    variants.push_back(ordered(threads, collapse::ordered::stage_size(threads)));
  }
  return variants;
}

std::vector<Schedule> every_schedule() {
  std::vector<Schedule> schedules{serial()};
  for (auto& variant : ordered_variants()) {
    schedules.push_back(std::move(variant));
  }
  for (std::uint64_t threads : {0, 2, 16}) {
    schedules.push_back(rounds(threads));
  }
  for (auto objective : {CollapseObjective::H1, CollapseObjective::H2}) {
    for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, {0}, {7}, {60}}) {
      schedules.push_back(adaptive(objective, limit));
    }
  }
  return schedules;
}

CollapsedRips run(const Schedule& schedule, const SparseDistanceMatrix& input,
                  std::optional<double> threshold) {
  auto prepared = collapse::preparation::prepare(input, threshold);
  EXPECT_TRUE(prepared.has_value());
  auto result = schedule.run(std::move(*prepared));
  EXPECT_TRUE(result.has_value()) << schedule.name;
  return std::move(*result);
}

// What holds after every run: the steps are removals the definition allows,
// in order, and with the reduced graph they split the prepared edges; a
// complete run leaves nothing removable; positions never go back; the
// statistics count what the certificate holds.
void expect_valid(const CollapsedRips& result, const support::DistanceTable& prepared,
                  const std::string& where) {
  const auto& certificate = result.certificate;
  EXPECT_EQ(support::replay_collapse(prepared, result), "") << where;
  if (certificate.completeness == Completeness::CompleteFixedPoint) {
    EXPECT_EQ(support::brute_force_removable_edge(support::table_of(result.reduced),
                                                  certificate.terminal_level),
              std::nullopt)
        << where;
  }
  const auto& statistics = result.statistics;
  EXPECT_EQ(statistics.input_edges, certificate.input_edge_count) << where;
  EXPECT_EQ(statistics.kept_edges, certificate.output_edge_count) << where;
  EXPECT_EQ(statistics.removed_edges, certificate.steps.size()) << where;
  std::uint64_t segments = 0;
  std::uint64_t previous = 1;
  for (std::size_t k = 0; k < certificate.steps.size(); ++k) {
    const RemovalStep& step = certificate.steps[k];
    segments += step.witness.size();
    if (certificate.algorithm_version == 3) {
      EXPECT_EQ(step.position.kind, PositionKind::Sequence) << where;
      EXPECT_EQ(step.position.number, k + 1) << where;
      continue;
    }
    EXPECT_EQ(step.position.kind,
              certificate.algorithm_version == 2 ? PositionKind::Round : PositionKind::Pass)
        << where;
    EXPECT_GE(step.position.number, previous) << where;
    EXPECT_LT(step.position.number, statistics.passes) << where;
    previous = step.position.number;
  }
  if (!certificate.steps.empty() && certificate.algorithm_version != 3) {
    EXPECT_EQ(certificate.steps.front().position.number, 1u) << where;
  }
  EXPECT_EQ(statistics.witness_segments, segments) << where;
  if (certificate.work_limit) {
    EXPECT_LE(certificate.work, *certificate.work_limit) << where;
  }
}

// Random graphs and point sets with many ties, at thresholds absent, equal
// to an edge value, +infinity and -0.0.
struct Input {
  std::string name;
  SparseDistanceMatrix graph;
  std::optional<double> threshold;
};

std::vector<Input> random_inputs() {
  std::mt19937_64 random(2024);
  std::vector<Input> inputs;
  for (int k = 0; k < 10; ++k) {
    const std::uint64_t n = 6 + 2 * k;
    auto input = random_graph(random, n, 0.3 + 0.05 * k, 3 + k % 3, k % 3);
    std::optional<double> threshold;
    switch (k % 4) {
      case 1:
        threshold = input.edges().empty() ? 1.0 : input.edges().front().d;
        break;
      case 2:
        threshold = inf;
        break;
      case 3:
        threshold = -0.0;
        break;
    }
    inputs.push_back({"graph" + std::to_string(k), std::move(input), threshold});
    const auto matrix = random_points(random, n, 2 + k % 2, 3);
    inputs.push_back({"points" + std::to_string(k), *matrix.to_sparse_at(matrix.enclosing_radius()),
                      k % 2 == 0 ? std::nullopt : std::optional<double>{1.5}});
  }
  return inputs;
}

TEST(ScheduleTest, EveryScheduleLeavesAValidCollapse) {
  const auto schedules = every_schedule();
  for (const Input& input : random_inputs()) {
    const auto prepared = support::within(support::table_of(input.graph),
                                          input.threshold.value_or(inf));
    for (const Schedule& schedule : schedules) {
      expect_valid(run(schedule, input.graph, input.threshold), prepared,
                   input.name + " " + schedule.name);
    }
  }
}

// The serial and rounds schedules against their definitions without dirty
// flags or acceptance records: the same steps, witnesses, passes and rounds.
TEST(ScheduleTest, SerialAndRoundsFollowTheirDefinitions) {
  std::uint64_t deferred = 0;
  std::uint64_t second_passes = 0;
  for (const Input& input : random_inputs()) {
    const auto prepared = support::within(support::table_of(input.graph),
                                          input.threshold.value_or(inf));
    const auto serial_result = run(serial(), input.graph, input.threshold);
    const double level = serial_result.certificate.terminal_level;
    const auto [serial_steps, passes] = support::reference_serial(prepared, level);
    EXPECT_EQ(serial_result.certificate.steps, serial_steps) << input.name;
    EXPECT_EQ(serial_result.statistics.passes, passes) << input.name;
    const auto rounds_result = run(rounds(2), input.graph, input.threshold);
    const auto [rounds_steps, round_count] = support::reference_rounds(prepared, level);
    EXPECT_EQ(rounds_result.certificate.steps, rounds_steps) << input.name;
    EXPECT_EQ(rounds_result.statistics.passes, round_count) << input.name;
    for (const auto& step : rounds_result.certificate.steps) {
      deferred += step.position.number > 1;
    }
    for (const auto& step : serial_result.certificate.steps) {
      second_passes += step.position.number > 1;
    }
  }
  // Both schedules went beyond their first pass or round.
  EXPECT_GT(deferred, 0u);
  EXPECT_GT(second_passes, 0u);
}

// The adaptive schedule against its definition, with and without a limit.
TEST(ScheduleTest, AdaptiveFollowsItsDefinition) {
  std::uint64_t limited = 0;
  for (const Input& input : random_inputs()) {
    const auto prepared = support::within(support::table_of(input.graph),
                                          input.threshold.value_or(inf));
    for (auto objective : {CollapseObjective::H1, CollapseObjective::H2}) {
      for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, {0}, {7}, {60}}) {
        const auto result = run(adaptive(objective, limit), input.graph, input.threshold);
        const auto expected = support::reference_adaptive(
            prepared, result.certificate.terminal_level, objective == CollapseObjective::H2, limit);
        const std::string where = input.name + " " + adaptive(objective, limit).name;
        EXPECT_EQ(result.certificate.steps, expected.steps) << where;
        EXPECT_EQ(result.statistics.passes, expected.passes) << where;
        EXPECT_EQ(result.certificate.work, expected.work) << where;
        // Every unit of work is one test, kept refusals included.
        EXPECT_EQ(result.statistics.edge_tests, expected.work) << where;
        EXPECT_EQ(result.certificate.completeness == Completeness::BudgetLimited,
                  expected.budget_limited)
            << where;
        limited += expected.budget_limited && !expected.steps.empty();
      }
    }
  }
  EXPECT_GT(limited, 0u);
}

// Graphs with lists over 128 entries, so that dirty marking gives up.
std::vector<SparseDistanceMatrix> hub_graphs() {
  std::mt19937_64 random(77);
  std::vector<SparseDistanceMatrix> graphs;
  for (std::uint64_t hubs : {2, 3, 5}) {
    graphs.push_back(random_graph(random, 160, 0.06, 4, hubs));
  }
  return graphs;
}

// Vertices 0 to 3 hold 129 leaves each, so removals between two of them
// give up their dirty marks. In a later pass, a removal whose staged result
// was invalidated has a smaller closed common neighbourhood than on the
// stage's graph; marks taken there would send the ordered walk to an edge
// that the serial walk leaves for the next pass.
SparseDistanceMatrix stale_marks_graph() {
  std::vector<kyven::distances::Triplet> triplets{
      {0, 1, 3}, {0, 2, 2}, {0, 5, 2},  {0, 6, 3},  {0, 7, 1},  {0, 8, 3},  {0, 9, 1},
      {0, 10, 2}, {1, 2, 2}, {1, 4, 1}, {1, 6, 2},  {1, 9, 3},  {2, 3, 2},  {2, 4, 1},
      {2, 5, 2}, {2, 8, 1}, {2, 9, 1},  {2, 10, 3}, {3, 7, 2},  {3, 8, 3},  {3, 9, 3},
      {3, 10, 1}, {4, 9, 1}, {4, 10, 3}, {5, 8, 1}, {5, 9, 3},  {7, 8, 2},  {8, 9, 1},
      {8, 10, 1}, {9, 10, 3}};
  std::uint64_t leaf = 11;
  for (std::uint64_t hub = 0; hub < 4; ++hub) {
    for (int k = 0; k < 129; ++k) {
      triplets.push_back({hub, leaf++, 0.5});
    }
  }
  return graph(leaf, triplets);
}

// The ordered schedule's certificate is the serial one at every thread
// count and stage size; only its statistics may differ.
TEST(ScheduleTest, OrderedReproducesSerial) {
  auto inputs = random_inputs();
  inputs.push_back({"stale_marks", stale_marks_graph(), std::nullopt});
  std::size_t long_lists = 0;
  for (auto& graph : hub_graphs()) {
    for (const auto& step : run(serial(), graph, std::nullopt).certificate.steps) {
      long_lists += std::min(graph.offsets[step.u + 1] - graph.offsets[step.u],
                             graph.offsets[step.v + 1] - graph.offsets[step.v]) > 128;
    }
    inputs.push_back({"hubs", std::move(graph), std::nullopt});
  }
  // The hub graphs remove edges between two long lists.
  EXPECT_GT(long_lists, 0u);
  for (const Input& input : inputs) {
    const auto expected = run(serial(), input.graph, input.threshold);
    for (const Schedule& schedule : ordered_variants()) {
      const auto actual = run(schedule, input.graph, input.threshold);
      EXPECT_EQ(actual.certificate, expected.certificate) << input.name << " " << schedule.name;
      EXPECT_EQ(actual.reduced.edges(), expected.reduced.edges());
      EXPECT_EQ(actual.statistics.passes, expected.statistics.passes);
    }
  }
}

TEST(ScheduleTest, RoundsAreTheSameAtEveryThreadCount) {
  auto inputs = random_inputs();
  for (auto& graph : hub_graphs()) {
    inputs.push_back({"hubs", std::move(graph), std::nullopt});
  }
  for (const Input& input : inputs) {
    const auto expected = run(rounds(0), input.graph, input.threshold);
    for (std::uint64_t threads : {1, 2, 16}) {
      const auto actual = run(rounds(threads), input.graph, input.threshold);
      EXPECT_EQ(actual.certificate, expected.certificate) << input.name << " " << threads;
      EXPECT_EQ(actual.statistics, expected.statistics) << input.name << " " << threads;
    }
  }
}

// A dense matrix and its graph at the same threshold, and every owned entry
// and its prepared form, give one certificate.
TEST(ScheduleTest, DenseAndSparseInputsAgree) {
  std::mt19937_64 random(9);
  for (int k = 0; k < 6; ++k) {
    const auto matrix = random_points(random, 14, 3, 3);
    const std::optional<double> threshold =
        k % 2 == 0 ? std::nullopt : std::optional<double>{std::sqrt(3.0)};
    const auto graph = *matrix.to_sparse_at(threshold.value_or(matrix.enclosing_radius()));
    const std::optional<double> graph_threshold =
        threshold ? threshold : std::optional<double>{matrix.enclosing_radius()};
    const auto serial_sparse = collapse::execution::collapse_impl(graph, graph_threshold);
    const auto serial_dense = collapse::execution::collapse_impl(matrix, threshold);
    ASSERT_TRUE(serial_sparse && serial_dense);
    auto without_threshold = serial_dense->certificate;
    without_threshold.requested_threshold = graph_threshold;
    EXPECT_EQ(without_threshold, serial_sparse->certificate);
    EXPECT_EQ(serial_dense->reduced.edges(), serial_sparse->reduced.edges());
    for (std::uint64_t threads : {0, 2, 3}) {
      EXPECT_EQ(collapse::ordered::collapse_ordered_owned(graph, graph_threshold, threads)
                    ->certificate,
                serial_sparse->certificate);
      EXPECT_EQ(collapse::parallel::collapse_dense_rounds_parallel(matrix, threshold, threads)
                    ->certificate.steps,
                collapse::parallel::collapse_sparse_rounds_parallel(graph, graph_threshold, 0)
                    ->certificate.steps);
    }
  }
}

// Edge values 1 (0-1), 2 (0-2), 3 (1-2): the longest edge goes with apex 0
// and marks all three dirty; the other two are tested again in the same pass
// and stay (no common neighbour is left); pass 2 considers nothing.
TEST(ScheduleTest, SerialTriangle) {
  auto result = collapse::execution::collapse_impl(graph(3, {{0, 1, 1}, {0, 2, 2}, {1, 2, 3}}),
                                                   std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->certificate.steps,
            (std::vector<RemovalStep>{{1, 2, 3, {PositionKind::Pass, 1}, {{3, 0}}}}));
  EXPECT_EQ(result->statistics.passes, 2u);
  EXPECT_EQ(result->statistics.edge_tests, 3u);
  EXPECT_EQ(result->statistics.largest_common_neighbourhood, 1u);
  EXPECT_EQ(result->reduced.edges(),
            (std::vector<kyven::distances::Triplet>{{0, 1, 1}, {0, 2, 2}}));
  EXPECT_EQ(result->certificate.algorithm_version, 1u);
  EXPECT_EQ(result->certificate.terminal_level, 3.0);
}

// K4 with values 1 (0-1), 2 (0-2), 3 (0-3), 4 (1-2), 5 (1-3), 6 (2-3): in
// round 1, 2-3, 1-3 and 1-2 are removable on the snapshot, but 1-3 and 1-2
// lie inside the closed neighbourhood of 2-3, accepted first; round 2 tests
// them again without 2-3 and takes both; round 3 finds nothing.
TEST(ScheduleTest, RoundsDeferOverlappingRemovals) {
  const auto k4 = graph(4, {{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {1, 2, 4}, {1, 3, 5}, {2, 3, 6}});
  for (std::uint64_t threads : {0, 2}) {
    auto result = collapse::parallel::collapse_sparse_rounds_parallel(k4, std::nullopt, threads);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->certificate.steps,
              (std::vector<RemovalStep>{{2, 3, 6, {PositionKind::Round, 1}, {{6, 0}}},
                                        {1, 3, 5, {PositionKind::Round, 2}, {{5, 0}}},
                                        {1, 2, 4, {PositionKind::Round, 2}, {{4, 0}}}}));
    EXPECT_EQ(result->statistics.passes, 3u);
    EXPECT_EQ(result->certificate.algorithm_version, 2u);
  }
  // The serial schedule removes the same three in one pass.
  auto serial_result = collapse::execution::collapse_impl(k4, std::nullopt);
  ASSERT_TRUE(serial_result.has_value());
  ASSERT_EQ(serial_result->certificate.steps.size(), 3u);
  EXPECT_EQ(serial_result->certificate.steps.back().position.number, 1u);
}

struct TrivialCase {
  std::string name;
  Schedule schedule;
  std::uint64_t edge_tests;
  std::uint64_t work;
  Completeness completeness;
};

class TrivialGraphTest : public testing::TestWithParam<TrivialCase> {};

// No edges: one pass or round, no tests, no steps; a 4-cycle, where nothing
// is removable: one pass or round testing every edge once.
TEST_P(TrivialGraphTest, OnePass) {
  const TrivialCase& c = GetParam();
  auto empty = run(c.schedule, graph(3, {}), std::nullopt);
  EXPECT_EQ(empty.statistics.passes, 1u);
  EXPECT_EQ(empty.statistics.edge_tests, 0u);
  EXPECT_EQ(empty.certificate.completeness, Completeness::CompleteFixedPoint);
  EXPECT_EQ(empty.certificate.work, 0u);
  EXPECT_EQ(empty.reduced.n, 3u);

  auto cycle = run(c.schedule, graph(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}}), std::nullopt);
  EXPECT_EQ(cycle.statistics.passes, 1u);
  EXPECT_EQ(cycle.statistics.edge_tests, c.edge_tests);
  EXPECT_TRUE(cycle.certificate.steps.empty());
  EXPECT_EQ(cycle.certificate.output_edge_count, 4u);
  EXPECT_EQ(cycle.certificate.work, c.work);
  EXPECT_EQ(cycle.certificate.completeness, c.completeness);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrivialGraphTest,
    testing::Values(
        TrivialCase{"Serial", serial(), 4, 0, Completeness::CompleteFixedPoint},
        TrivialCase{"Ordered", ordered(2, 2), 4, 0, Completeness::CompleteFixedPoint},
        TrivialCase{"Rounds", rounds(2), 4, 0, Completeness::CompleteFixedPoint},
        TrivialCase{"AdaptiveH1", adaptive(CollapseObjective::H1, std::nullopt), 4, 4,
                    Completeness::CompleteFixedPoint},
        // The limit is checked only before a test: the scan spends it all and
        // finds nothing, so the run is complete.
        TrivialCase{"AdaptiveLimitEqualToEdges", adaptive(CollapseObjective::H2, 4), 4, 4,
                    Completeness::CompleteFixedPoint},
        TrivialCase{"AdaptiveLimitZero", adaptive(CollapseObjective::H2, 0), 0, 0,
                    Completeness::BudgetLimited},
        TrivialCase{"AdaptiveLimitThree", adaptive(CollapseObjective::H2, 3), 3, 3,
                    Completeness::BudgetLimited}),
    kyven::testing_support::CaseName());

// The adaptive certificate records what it was asked and what it spent.
TEST(ScheduleTest, AdaptiveCertificate) {
  const auto k4 = graph(4, {{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {1, 2, 4}, {1, 3, 5}, {2, 3, 6}});
  auto result = run(adaptive(CollapseObjective::H1, 100), k4, std::nullopt);
  EXPECT_EQ(result.certificate.algorithm_version, 3u);
  EXPECT_EQ(result.certificate.objective, CollapseObjective::H1);
  EXPECT_EQ(result.certificate.work_limit, 100u);
  EXPECT_EQ(result.certificate.work, result.statistics.edge_tests);
  EXPECT_EQ(result.certificate.completeness, Completeness::CompleteFixedPoint);
  EXPECT_GT(result.statistics.score_evaluations, 0u);
  // Limit 0 with edges: no test, one pass.
  auto stopped = run(adaptive(CollapseObjective::H2, 0), k4, std::nullopt);
  EXPECT_EQ(stopped.statistics.passes, 1u);
  EXPECT_EQ(stopped.certificate.work, 0u);
  EXPECT_TRUE(stopped.certificate.steps.empty());
  EXPECT_EQ(stopped.certificate.completeness, Completeness::BudgetLimited);
  // The other schedules record no objective, limit or work.
  for (const Schedule& schedule : {serial(), rounds(0)}) {
    auto other = run(schedule, k4, std::nullopt);
    EXPECT_FALSE(other.certificate.objective || other.certificate.work_limit);
    EXPECT_EQ(other.certificate.work, 0u);
    EXPECT_EQ(other.statistics.score_evaluations, 0u);
  }
}

struct PlanCase {
  std::string name;
  std::vector<collapse::adaptive::Candidate> candidates;
  std::vector<std::uint64_t> edge_order;
};

class PlanPassTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanPassTest, CandidateOrder) {
  auto candidates = GetParam().candidates;
  collapse::adaptive::AdaptiveExecution::plan_pass(candidates);
  std::vector<std::uint64_t> order;
  for (const auto& candidate : candidates) {
    order.push_back(candidate.edge);
  }
  EXPECT_EQ(order, GetParam().edge_order);
}

// {score, secondary, common, live pairs, edge}
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanPassTest,
    testing::Values(
        // h1: equal neighbourhood sizes go by edge index.
        PlanCase{"H1TiesByEdgeIndex", {{2, 0, 2, 0, 9}, {3, 0, 3, 0, 4}, {2, 0, 2, 0, 1}},
                 {4, 1, 9}},
        // h2: equal live-pair counts go by the larger neighbourhood, then
        // by edge index.
        PlanCase{"H2TiesBySizeThenEdgeIndex",
                 {{1, 2, 2, 1, 3}, {1, 4, 4, 1, 8}, {1, 4, 4, 1, 5}, {6, 4, 4, 6, 7}},
                 {7, 5, 8, 3}}),
    kyven::testing_support::CaseName());

// Removals interleave with the scores: an edge whose neighbourhood an
// earlier removal of the pass changed is tested again before it goes, and
// the sequence numbers run on across passes without a gap.
TEST(ScheduleTest, AdaptiveRetestsAndSequences) {
  std::mt19937_64 random(31);
  std::uint64_t skipped = 0;
  for (int k = 0; k < 12; ++k) {
    const auto input = random_graph(random, 16, 0.5, 3, 0);
    for (auto objective : {CollapseObjective::H1, CollapseObjective::H2}) {
      auto result = run(adaptive(objective, std::nullopt), input, std::nullopt);
      skipped += result.statistics.score_evaluations - 2 * result.certificate.steps.size();
      expect_valid(result, support::table_of(input), "adaptive " + std::to_string(k));
    }
  }
  // Some scanned candidates were no longer removable when their turn came.
  EXPECT_GT(skipped, 0u);
}

}  // namespace
