// A program's topology on new graphs, its H0 forest and bars, and the order
// of critical pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "factorization/compute.hpp"
#include "program/model.hpp"
#include "program/topology.hpp"
#include "program/update/update.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/graphs.hpp"
#include "support/stops.hpp"

namespace {

using namespace kyven::program;
using kyven::core::model::CriticalPair;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::testing_support::error_display;
using kyven::testing_support::graph_of;
using kyven::testing_support::expect_stops_at_every_poll;

// Checks the topology code against answers written by hand: whether a new graph still fits a
// program, which edges the H0 forest takes and which bars they give, the terminal level, and the
// order of critical pairs. Fit is asked twice of the same inputs, once for a list of events and
// once for the first failed check, and the two can name different reasons. Random graphs compare
// the forest with a plain Kruskal kept here and with the factorization engine. Most programs are
// filled in field by field; the last test compiles a real one and advances it.
constexpr double inf = std::numeric_limits<double>::infinity();

// What topology reads of a program: its graph, threshold, listed edges with
// their membership, and its separator pairs.
PersistenceProgram topology_program(const SparseDistanceMatrix& graph,
                                    std::optional<double> threshold,
                                    std::vector<EdgeKey> separators) {
  // Nothing is compiled here. Fields not assigned below keep their defaults, so the result suits
  // the topology calls and not an update that needs atoms.
  PersistenceProgram program;
  program.params.threshold = threshold;
  program.graph = graph;
  // No threshold is read as infinity, so each finite weight is a member and no finite change can
  // cross it; NoThresholdNoCrossing moves an edge to 1e300 on this ground.
  const double t = threshold.value_or(inf);
  graph.for_each_triplet([&](const Triplet& edge) {
    program.listed_edges.push_back({edge.i, edge.j});
    // Membership runs parallel to listed_edges, one flag for each edge at the same index, so the
    // two pushes must stay together. The comparison is inclusive: at threshold 2.5 a weight of 2.5
    // is a member and 2.75 is not.
    program.membership.push_back(edge.d <= t);
    return true;
  });
  program.separator_edges = std::move(separators);
  return program;
}

// Both stored directions of an edge set to a weight no builder gives (-0.0).
void set_weight(SparseDistanceMatrix& graph, std::uint64_t u, std::uint64_t v, double w) {
  // Each edge stands in the rows of both its ends. Writing one direction alone would leave a graph
  // whose two copies of the weight disagree.
  for (const auto& [a, b] : {std::pair{u, v}, std::pair{v, u}}) {
    const auto row = graph.row_neighbors(a);
    // The binary search relies on the neighbours of a row being in ascending order.
    const auto at = std::lower_bound(row.begin(), row.end(), b);
    // Without this check a missing edge would write over the weight of another neighbour or past
    // the row. A failed ASSERT returns from this helper only, so the calling test still runs on,
    // with the failure recorded.
    ASSERT_TRUE(at != row.end() && *at == b);
    // The position within the row plus the row's offset is the index into the flat distance array,
    // which runs parallel to the stored neighbours.
    graph.distances[graph.offsets[a] + static_cast<std::uint64_t>(at - row.begin())] = w;
  }
}

// Atom and guard stay at their defaults, since a change of topology is told by its reason and at
// most one edge.
ProgramEvent topology_event(AtomChangeReason reason, std::optional<EdgeKey> edge) {
  ProgramEvent event;
  event.reason = reason;
  event.edge = edge;
  return event;
}

// Two triangles glued along the zero pair (0, 2), a pendant path 0-3-4 and
// the edge 3-4 above the threshold 2.5.
const std::vector<Triplet> base_edges{{0, 1, 1.0}, {0, 2, 0.0}, {1, 2, 1.0}, {0, 3, 2.0},
                                      {2, 3, 1.5}, {3, 4, 3.0}};

// One new graph held against the fixed base program. The events and the check are expected
// separately because they rank failures differently.
struct TopologyCase {
  const char* name;
  std::optional<double> threshold;
  std::uint64_t n;
  std::vector<Triplet> edges;
  // A weight to write into the new graph after it is built.
  std::optional<Triplet> forced;
  // Events of a single reason: the one of highest precedence among the changes, with an entry for
  // each edge concerned where several cross.
  std::vector<ProgramEvent> events;
  // The check's error, or "<succeeded>" with the new graph's weights.
  std::string check;

  friend void PrintTo(const TopologyCase& c, std::ostream* out) { *out << c.name; }
};

// Applies the changes to a copy in the order given. A known pair takes the new weight, an unknown
// pair is appended, and NaN erases the pair. Pairs are matched as written, so (2, 0) would not
// find (0, 2).
std::vector<Triplet> with(std::vector<Triplet> edges, const std::vector<Triplet>& changes) {
  for (const Triplet& change : changes) {
    auto same = std::find_if(edges.begin(), edges.end(), [&](const Triplet& edge) {
      return edge.i == change.i && edge.j == change.j;
    });
    // This branch comes before the NaN test, so a removal must name an edge that is present;
    // otherwise the NaN itself would be appended as a weight.
    if (same == edges.end()) {
      edges.push_back(change);
    } else if (std::isnan(change.d)) {
      edges.erase(same);
    } else {
      same->d = change.d;
    }
  }
  return edges;
}

// NaN can serve as the mark for removal because no case uses it as a weight. It has to be found
// with isnan, as NaN compares unequal even to itself.
constexpr double removed = std::numeric_limits<double>::quiet_NaN();
constexpr AtomChangeReason vertex_set = AtomChangeReason::VertexSetChanged;
constexpr AtomChangeReason edge_set = AtomChangeReason::EdgeSetChanged;
constexpr AtomChangeReason crossing = AtomChangeReason::ThresholdCrossing;
constexpr AtomChangeReason contract = AtomChangeReason::SeparatorContractChanged;
// The check's error carries the reason by its enumerator name, as in ThresholdCrossing, and not by
// the snake-case wording of reason_text.
const std::string ended = "invalid input: persistence program topology ended at ";

class ProgramTopology : public testing::TestWithParam<TopologyCase> {};

// The program is the same in each case: five vertices, base_edges, and (0, 2) as the one separator
// pair. The case varies the threshold and the new graph. Events rank vertex set over edge set over
// crossing over separator contract, while the check gives whichever failure its walk meets first.
TEST_P(ProgramTopology, EventsByPrecedenceAndTheFirstFailedCheck) {
  const TopologyCase& c = GetParam();
  const PersistenceProgram program =
      topology_program(graph_of(5, base_edges), c.threshold, {{0, 2}});
  SparseDistanceMatrix graph = graph_of(c.n, c.edges);
  // The negative zero has to be written after building, because the builder does not give that
  // weight.
  if (c.forced) {
    set_weight(graph, c.forced->i, c.forced->j, c.forced->d);
  }
  EXPECT_EQ(topology::program_topology_events(program, graph), c.events);
  const auto checked = topology::check_program_topology(program, graph);
  EXPECT_EQ(error_display(checked), c.check);
  // A check that passes hands back the new weights in the order in which for_each_triplet visits
  // the edges, so a caller can pair them with the edges by position.
  if (checked) {
    std::vector<double> weights;
    graph.for_each_triplet([&](const Triplet& edge) {
      weights.push_back(edge.d);
      return true;
    });
    EXPECT_EQ(*checked, weights);
  }
}

const std::string ok(kyven::testing_support::succeeded);

// At threshold 2.5 all base edges but (3, 4) at 3.0 are members. In TwoCrossingsInListedOrder (3,
// 4) falls to 2.0 and enters while (0, 3) rises to 2.75 and leaves; the events follow the listed
// order, (0, 3) first, and not the order of the changes. SeparatorAtNegativeZero needs a test of
// the sign bit, since -0.0 == 0.0 holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramTopology,
    testing::Values(
        TopologyCase{"SameGraph", 2.5, 5, base_edges, {}, {}, ok},
        TopologyCase{"WeightsBelowTheThresholdMove", 2.5, 5,
                     with(base_edges, {{0, 1, 0.25}, {2, 3, 2.5}, {3, 4, 9.0}}), {}, {}, ok},
        TopologyCase{"NoThresholdNoCrossing", std::nullopt, 5,
                     with(base_edges, {{0, 3, 1e300}}), {}, {}, ok},
        TopologyCase{"TwoCrossingsInListedOrder", 2.5, 5,
                     with(base_edges, {{3, 4, 2.0}, {0, 3, 2.75}}),
                     {},
                     {topology_event(crossing, EdgeKey{0, 3}), topology_event(crossing, EdgeKey{3, 4})},
                     ended + "ThresholdCrossing"},
        TopologyCase{"EdgeAdded", 2.5, 5, with(base_edges, {{1, 4, 1.0}}), {},
                     {topology_event(edge_set, EdgeKey{1, 4})}, ended + "EdgeSetChanged"},
        TopologyCase{"EdgeRemoved", 2.5, 5, with(base_edges, {{2, 3, removed}}), {},
                     {topology_event(edge_set, EdgeKey{2, 3})}, ended + "EdgeSetChanged"},
        // As many edges as listed: the walk finds the difference.
        TopologyCase{"EdgeMovedNamesTheRemovedOne", 2.5, 5,
                     with(base_edges, {{2, 3, removed}, {1, 4, 1.5}}), {},
                     {topology_event(edge_set, EdgeKey{2, 3})}, ended + "EdgeSetChanged"},
        TopologyCase{"EdgeSetBeforeCrossings", 2.5, 5,
                     with(base_edges, {{1, 4, 1.0}, {0, 3, 2.75}, {0, 2, 0.5}}), {},
                     {topology_event(edge_set, EdgeKey{1, 4})}, ended + "EdgeSetChanged"},
        // The check walks in row order: a crossing before the moved edge ends it.
        TopologyCase{"CheckEndsAtTheFirstFailureInRowOrder", 2.5, 5,
                     with(base_edges, {{0, 1, 2.75}, {3, 4, removed}, {2, 4, 3.0}}), {},
                     {topology_event(edge_set, EdgeKey{3, 4})}, ended + "ThresholdCrossing"},
        TopologyCase{"VertexAddedHidesEverythingElse", 2.5, 6,
                     with(base_edges, {{1, 4, 1.0}, {0, 3, 2.75}, {0, 2, 0.5}, {4, 5, 1.0}}), {},
                     {topology_event(vertex_set, std::nullopt)}, ended + "VertexSetChanged"},
        TopologyCase{"VertexRemoved", 2.5, 4, with(base_edges, {{3, 4, removed}}), {},
                     {topology_event(vertex_set, std::nullopt)}, ended + "VertexSetChanged"},
        TopologyCase{"SeparatorRises", 2.5, 5, with(base_edges, {{0, 2, 0.5}}), {},
                     {topology_event(contract, EdgeKey{0, 2})}, ended + "SeparatorContractChanged"},
        TopologyCase{"SeparatorRisesWithACrossingGivesTheCrossing", 2.5, 5,
                     with(base_edges, {{0, 2, 0.5}, {0, 3, 2.75}}), {},
                     {topology_event(crossing, EdgeKey{0, 3})}, ended + "ThresholdCrossing"},
        TopologyCase{"SeparatorAtNegativeZero", 2.5, 5, base_edges, Triplet{0, 2, -0.0},
                     {topology_event(contract, EdgeKey{0, 2})}, ended + "SeparatorContractChanged"}),
    kyven::testing_support::CaseName());

TEST(ProgramTopologyTest, EveryBrokenSeparatorPairIsNamedInOrder) {
  // A square with both diagonals at 0: both pairs are separators.
  const auto base =
      graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 0.0}, {1, 3, 0.0}});
  // Without a threshold no crossing can arise, and the moved graph keeps its vertices and edges,
  // so the separator contract is the one reason left to report.
  const PersistenceProgram program = topology_program(base, std::nullopt, {{0, 2}, {1, 3}});
  const auto moved =
      graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 0.5}, {1, 3, 0.25}});
  // Both diagonals leave zero, to 0.5 and 0.25, and each gets its own event in the order of the
  // pairs, not of their weights.
  EXPECT_EQ(topology::program_topology_events(program, moved),
            (std::vector<ProgramEvent>{topology_event(contract, EdgeKey{0, 2}),
                                       topology_event(contract, EdgeKey{1, 3})}));
  // The graph the program was made from must give no event at all.
  EXPECT_TRUE(topology::program_topology_events(program, base).empty());
}

TEST(ProgramTopologyTest, ReasonTexts) {
  const std::vector<std::pair<AtomChangeReason, std::string_view>> texts{
      {AtomChangeReason::VertexSetChanged, "vertex_set_changed"},
      {AtomChangeReason::EdgeSetChanged, "edge_set_changed"},
      {AtomChangeReason::ThresholdCrossing, "threshold_crossing"},
      {AtomChangeReason::GuardFailed, "guard_failed"},
      {AtomChangeReason::AtomRebuilt, "atom_rebuilt"},
      {AtomChangeReason::ReductionSuffixRepaired, "reduction_suffix_repaired"},
      {AtomChangeReason::SeparatorContractChanged, "separator_contract_changed"}};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // Pins the numeric values 0 to 6 as well as the wording. The trace format stores the reason as
    // a number, and its reader is expected to refuse 7, so reordering the enumerators would change
    // what stored traces mean.
    EXPECT_EQ(static_cast<std::size_t>(texts[k].first), k);
    EXPECT_EQ(reason_text(texts[k].first), texts[k].second);
  }
}

// The forest as the definition reads: edges within t sorted by weight (total
// order), equal weights by the larger C(v, 2) + u first, joined by a labelling
// that relabels a whole component.
topology::H0Provenance written_forest(std::uint64_t n, const std::vector<Triplet>& edges,
                                      double t) {
  // Holds an edge with its rank, so that the sort needs no lookup.
  struct Ranked {
    double w;
    std::uint64_t index;
    EdgeKey key;
  };
  std::vector<Ranked> within;
  for (const Triplet& edge : edges) {
    // The index formula holds for u < v, so the ends are ordered first, whichever way round the
    // triplet gives them.
    const std::uint64_t u = std::min(edge.i, edge.j);
    const std::uint64_t v = std::max(edge.i, edge.j);
    // Each pair gets its own index, which makes the order total and the forest unique. For example
    // (0, 4) gives 6 + 0 = 6 and (2, 3) gives 3 + 2 = 5, so at equal weight (0, 4) is taken first.
    if (edge.d <= t) within.push_back({edge.d, v * (v - 1) / 2 + u, {u, v}});
  }
  std::sort(within.begin(), within.end(), [](const Ranked& a, const Ranked& b) {
    // Only weights with equal bits are a tie. If the signs differ, the negative one comes first,
    // which puts -0.0 before +0.0; with equal signs, different bits mean different values and the
    // plain comparison decides.
    if (std::bit_cast<std::uint64_t>(a.w) != std::bit_cast<std::uint64_t>(b.w))
      return std::signbit(a.w) != std::signbit(b.w) ? std::signbit(a.w) : a.w < b.w;
    return a.index > b.index;
  });
  std::vector<std::uint64_t> label(n);
  std::iota(label.begin(), label.end(), std::uint64_t{0});
  topology::H0Provenance forest;
  forest.components = n;
  // Counts each edge within the threshold, including those that later close a cycle and join
  // nothing.
  forest.scanned = within.size();
  for (const Ranked& edge : within) {
    // Both labels are copied before the relabelling, because the loop below overwrites label[u]
    // itself and would lose the value it is searching for.
    const std::uint64_t from = label[edge.key.u];
    const std::uint64_t to = label[edge.key.v];
    // Equal labels mean the ends are already joined, so the edge closes a cycle and stays out of
    // the forest.
    if (from == to) continue;
    for (std::uint64_t& l : label)
      if (l == from) l = to;
    forest.edges.push_back(edge.key);
    // Each merge turns two components into one, so the count ends at n minus the number of forest
    // edges.
    --forest.components;
  }
  return forest;
}

// A graph with its forest written out by hand. Merges and deaths can differ in length, as a merge
// at weight zero is listed among the first but gives no bar.
struct ForestCase {
  const char* name;
  std::uint64_t n;
  std::vector<Triplet> edges;
  std::optional<double> threshold;
  // A weight to write after the graph is built.
  std::optional<Triplet> forced;
  std::vector<EdgeKey> merges;
  std::uint64_t components;
  std::uint64_t scanned;
  // Finite deaths of the H0 bars, in merge order.
  std::vector<double> deaths;

  friend void PrintTo(const ForestCase& c, std::ostream* out) { *out << c.name; }
};

class H0Forest : public testing::TestWithParam<ForestCase> {};

// Forest and diagram are computed by separate calls on the same graph and must agree on the number
// of edges scanned.
TEST_P(H0Forest, MergesCountsAndBars) {
  const ForestCase& c = GetParam();
  SparseDistanceMatrix graph = graph_of(c.n, c.edges);
  if (c.forced) set_weight(graph, c.forced->i, c.forced->j, c.forced->d);
  const auto forest = topology::h0_provenance(graph, c.threshold);
  ASSERT_TRUE(forest.has_value()) << forest.error().display();
  EXPECT_EQ(forest->edges, c.merges);
  EXPECT_EQ(forest->components, c.components);
  EXPECT_EQ(forest->scanned, c.scanned);
  const auto diagram = topology::h0_diagram(graph, c.threshold);
  ASSERT_TRUE(diagram.has_value());
  EXPECT_EQ(diagram->scanned, c.scanned);
  kyven::core::model::Diagram bars;
  // The expected diagram has the finite bars in merge order, then one endless bar for each
  // remaining component. It is compared without sorting, so the order of the bars is part of what
  // is tested.
  for (double death : c.deaths) bars.push_back({0, 0.0, death});
  for (std::uint64_t k = 0; k < c.components; ++k) bars.push_back({0, 0.0, inf});
  EXPECT_EQ(diagram->bars, bars);
}

// In NegativeZeroBeforeZero (0, 1) goes first at -0.0, then (1, 2) with index 2 beats (0, 2) with
// index 1 and completes the tree. Were the zeros tied, (1, 2) and (0, 2) would be the merges.
// ThresholdLeavesEdgesOut keeps weight 2.0 at threshold 2.0 and scans two edges of three.
INSTANTIATE_TEST_SUITE_P(
    Cases, H0Forest,
    testing::Values(
        // All weights equal: (2, 3), (1, 3), (0, 3) have the largest indices.
        ForestCase{"EqualWeightsLargestIndexFirst", 4,
                   {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}},
                   std::nullopt, {}, {{2, 3}, {1, 3}, {0, 3}}, 1, 6, {1.0, 1.0, 1.0}},
        // C(4, 2) + 0 = 6 beats C(3, 2) + 2 = 5: the larger v wins over the larger u.
        ForestCase{"LargerVBeforeLargerU", 5, {{2, 3, 1.0}, {0, 4, 1.0}, {3, 4, 2.0}}, std::nullopt,
                   {}, {{0, 4}, {2, 3}, {3, 4}}, 2, 3, {1.0, 1.0, 2.0}},
        ForestCase{"WeightsBeforeIndices", 3, {{0, 1, 0.5}, {1, 2, 1.0}, {0, 2, 2.0}},
                   std::nullopt, {}, {{0, 1}, {1, 2}}, 1, 3, {0.5, 1.0}},
        ForestCase{"IsolatedVerticesEachAnEssentialBar", 5, {{1, 3, 1.5}}, std::nullopt, {},
                   {{1, 3}}, 4, 1, {1.5}},
        ForestCase{"NoEdges", 3, {}, std::nullopt, {}, {}, 3, 0, {}},
        ForestCase{"ZeroWeightMergeIsAProvenanceEdgeWithoutABar", 3, {{0, 1, 0.0}, {1, 2, 2.0}},
                   std::nullopt, {}, {{0, 1}, {1, 2}}, 1, 2, {2.0}},
        ForestCase{"ThresholdLeavesEdgesOut", 4, {{0, 1, 1.0}, {1, 2, 3.0}, {2, 3, 2.0}}, 2.0, {},
                   {{0, 1}, {2, 3}}, 2, 2, {1.0, 2.0}},
        // -0.0 orders before +0.0: not a tie.
        ForestCase{"NegativeZeroBeforeZero", 3, {{0, 1, 0.0}, {0, 2, 0.0}, {1, 2, 0.0}},
                   std::nullopt, Triplet{0, 1, -0.0}, {{0, 1}, {1, 2}}, 1, 3, {}}),
    kyven::testing_support::CaseName());

TEST(H0ForestTest, RandomGraphsMatchTheWrittenKruskalAndTheEngine) {
  // The fixed seed makes each run draw the same graphs, so a trial number in a failure message can
  // be found again.
  std::mt19937_64 random(53);
  for (int trial = 0; trial < 300; ++trial) {
    const auto tied = kyven::testing_support::random_tied_graph(random, 10, 0.2);
    const auto graph = graph_of(tied.n, tied.edges);
    // Trials take turns between no threshold, 1.0 and 2.0, by trial % 3.
    const std::optional<double> threshold =
        trial % 3 == 0 ? std::nullopt : std::optional<double>((trial % 3) * 1.0);
    const auto forest = topology::h0_provenance(graph, threshold);
    ASSERT_TRUE(forest.has_value());
    const auto expected = written_forest(tied.n, tied.edges, threshold.value_or(inf));
    ASSERT_EQ(forest->edges, expected.edges) << "trial " << trial;
    EXPECT_EQ(forest->components, expected.components);
    EXPECT_EQ(forest->scanned, expected.scanned);

    // The bars, sorted, are the engine's H0 bit for bit.
    auto diagram = topology::h0_diagram(graph, threshold);
    ASSERT_TRUE(diagram.has_value());
    // The diagram comes in merge order with its endless bars last, so it is brought to canonical
    // order before it is compared with the engine's by position.
    kyven::core::model::canonicalize(diagram->bars);
    kyven::core::model::RipsParameters parameters;
    parameters.threshold = threshold;
    // Dimension 0 limits the engine to the bars the forest can account for.
    parameters.max_dim = 0;
    const auto engine = kyven::factorization::compute_sparse(graph, parameters);
    ASSERT_TRUE(engine.has_value());
    // The sizes must agree before the loop indexes both lists, hence ASSERT and not EXPECT.
    ASSERT_EQ(diagram->bars.size(), engine->size()) << "trial " << trial;
    for (std::size_t k = 0; k < engine->size(); ++k) {
      // Comparing bits also separates -0.0 from +0.0, which == on doubles would take as equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(diagram->bars[k].death),
                std::bit_cast<std::uint64_t>((*engine)[k].death));
    }
  }
}

// The level is the threshold where one is given, even above each edge, as 7.0 over an edge at 1.0.
// Otherwise it is the largest weight, and 0.0 for a graph without edges.
struct LevelCase {
  const char* name;
  std::vector<Triplet> edges;
  std::optional<double> threshold;
  double level;

  friend void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }
};

class TerminalLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(TerminalLevel, ThresholdElseLargestWeight) {
  const LevelCase& c = GetParam();
  const double level = topology::terminal_level(graph_of(4, c.edges), c.threshold);
  // By bits, so a level of -0.0 for an empty graph would fail.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(level), std::bit_cast<std::uint64_t>(c.level));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalLevel,
    testing::Values(LevelCase{"Threshold", {{0, 1, 1.0}, {2, 3, 4.0}}, 2.5, 2.5},
                    LevelCase{"ThresholdAboveEveryEdge", {{0, 1, 1.0}}, 7.0, 7.0},
                    LevelCase{"LargestEdgeAboveNothing", {{0, 1, 1.0}, {2, 3, 4.0}, {1, 2, 3.0}},
                              std::nullopt, 4.0},
                    LevelCase{"NoEdgesIsZero", {}, std::nullopt, 0.0},
                    LevelCase{"ZeroEdges", {{0, 1, 0.0}}, std::nullopt, 0.0}),
    kyven::testing_support::CaseName());

using Vertices = std::vector<std::uint64_t>;

// The second value is twice the first, also for a pair without a death. Cases vary the value while
// holding the vertices equal, to show that values take no part in the order.
CriticalPair pair_of(Vertices birth, std::optional<Vertices> death, double value = 1.0) {
  return CriticalPair{std::move(birth), value, std::move(death), 2.0 * value};
}

struct PairOrderCase {
  const char* name;
  CriticalPair a;
  CriticalPair b;
  std::strong_ordering order;

  friend void PrintTo(const PairOrderCase& c, std::ostream* out) { *out << c.name; }
};

class CriticalPairOrder : public testing::TestWithParam<PairOrderCase> {};

// Each case is also asked with its arguments swapped, so the comparison must be antisymmetric.
TEST_P(CriticalPairOrder, ComparesKeysOnly) {
  const PairOrderCase& c = GetParam();
  EXPECT_EQ(topology::critical_pair_order(c.a, c.b), c.order);
  // Comparing 0 with an ordering from the left reverses it: less becomes greater, and equal stays
  // equal.
  const std::strong_ordering reverse = 0 <=> c.order;
  EXPECT_EQ(topology::critical_pair_order(c.b, c.a), reverse);
}

// 2^63 would be negative if read as signed and would then sort before 2; BirthUnsigned fails under
// such a comparison.
constexpr std::uint64_t top = std::uint64_t{1} << 63;

// Birth vertices are compared first, as a list in which a prefix comes before its extension, then
// the deaths, with no death before any. BirthPrefixFirst puts {1, 2} before {1, 2, 0} though its
// death {9, 9, 9} is the larger, so the birth alone decides there.
INSTANTIATE_TEST_SUITE_P(
    Cases, CriticalPairOrder,
    testing::Values(
        PairOrderCase{"BirthFirstDifference", pair_of({1, 5}, std::nullopt),
                      pair_of({2, 3}, std::nullopt), std::strong_ordering::less},
        PairOrderCase{"BirthUnsigned", pair_of({1, 2}, std::nullopt),
                      pair_of({1, top}, std::nullopt), std::strong_ordering::less},
        PairOrderCase{"BirthPrefixFirst", pair_of({1, 2}, Vertices{9, 9, 9}),
                      pair_of({1, 2, 0}, Vertices{0, 1, 2}), std::strong_ordering::less},
        PairOrderCase{"BirthBeforeDeath", pair_of({1, 2}, Vertices{0, 1, 2}),
                      pair_of({1, 3}, std::nullopt), std::strong_ordering::less},
        PairOrderCase{"NoDeathFirst", pair_of({1, 2}, std::nullopt),
                      pair_of({1, 2}, Vertices{0, 1, 2}), std::strong_ordering::less},
        PairOrderCase{"BothWithoutDeathEqualWhateverTheValues", pair_of({1, 2}, std::nullopt, 1.0),
                      pair_of({1, 2}, std::nullopt, 5.0), std::strong_ordering::equal},
        PairOrderCase{"DeathLists", pair_of({1, 2}, Vertices{0, 2, top}),
                      pair_of({1, 2}, Vertices{1, 2, 3}), std::strong_ordering::less},
        PairOrderCase{"DeathPrefixFirst", pair_of({1, 2}, Vertices{0, 2}),
                      pair_of({1, 2}, Vertices{0, 2, 3}), std::strong_ordering::less},
        PairOrderCase{"EqualKeysDifferentValues", pair_of({1, 2}, Vertices{0, 1, 2}, 1.0),
                      pair_of({1, 2}, Vertices{0, 1, 2}, 3.0), std::strong_ordering::equal}),
    kyven::testing_support::CaseName());

// The inputs valued 3.0 and 2.0 share one key. After sorting, {0, 4} leads, then {1, 2} without a
// death, then those two in input order, giving 1.0, 4.0, 3.0, 2.0. A hidden tie-break on the value
// would swap the last two.
TEST(CriticalPairOrderTest, StableSortKeepsEqualKeysInInputOrder) {
  std::vector<CriticalPair> pairs{pair_of({1, 2}, Vertices{0, 1, 2}, 3.0),
                                  pair_of({0, 4}, std::nullopt, 1.0),
                                  pair_of({1, 2}, std::nullopt, 4.0),
                                  pair_of({1, 2}, Vertices{0, 1, 2}, 2.0)};
  std::stable_sort(pairs.begin(), pairs.end(), [](const CriticalPair& a, const CriticalPair& b) {
    return topology::critical_pair_order(a, b) < 0;
  });
  std::vector<double> values;
  for (const CriticalPair& pair : pairs) values.push_back(pair.birth_value);
  EXPECT_EQ(values, (std::vector<double>{1.0, 4.0, 3.0, 2.0}));
  EXPECT_EQ(topology::critical_pair_key(pairs[3]),
            (topology::CriticalPairKey{{1, 2}, Vertices{0, 1, 2}}));
  EXPECT_EQ(topology::critical_pair_key(pairs[1]), (topology::CriticalPairKey{{1, 2}, std::nullopt}));
}

TEST(ProgramInterrupt, ForestStopsPerBlockOfJoinedEdges) {
  // Few rows, many edges: the walk's own polls are the most.
  const std::uint64_t n = 250;
  std::vector<Triplet> dense;
  for (std::uint64_t u = 0; u < n; ++u)
    for (std::uint64_t v = u + 1; v < n; ++v)
      dense.push_back({u, v, 1.0 + static_cast<double>((u * v) % 5)});
  const auto graph = graph_of(n, dense);
  expect_stops_at_every_poll([&] { return topology::h0_provenance(graph, std::nullopt); });
  // Threshold 3.0 leaves out the weights 4 and 5, so stops are also tried on a graph that is only
  // partly scanned.
  expect_stops_at_every_poll([&] { return topology::h0_diagram(graph, 3.0); });
}

TEST(ProgramInterrupt, TopologyStopsPerBlockOfRows) {
  // 12298 rows are three runs of 4096 and a short rest of 10, so the walk has several full blocks
  // and an incomplete one. A path keeps the edges near one a row.
  const std::uint64_t n = 3 * 4096 + 10;
  std::vector<Triplet> path;
  for (std::uint64_t v = 0; v + 1 < n; ++v) path.push_back({v, v + 1, 1.0 + static_cast<double>(v % 7)});
  const auto graph = graph_of(n, path);
  // The program is held against its own graph, so neither call ends early on a difference and the
  // walks run to their end.
  const PersistenceProgram program = topology_program(graph, 4.0, {});
  expect_stops_at_every_poll([&] { return topology::check_program_topology(program, graph); });
  expect_stops_at_every_poll([&] {
    // program_topology_events returns a plain vector with no place for an error, so the guard
    // turns a stop into a failed Result. The lambda spells out its return type, which would
    // otherwise be deduced as the vector.
    return kyven::core::stop::guard([&]() -> kyven::Result<std::vector<ProgramEvent>> {
      return topology::program_topology_events(program, graph);
    });
  });
}

}  // namespace

namespace kyven::program::topology_tests::new_zero {

// A chord that comes to weigh +0.0 cuts a four-cycle into two triangles at
// its ends: the program's one atom is no block of the new graph any more.
TEST(TopologyNewZero, AnEdgeNewlyAtZeroEndsTheTopology) {
  RipsParameters params;
  params.max_dim = 1;
  // Only the chord (0, 2) varies between the graphs, so the vertex set and edge set cannot be what
  // changed.
  const auto graph = [](double chord) {
    return testing_support::graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0},
                                         {0, 2, chord}});
  };
  auto program = PersistenceProgram::compile(graph(2.0), params, {});
  ASSERT_TRUE(program) << program.error().display();
  // With the chord at 2.0 the square is a single atom, the state that the final recompile is
  // measured against.
  ASSERT_EQ(program->atom_states.size(), 1u);
  const std::vector<ProgramEvent> events = topology::program_topology_events(*program, graph(0.0));
  ASSERT_EQ(events.size(), 1u);
  // The contract works both ways: here a pair that was no separator reaches zero, where the cases
  // above have a separator leaving it.
  EXPECT_EQ(events[0].reason, AtomChangeReason::SeparatorContractChanged);
  EXPECT_EQ(events[0].edge, (EdgeKey{0, 2}));
  auto weights = topology::check_program_topology(*program, graph(0.0));
  ASSERT_FALSE(weights);
  EXPECT_EQ(weights.error().display(),
            "invalid input: persistence program topology ended at SeparatorContractChanged");
  // Another nonzero weight opens no separator.
  EXPECT_TRUE(topology::program_topology_events(*program, graph(0.5)).empty());
  // This comes last because it replaces the state of the program, while the checks above need the
  // one compiled with the chord at 2.0. The broken topology leads to a recompile, and the zero
  // chord then splits the square into two atoms, one for each triangle.
  auto update = program->advance_with(graph(0.0), true);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->kind, ProgramUpdateKind::Recompiled);
  EXPECT_EQ(program->atom_states.size(), 2u);
}

}  // namespace kyven::program::topology_tests::new_zero
