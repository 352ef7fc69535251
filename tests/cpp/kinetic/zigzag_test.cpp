/*
 * Checks the cohomology zigzag and the per-event cohomology changes that a kinetic filtration
 * gives at one scale. Nodes alternate between open intervals and event times, and each event's
 * graph contains the graphs on both sides, so the arrows lead from the event node outwards. The
 * tests rebuild the graph at each node from exact samples, compute its space directly and compare
 * ranks and ids. Others use small hand-made filtrations to fix how swaps, traded edges and
 * eventless intervals behave, and which refusal comes first.
 */
#include <gtest/gtest.h>

#include <string>

#include "cohomology/api.hpp"
#include "fixtures.hpp"
#include "kinetic/model.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"

namespace {

using namespace kyven::kinetic_test;
using kyven::cohomology::model::CohomologyLimits;
using kyven::kinetic::EventNode;
using kyven::kinetic::KineticFiltration;
using kyven::kinetic::OpenNode;
using kyven::testing_support::error_message;
using kyven::zigzag::ZigzagDirection;
using kyven::zigzag::ZigzagLimits;

kyven::distances::SparseDistanceMatrix graph_of(std::uint64_t n, const std::set<Key>& edges) {
  std::vector<kyven::distances::Triplet> triplets;
  // Every edge gets the value 0, so any non-negative scale admits it and the edge set alone
  // decides the space.
  for (const auto& [u, v] : edges) triplets.push_back({u, v, 0.0});
  return *kyven::distances::SparseDistanceMatrix::from_triplets(n, triplets);
}

// A square 0-1-2-3 whose diagonal 0-2 comes and goes, with edges moving
// through the scale 1: cycles open and close.
std::vector<KineticEdge> square_with_diagonal() {
  // At scale 1, edge 1-2 with weight t/2 leaves after t = 2, just when 0-3 and 0-2 come down to 1.
  // At t = 2 itself all five edges are active. Swaps at 1 and 3 bring the events to three, hence
  // seven nodes.
  return {{0, 1, 0.5, 0.0}, {1, 2, 0.0, 0.5}, {2, 3, 0.5, 0.0}, {0, 3, 2.0, -0.5}, {0, 2, 1.5, -0.25}};
}

TEST(KineticZigzag, NodeRanksEqualSpacesAtTheTestsSamples) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 25; ++trial) {
    const std::uint64_t n = 3 + random() % 3;
    const auto given = trial == 0 ? square_with_diagonal() : random_kinetic_edges(random, n);
    const std::uint64_t vertices = trial == 0 ? 4 : n;
    const auto edges = normalised(given);
    const double scale = trial == 0 ? 1.0 : static_cast<double>(random() % 9) / 2.0;
    const std::uint64_t dimension = trial % 2;
    // Dimension follows the trial modulo 2 and the modulus the trial modulo 3, so the first four
    // trials already cover all four combinations.
    const std::uint32_t p = trial % 3 == 0 ? 2 : 3;
    auto f = filtration_of(vertices, given);
    auto zigzag = f.cohomology_zigzag(dimension, p, {}, {}, scale);
    ASSERT_TRUE(zigzag.has_value()) << zigzag.error().message();
    // The test's own samples: every meeting time (swaps too), with the
    // midpoints around them.
    std::vector<Q> times{Q(0)};
    for (const auto& [time, meeting] : brute_meetings(edges, 0, 4, scale)) times.push_back(time);
    times.push_back(Q(4));
    // k event times give k event nodes and k + 1 open ones around them, with an arrow between each
    // two neighbours.
    const std::size_t k = times.size() - 2;
    ASSERT_EQ(zigzag->nodes.size(), 2 * k + 1);
    ASSERT_EQ(zigzag->arrows.size(), 2 * k);
    std::vector<std::uint64_t> ranks;
    for (std::size_t j = 0; j < zigzag->nodes.size(); ++j) {
      // Even nodes are the gaps, sampled at their midpoints, and odd nodes the events. For times
      // 0, 1, 4 the samples are 1/2, 1 and 5/2.
      const Q sample = j % 2 == 0 ? (times[j / 2] + times[j / 2 + 1]) / 2 : times[j / 2 + 1];
      const auto active = active_at(edges, sample, Q(scale));
      const auto space = kyven::cohomology::api::cohomology_space(graph_of(vertices, active), dimension,
                                                                  scale, p, CohomologyLimits{});
      ASSERT_TRUE(space.has_value());
      const auto& node = zigzag->nodes[j];
      EXPECT_EQ(node.rank, space->classes.size()) << "trial " << trial << " node " << j;
      // Equal ranks could come from different graphs; the id ties the node to the space of this
      // very graph.
      EXPECT_EQ(node.space_id, space->id);
      EXPECT_EQ(node.active_edges, active.size());
      EXPECT_EQ(std::holds_alternative<OpenNode>(node.kind), j % 2 == 0);
      ranks.push_back(node.rank);
    }
    for (std::size_t j = 0; j < zigzag->arrows.size(); ++j) {
      // Edges at the scale count as active, so an event's graph holds both those leaving and those
      // entering. Cohomology restricts from it to either side: backward to the gap before, forward
      // to the gap after.
      EXPECT_EQ(zigzag->arrows[j].direction, j % 2 == 0 ? ZigzagDirection::Backward : ZigzagDirection::Forward);
      // In degree 0 a restriction to a subgraph is injective.
      if (dimension == 0) {
        // Arrow j joins nodes j and j + 1, and j | 1 picks the odd one, the event node it starts
        // from. An injective map has the rank of its source.
        EXPECT_EQ(zigzag->arrows[j].restriction.image_rank, ranks[j | 1]);
      }
    }
    EXPECT_EQ(zigzag->barcode.dimensions, ranks);
    EXPECT_EQ(zigzag->dimension, dimension);
    EXPECT_EQ(zigzag->modulus, p);
    EXPECT_EQ(zigzag->scale, scale);
  }
}

TEST(KineticZigzag, APureSwapGivesIsomorphisms) {
  // A triangle whose two edges swap order below the scale.
  const std::vector<KineticEdge> edges{{0, 1, 0.0, 0.5}, {1, 2, 1.0, 0.0}, {0, 2, 0.5, 0.0}};
  auto f = filtration_of(3, edges);
  for (const std::uint64_t dimension : {0u, 1u}) {
    auto zigzag = f.cohomology_zigzag(dimension, 2, {}, {}, 10.0);
    ASSERT_TRUE(zigzag.has_value());
    ASSERT_EQ(zigzag->nodes.size(), 5u);  // swaps at 1 and 2
    for (const auto& arrow : zigzag->arrows) {
      // Equal image rank and node rank on every arrow is what makes each restriction an
      // isomorphism, since the graph never changes.
      EXPECT_EQ(arrow.restriction.image_rank, zigzag->nodes.front().rank);
    }
    const std::uint64_t rank = zigzag->nodes.front().rank;
    // A zero rank must leave the barcode empty rather than hold an interval of multiplicity 0;
    // otherwise one interval spans all the nodes, 0 to 4.
    ASSERT_EQ(zigzag->barcode.intervals.size(), rank == 0 ? 0u : 1u);
    if (rank > 0) {
      EXPECT_EQ(zigzag->barcode.intervals[0].start, 0u);
      EXPECT_EQ(zigzag->barcode.intervals[0].end, 4u);
      EXPECT_EQ(zigzag->barcode.intervals[0].multiplicity, rank);
    }
    auto events = f.cohomology_events(dimension, 2, {}, 10.0);
    ASSERT_TRUE(events.has_value());
    // Swaps are reported here as well, though the space before and after is the same.
    ASSERT_EQ(events->size(), 2u);
    for (const auto& event : *events) {
      EXPECT_TRUE(event.relation.is_isomorphism());
      EXPECT_EQ(event.before_space_id, event.after_space_id);
    }
  }
}

// At t = 2 the diagonal 0-2 leaves the scale as the edge 0-3 enters it: the
// samples around the event hold as many edges but not the same ones, so the
// space after is the new graph's (a cycle), not the one before (a filled
// triangle with a pendant edge).
TEST(KineticCohomologyEvents, AnEdgeTradedForAnotherAtOneTime) {
  const std::vector<KineticEdge> edges{
      {0, 1, 0.5, 0.0}, {1, 2, 0.5, 0.0}, {2, 3, 0.5, 0.0}, {0, 2, 0.5, 0.25}, {0, 3, 2.0, -0.5}};
  auto f = filtration_of(4, edges);
  auto events = f.cohomology_events(1, 2, {}, 1.0);
  ASSERT_TRUE(events.has_value()) << events.error().message();
  ASSERT_FALSE(events->empty());
  // The first event is the trade: 0.5 + 0.25t and 2 - 0.5t both reach 1 at t = 2, and 0-3 meets
  // the still edges later, at 3.
  const auto& traded = events->front();
  EXPECT_EQ(traded.event.time, 2.0);
  EXPECT_EQ(traded.before_rank, 0u);
  EXPECT_EQ(traded.after_rank, 1u);
  // Built from a plain cycle with no filtration involved, so a space wrongly carried over from
  // before the event cannot match its id.
  const auto cycle = kyven::cohomology::api::cohomology_space(
      graph_of(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}), 1, 1.0, 2, CohomologyLimits{});
  ASSERT_TRUE(cycle.has_value());
  EXPECT_EQ(traded.after_space_id, cycle->id);
}

TEST(KineticZigzag, NoEventGivesOneOpenNode) {
  auto f = filtration_of(3, {{0, 1, 0.0, 0.0}, {1, 2, 0.0, 0.0}, {0, 2, 0.0, 0.0}});
  auto zigzag = f.cohomology_zigzag(0, 3, {}, {}, 1.0);
  ASSERT_TRUE(zigzag.has_value());
  ASSERT_EQ(zigzag->nodes.size(), 1u);
  // With no event the single gap is the whole interval [0, 4], sampled at 2. The three identical
  // edges make three tied pairs and no swaps.
  EXPECT_EQ(std::get<OpenNode>(zigzag->nodes[0].kind).time, 2.0);
  EXPECT_EQ(zigzag->barcode.intervals.size(), 1u);
  EXPECT_EQ(zigzag->persistent_ties, 3u);
  auto events = f.cohomology_events(0, 3, {}, 1.0);
  ASSERT_TRUE(events.has_value());
  EXPECT_TRUE(events->empty());
}

TEST(KineticCohomologyEvents, RanksAroundEachEvent) {
  auto f = filtration_of(4, square_with_diagonal());
  auto events = f.cohomology_events(1, 2, {}, 1.0);
  ASSERT_TRUE(events.has_value());
  auto zigzag = f.cohomology_zigzag(1, 2, {}, {}, 1.0);
  ASSERT_TRUE(zigzag.has_value());
  // Event g sits at node 2g + 1, between the open nodes 2g and 2g + 2, which hold its before and
  // after spaces.
  ASSERT_EQ(events->size() * 2 + 1, zigzag->nodes.size());
  for (std::size_t g = 0; g < events->size(); ++g) {
    const auto& event = (*events)[g];
    EXPECT_EQ(event.before_rank, zigzag->nodes[2 * g].rank);
    EXPECT_EQ(event.after_rank, zigzag->nodes[2 * g + 2].rank);
    EXPECT_EQ(event.before_space_id, zigzag->nodes[2 * g].space_id);
    EXPECT_EQ(event.after_space_id, zigzag->nodes[2 * g + 2].space_id);
    EXPECT_EQ(event.event, std::get<EventNode>(zigzag->nodes[2 * g + 1].kind).event);
    EXPECT_EQ(event.relation.old_rank, event.before_rank);
  }
}

TEST(KineticZigzag, ScaleIsCheckedBeforeTheSchedule) {
  std::vector<KineticEdge> edges;
  // 6326 edges are one too many for the pair limit, so the schedule is bound to fail. A bad scale
  // that still gets its own message was therefore checked earlier; the valid scale at the end
  // brings out the pair message.
  for (std::uint64_t k = 0; k < 6326; ++k) edges.push_back({0, k + 1, 1.0, 0.0});
  auto f = filtration_of(6327, edges);
  for (const double bad : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(error_message(f.cohomology_zigzag(1, 2, {}, {}, bad)),
              "kinetic zigzag scale must be finite and non-negative");
    EXPECT_EQ(error_message(f.cohomology_events(1, 2, {}, bad)),
              "kinetic cohomology scale must be finite and non-negative");
  }
  EXPECT_EQ(error_message(f.cohomology_zigzag(1, 2, {}, {}, 1.0)),
            "kinetic pair count exceeds the limit 20000000");
}

// A star whose first edge rises through the weights of all the others: one
// swap per other edge, no crossing of the scale.
KineticFiltration star_with_swaps(std::uint64_t swaps) {
  // The first edge weighs t and the others stay at 1, 2, ..., swaps, so it meets them at exactly
  // those times. Ending at swaps + 1 keeps the last meeting strictly inside the interval.
  std::vector<KineticEdge> edges{{0, 1, 0.0, 1.0}};
  for (std::uint64_t k = 0; k < swaps; ++k) edges.push_back({0, k + 2, static_cast<double>(k + 1), 0.0});
  return filtration_of(swaps + 2, edges, 0.0, static_cast<double>(swaps + 1));
}

TEST(KineticZigzag, NodeLimitIsCheckedRightAfterTheSchedule) {
  // H1 of a tree is zero at every node: 1024 events decompose at once.
  auto passing = star_with_swaps(1024).cohomology_zigzag(1, 2, {}, {}, 1e9);
  ASSERT_TRUE(passing.has_value()) << passing.error().message();
  // 1024 events give 2 × 1024 + 1 = 2049 nodes, the most allowed.
  EXPECT_EQ(passing->nodes.size(), 2049u);
  // Limits that refuse every node's space show which check comes first.
  CohomologyLimits tight;
  // With no incidences allowed, 1024 swaps pass the node check and fail at a space, while 1025
  // swaps need 2051 nodes and must be refused before any space is tried.
  tight.max_incidences = 0;
  EXPECT_EQ(error_message(star_with_swaps(1024).cohomology_zigzag(1, 2, tight, {}, 1e9)),
            "cohomology incidence count exceeds the limit 0");
  EXPECT_EQ(error_message(star_with_swaps(1025).cohomology_zigzag(1, 2, tight, {}, 1e9)),
            "zigzag node count must be in 1..=2049");
}

TEST(KineticZigzag, VertexCountsBeyondTheGraphsAreRefusedBeforeAnyGraph) {
  // The first count is the most a sparse matrix holds, so it gets past that check and meets the
  // cohomology vertex limit; the second is one more and is refused by the matrix. The filtration
  // itself accepts both.
  for (const std::uint64_t n : {std::uint64_t{4294967295}, std::uint64_t{4294967296}}) {
    auto f = filtration_of(n, {{0, 1, 0.0, 1.0}, {2, 3, 1.0, 0.0}});
    const std::string expected = n == 4294967295 ? "cohomology vertex count exceeds the limit 1000000"
                                                 : "sparse matrix holds at most 4294967295 points, got 4294967296";
    EXPECT_EQ(error_message(f.cohomology_zigzag(0, 2, {}, {}, 0.5)), expected);
    EXPECT_EQ(error_message(f.cohomology_events(0, 2, {}, 0.5)), expected);
    // Without events no graph is built for the events, and nothing refused;
    // the zigzag still has its one open node.
    auto still = filtration_of(n, {{0, 1, 1.0, 0.0}});
    auto none = still.cohomology_events(0, 2, {}, 0.5);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(error_message(still.cohomology_zigzag(0, 2, {}, {}, 0.5)), expected);
  }
}

TEST(KineticZigzag, AStopRequestEndsTheZigzag) {
  // Sixty swaps make 121 nodes, and in degree 0 the connected star has rank 1 at each, so there
  // are real spaces and maps to interrupt.
  auto f = star_with_swaps(60);
  kyven::testing_support::expect_stops_at_every_poll(
      [&] { return f.cohomology_zigzag(0, 2, {}, {}, 1e9); });
}

}  // namespace
