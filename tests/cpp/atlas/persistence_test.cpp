// Graph atlases of many small random graphs against independent readings:
// the engine's bars, a fresh class computation, and the test's own pairwise
// check of which new weights keep the atlas valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "atlas/fixtures.hpp"
#include "atlas/persistence.hpp"
#include "classes/persistence.hpp"
#include "core/order.hpp"
#include "factorization/compute.hpp"

namespace {

using namespace kyven::atlas;
using namespace kyven::atlas::fixtures;
using kyven::testing_support::graph_of;

struct RandomCase {
  kyven::testing_support::TiedGraph graph;
  RipsParameters parameters;
};

// The round number works as a mixed counter: its remainder mod 3 picks the modulus, the next
// factor of 4 the threshold, then one factor of 2 each for edge collapse and factorization, so the
// settings repeat after 48 rounds. Round 17 gives modulus 5 (17 % 3 = 2), an infinite threshold (5
// % 4 = 1), collapse on (17 / 12 = 1) and factorization off (17 / 24 = 0).
RandomCase random_case(std::mt19937_64& random, int round) {
  RandomCase c;
  c.graph = kyven::testing_support::random_tied_graph(random, 9, 0.3);
  const std::uint32_t moduli[] = {2, 3, 5};
  std::optional<double> threshold;
  // No threshold and an infinite one are separate cases because the atlas digest tells them apart.
  // Negative zero compares equal to 0, so it passes as non-negative and leaves only weight-0 edges
  // on the lower side.
  switch ((round / 3) % 4) {
    case 0: break;
    case 1: threshold = inf; break;
    case 2: threshold = -0.0; break;
    case 3: threshold = kyven::testing_support::random_edge_length(random, c.graph.edges); break;
  }
  c.parameters = atlas_parameters(threshold, moduli[round % 3]);
  c.parameters.collapse_edges = (round / 12) % 2 == 1;
  c.parameters.factorization = (round / 24) % 2 == 1 ? kyven::core::model::FactorizationMode::Force
                                                     : kyven::core::model::FactorizationMode::Off;
  return c;
}

// New weights that keep every tie group of the order, its place among the
// others and its side of the threshold: one new value per distinct old value,
// strictly increasing, drawn within the old value's side.
std::vector<Triplet> inside_move(std::mt19937_64& random, const std::vector<Triplet>& edges,
                                 double t) {
  // The set holds one entry per distinct weight in ascending order, so tied edges share one entry
  // and both lists below come out sorted.
  std::set<double> olds;
  for (const Triplet& e : edges) olds.insert(e.d);
  std::vector<double> below;
  std::vector<double> above;
  // A weight equal to the threshold belongs to the lower side, the same rule that pairwise_inside
  // and first_event apply.
  for (double d : olds) (d <= t ? below : above).push_back(d);
  // Draws a whole batch again whenever two values coincide, since a repeated value would merge two
  // tie groups. A count of 0 returns an empty list at once. low must lie below high: with an empty
  // range, two or more values could not become distinct and the loop would not end.
  auto draw = [&](std::size_t count, double low, double high) {
    std::vector<double> values;
    while (true) {
      values.clear();
      for (std::size_t k = 0; k < count; ++k)
        values.push_back(std::uniform_real_distribution<double>(low, high)(random));
      std::sort(values.begin(), values.end());
      if (std::adjacent_find(values.begin(), values.end()) == values.end()) return values;
    }
  };
  // The upper end for the lower side. With an infinite or absent threshold every weight is on that
  // side and 10 serves as the end instead.
  const double top = std::isfinite(t) ? std::max(t, 0.0) : 10.0;
  std::map<double, double> renamed;
  // A single value at or below a zero threshold can only stay where it is.
  auto low_values = top == 0.0 ? below : draw(below.size(), 0.0, top);
  // The gap of 0.25 keeps these values strictly above the threshold. For a threshold of 1.5 the
  // lower side is drawn from 0 up to 1.5 and this side from 1.75 up to 11.5.
  auto high_values = draw(above.size(), top + 0.25, top + 10.0);
  // Both lists are sorted, so the k-th smallest old value gets the k-th smallest new one, which
  // keeps the strict order between tie groups.
  for (std::size_t k = 0; k < below.size(); ++k) renamed[below[k]] = low_values[k];
  for (std::size_t k = 0; k < above.size(); ++k) renamed[above[k]] = high_values[k];
  std::vector<Triplet> moved = edges;
  // The lookup by exact double finds its key because the keys were collected from these same
  // edges; a missing key would silently insert a weight of 0.
  for (Triplet& e : moved) e.d = renamed[e.d];
  return moved;
}

// Whether new weights keep the atlas valid, pair by pair: every two edges
// compare alike before and after, and every edge keeps its threshold side.
bool pairwise_inside(const std::vector<Triplet>& before, const std::vector<Triplet>& after,
                     double t) {
  // The two lists describe the same edges at the same positions, so one index reads an edge's old
  // and new weight.
  for (std::size_t a = 0; a < before.size(); ++a) {
    if ((before[a].d <= t) != (after[a].d <= t)) return false;
    for (std::size_t b = 0; b < before.size(); ++b) {
      // Each sign is -1, 0 or 1, with 0 for a tie. Weights 1 and 1 that become 1 and 1.5 change
      // the sign from 0 to -1 and so leave the region.
      const int old_sign = (before[a].d > before[b].d) - (before[a].d < before[b].d);
      const int new_sign = (after[a].d > after[b].d) - (after[a].d < after[b].d);
      if (old_sign != new_sign) return false;
    }
  }
  return true;
}

// The first event between the same edges at two weightings, found by sorting:
// the first edge in (u, v) order that crossed the threshold, else the first
// neighbours in the old (weight, u, v) order that split a tie, merged or
// swapped.
TopologyEvent first_event(const std::vector<Triplet>& before, const std::vector<Triplet>& after,
                          double t) {
  // Positions are sorted instead of the edges themselves, so that the same position still reads
  // the edge's new weight from after.
  std::vector<std::size_t> by_pair(before.size());
  std::iota(by_pair.begin(), by_pair.end(), std::size_t{0});
  std::sort(by_pair.begin(), by_pair.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(before[a].i, before[a].j) < std::pair(before[b].i, before[b].j);
  });
  // This pass runs to its end before any order is compared, so a crossing anywhere wins over a
  // split, merge or swap elsewhere.
  for (std::size_t k : by_pair) {
    if ((before[k].d <= t) != (after[k].d <= t)) {
      TopologyEvent event;
      event.kind = TopologyEventKind::ThresholdCrossing;
      event.edge = EdgeKey{before[k].i, before[k].j};
      event.before = before[k].d;
      event.after = after[k].d;
      return event;
    }
  }
  // Starting from the pair order, a stable sort by weight alone leaves tied edges in (u, v) order,
  // which gives the full (weight, u, v) order.
  std::vector<std::size_t> by_weight = by_pair;
  std::stable_sort(by_weight.begin(), by_weight.end(), [&](std::size_t a, std::size_t b) {
    return before[a].d < before[b].d;
  });
  // Neighbours are enough: if each adjacent pair keeps its relation, the whole order is kept by
  // transitivity. Writing the bound as k + 1 < size also covers an empty list, where size - 1
  // would wrap around.
  for (std::size_t k = 0; k + 1 < by_weight.size(); ++k) {
    const Triplet& a = before[by_weight[k]];
    const Triplet& b = before[by_weight[k + 1]];
    const double na = after[by_weight[k]].d;
    const double nb = after[by_weight[k + 1]].d;
    std::optional<TopologyEventKind> kind;
    // In this order a.d is at most b.d, so unequal old weights mean a was strictly lighter. The
    // three conditions exclude each other, so no later line overwrites a kind already set.
    if (a.d == b.d && na != nb) kind = TopologyEventKind::EqualitySplit;
    if (a.d != b.d && na == nb) kind = TopologyEventKind::EqualityMerge;
    if (a.d != b.d && na > nb) kind = TopologyEventKind::OrderSwap;
    if (kind) return TopologyEvent{*kind, EdgeKey{a.i, a.j}, EdgeKey{b.i, b.j}, a.d, na, b.d, nb};
  }
  // Reached when no edge crossed and no neighbours changed their relation; callers ask for an
  // event only after pairwise_inside has said no.
  return TopologyEvent{};
}

// Every value of two evaluations, bit for bit.
void expect_same_values(const AtlasValues& expected, const AtlasValues& actual) {
  EXPECT_TRUE(same_bars(expected.bars, actual.bars));
  EXPECT_TRUE(same_bars(expected.space_bars, actual.space_bars));
  // The loop below indexes both lists, so their sizes must agree first. A failed ASSERT leaves
  // only this helper, and the calling test goes on.
  ASSERT_EQ(expected.scales.size(), actual.scales.size());
  for (std::size_t i = 0; i < expected.scales.size(); ++i) {
    EXPECT_TRUE(kyven::core::order::same_bits(expected.scales[i], actual.scales[i])) << i;
  }
  EXPECT_EQ(expected.space_ids, actual.space_ids);
  EXPECT_EQ(expected.class_ids, actual.class_ids);
  EXPECT_EQ(expected.critical_values, actual.critical_values);
}

// The class spaces without provenance, for comparison with evaluated ones.
std::vector<kyven::classes::PersistentClassSpace> without_provenance(
    std::vector<kyven::classes::PersistentClassSpace> spaces) {
  // Evaluated classes carry no provenance, so whole-space equality with a fresh class could not
  // hold while the fresh one still has it. The argument is taken by value, which leaves the
  // caller's spaces as they were.
  for (auto& space : spaces)
    for (auto& basis_class : space.classes) basis_class.provenance.reset();
  return spaces;
}

// Each round builds one atlas and asks it about three weightings: the original one, one that keeps
// the order and the threshold sides, and one with a single edge redrawn. The expected answers come
// from fresh runs of the engine and from the pairwise helpers above, not from the atlas.
TEST(AtlasRandom, BuildEvaluateAndRegionAgreeWithFreshComputations) {
  std::mt19937_64 random(20261216);
  int inside_checked = 0;
  int outside_checked = 0;
  for (int round = 0; round < 240; ++round) {
    const RandomCase c = random_case(random, round);
    SCOPED_TRACE(testing::Message() << "round " << round);
    const SparseDistanceMatrix graph = graph_of(c.graph.n, c.graph.edges);
    auto atlas = PersistenceAtlas::build(graph, c.parameters);
    ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
    auto engine = kyven::factorization::compute_sparse(graph, c.parameters);
    ASSERT_TRUE(engine.has_value());
    EXPECT_TRUE(same_bars(*engine, atlas->explained.bars));

    // The atlas's own weights are the base case: no event may be found, and evaluating them must
    // give back the bars of the build.
    auto [values, events] = atlas->updated_values_and_events(graph);
    EXPECT_TRUE(events.empty());
    auto at_build = atlas->evaluate(graph);
    ASSERT_TRUE(at_build.has_value()) << at_build.error().display();
    EXPECT_TRUE(same_bars(*engine, at_build->bars));

    // An absent threshold acts as infinity here, since every weight then satisfies d <= t and no
    // edge can cross.
    const double t = c.parameters.threshold.value_or(inf);
    // Inside the region: the engine's bars bit for bit, the class
    // computation's finite spaces, the lineages of the atlas.
    const std::vector<Triplet> inside = inside_move(random, c.graph.edges, t);
    // Checks the generator before the atlas: if inside_move left the region, the failures further
    // down would point at the wrong code.
    ASSERT_TRUE(pairwise_inside(c.graph.edges, inside, t));
    const SparseDistanceMatrix moved = graph_of(c.graph.n, inside);
    auto evaluation = atlas->evaluate(moved);
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error().display();
    RipsParameters plain = c.parameters;
    // The runs at new weights leave edge collapse off even where the atlas was built with it, so
    // the comparison also shows that the setting does not change the bars.
    plain.collapse_edges = false;
    auto fresh = kyven::factorization::compute_sparse(moved, plain);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(same_bars(*fresh, evaluation->bars));
    auto classes = kyven::classes::persistence::rips_persistence_with_classes_sparse(moved, plain);
    ASSERT_TRUE(classes.has_value());
    const auto fresh_spaces = without_provenance(classes->spaces);
    // Spaces, sensitivities and the atlas's formulas are matched by index, so the loop relies on
    // this count.
    ASSERT_EQ(evaluation->spaces.size(), atlas->space_formulas.size());
    for (std::size_t i = 0; i < evaluation->spaces.size(); ++i) {
      EXPECT_EQ(evaluation->spaces[i].lineage, atlas->space_formulas[i].lineage);
      EXPECT_EQ(evaluation->sensitivities[i].lineage, atlas->space_formulas[i].lineage);
      const auto& space = evaluation->spaces[i].space;
      // A finite space is searched for by full equality and may stand anywhere among the fresh
      // ones. Essential spaces are left out here; a later test checks the scale of their classes.
      if (std::isfinite(space.bar.death)) {
        EXPECT_NE(std::find(fresh_spaces.begin(), fresh_spaces.end(), space), fresh_spaces.end())
            << "evaluated space " << i << " is not among the fresh ones";
      }
    }
    // Earlier values of the atlas, at its own weights or at these, lend
    // identities without changing any value.
    auto at_own = atlas->values_at(graph);
    auto at_moved = atlas->values_at(moved);
    ASSERT_TRUE(at_own.has_value() && at_moved.has_value());
    // Whichever earlier values are passed, the result must equal the one computed without them.
    // The pointers refer into at_own and at_moved, which outlive the loop.
    for (const AtlasValues* previous : {&*at_own, &*at_moved}) {
      auto lent = atlas->values_at(moved, previous);
      ASSERT_TRUE(lent.has_value());
      expect_same_values(*at_moved, *lent);
    }
    ++inside_checked;

    // Anywhere: one edge drawn again from the tied lengths.
    if (c.graph.edges.empty()) continue;
    std::vector<Triplet> anywhere = c.graph.edges;
    static const double lengths[] = {0.0, 0.5, 1.0, 1.5, 2.0, 3.0};
    // The remainder by the edge count needs the check for an empty list above. The redrawn length
    // may equal the old one or keep its place in the order, so this weighting can also fall inside
    // the region.
    anywhere[random() % anywhere.size()].d = lengths[random() % 6];
    const SparseDistanceMatrix other = graph_of(c.graph.n, anywhere);
    auto judged = atlas->evaluate(other);
    // Evaluation must succeed exactly when the brute-force pair check holds, so a refusal too many
    // fails here just like one too few.
    EXPECT_EQ(judged.has_value(), pairwise_inside(c.graph.edges, anywhere, t));
    if (judged) {
      auto again = kyven::factorization::compute_sparse(other, plain);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(same_bars(*again, judged->bars));
    } else {
      ++outside_checked;
      // One redrawn edge can cause several events. Only the first is compared, because it is the
      // one that evaluate names in its message.
      const TopologyEvent expected = first_event(c.graph.edges, anywhere, t);
      auto [_, found] = atlas->updated_values_and_events(other);
      ASSERT_FALSE(found.empty());
      EXPECT_EQ(found[0], expected);
      EXPECT_EQ(judged.error().message(),
                "atlas validity region ended at " + std::string(debug_name(expected.kind)));
    }
  }
  // These bounds keep the test from passing without having tried both outcomes. A failed ASSERT in
  // the loop leaves the test, so at this point every one of the 240 rounds has counted as inside;
  // how many fell outside depends on the draws.
  EXPECT_GT(inside_checked, 200);
  EXPECT_GT(outside_checked, 40);
}

TEST(AtlasRandom, ResultsDoNotDependOnTheThreadCount) {
  std::mt19937_64 random(77);
  for (int round = 0; round < 24; ++round) {
    // Steps of 5 through a cycle of 48 settings do not repeat within 24 rounds, because 5 and 48
    // share no factor. The rounds therefore cover 24 different combinations of modulus, threshold
    // kind, collapse and factorization.
    RandomCase c = random_case(random, round * 5);
    const SparseDistanceMatrix graph = graph_of(c.graph.n, c.graph.edges);
    c.parameters.threads = 1;
    auto single = PersistenceAtlas::build(graph, c.parameters);
    ASSERT_TRUE(single.has_value());
    for (std::uint64_t threads : {2, 8}) {
      c.parameters.threads = threads;
      auto parallel = PersistenceAtlas::build(graph, c.parameters);
      ASSERT_TRUE(parallel.has_value());
      // The helper leaves out the run parameters, so the differing thread count does not itself
      // make the comparison fail.
      expect_same_atlas(*single, *parallel);
    }
  }
}

// --- topology events on one small graph ---

// 0-1 and 1-2 tied at 1, 2-3 at 2, 0-3 at 3 above the threshold 2.5.
const std::vector<Triplet> event_edges{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 2.0}, {0, 3, 3.0}};

// The graph the atlas is asked about, starting each time from an atlas of event_edges, and the
// full list of events in order. An empty list means that evaluation must succeed.
struct EventCase {
  const char* name;
  std::uint64_t n;
  std::vector<Triplet> edges;
  std::vector<TopologyEvent> events;
};

// The weights go edge by edge, old before new. In the merge case 1.0, 1.0, 2.0, 1.0 says that 1-2
// stays at 1 while 2-3 falls from 2 to 1.
TopologyEvent order_event(TopologyEventKind kind, EdgeKey a, EdgeKey b, double oa, double na,
                          double ob, double nb) {
  return TopologyEvent{kind, a, b, oa, na, ob, nb};
}

class AtlasEventTest : public testing::TestWithParam<EventCase> {};

TEST_P(AtlasEventTest, ListsEveryEventAndEvaluateNamesTheFirst) {
  const EventCase& c = GetParam();
  auto atlas = PersistenceAtlas::build(graph_of(4, event_edges), atlas_parameters(2.5));
  ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
  const SparseDistanceMatrix graph = graph_of(c.n, c.edges);
  auto [values, events] = atlas->updated_values_and_events(graph);
  // Compares the complete list, so a missing, additional or reordered event fails, while evaluate
  // below reports the first one only.
  EXPECT_EQ(events, c.events);
  auto evaluation = atlas->evaluate(graph);
  if (c.events.empty()) {
    EXPECT_TRUE(evaluation.has_value());
  } else {
    ASSERT_FALSE(evaluation.has_value());
    // display() puts the error category in front of the text that message() gives alone, which is
    // why the random test compares a shorter string.
    EXPECT_EQ(evaluation.error().display(),
              "invalid input: atlas validity region ended at " +
                  std::string(debug_name(c.events[0].kind)));
  }
}

// An edge-set or threshold event: one edge with its weights.
TopologyEvent edge_event(TopologyEventKind kind, EdgeKey edge, std::optional<double> before,
                         std::optional<double> after) {
  // An absent weight before stands for an added edge, an absent one after for a removed edge. The
  // remaining fields keep their defaults, so equality also requires that no second edge is
  // reported.
  TopologyEvent event;
  event.kind = kind;
  event.edge = edge;
  event.before = before;
  event.after = after;
  return event;
}

using K = TopologyEventKind;

// Order events name neighbours of the old order only: when 2-3 drops to 0.5 it passes both tied
// edges, yet just the pair 1-2 and 2-3 is listed. Raising 2-3 to 2.75 crosses 2.5 but stays below
// 0-3 at 3, so no order event follows. A changed edge set gives a single event, which names the
// missing edge when another one was added too. A vertex change stores the two vertex counts in the
// weight fields.
INSTANTIATE_TEST_SUITE_P(
    Events, AtlasEventTest,
    testing::Values(
        EventCase{"unchanged", 4, event_edges, {}},
        EventCase{"above_threshold_moves_within_its_side", 4,
                  {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 2.0}, {0, 3, 7.0}}, {}},
        EventCase{"tie_split_in_the_same_order",
                  4,
                  {{0, 1, 1.0}, {1, 2, 1.5}, {2, 3, 2.0}, {0, 3, 3.0}},
                  {order_event(K::EqualitySplit, {0, 1}, {1, 2}, 1.0, 1.0, 1.0, 1.5)}},
        EventCase{"merge",
                  4,
                  {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 3.0}},
                  {order_event(K::EqualityMerge, {1, 2}, {2, 3}, 1.0, 1.0, 2.0, 1.0)}},
        EventCase{"swap",
                  4,
                  {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 0.5}, {0, 3, 3.0}},
                  {order_event(K::OrderSwap, {1, 2}, {2, 3}, 1.0, 1.0, 2.0, 0.5)}},
        EventCase{"crossing_downward_comes_before_order_events",
                  4,
                  {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 2.0}, {0, 3, 0.5}},
                  {edge_event(K::ThresholdCrossing, {0, 3}, 3.0, 0.5),
                   order_event(K::OrderSwap, {2, 3}, {0, 3}, 2.0, 2.0, 3.0, 0.5)}},
        EventCase{"crossing_upward",
                  4,
                  {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 2.75}, {0, 3, 3.0}},
                  {edge_event(K::ThresholdCrossing, {2, 3}, 2.0, 2.75)}},
        EventCase{"removed_edge", 4, {{0, 1, 1.0}, {2, 3, 2.0}, {0, 3, 3.0}},
                  {edge_event(K::EdgeSetChanged, {1, 2}, 1.0, std::nullopt)}},
        EventCase{"added_edge", 4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 2.0}, {0, 3, 3.0}, {0, 2, 5.0}},
                  {edge_event(K::EdgeSetChanged, {0, 2}, std::nullopt, 5.0)}},
        EventCase{"replaced_edge_names_the_missing_one", 4,
                  {{0, 1, 1.0}, {1, 3, 1.0}, {2, 3, 2.0}, {0, 3, 3.0}},
                  {edge_event(K::EdgeSetChanged, {1, 2}, 1.0, std::nullopt)}},
        EventCase{"one_vertex_more", 5, event_edges,
                  {TopologyEvent{K::VertexSetChanged, std::nullopt, std::nullopt, 4.0, 5.0,
                                 std::nullopt, std::nullopt}}}),
    kyven::testing_support::CaseName());

TEST(AtlasEvents, AVertexChangeGivesNoValuesAndAnEdgeChangeTheNewOnes) {
  auto atlas = PersistenceAtlas::build(graph_of(4, event_edges), atlas_parameters(2.5));
  ASSERT_TRUE(atlas.has_value());
  // With another number of vertices no values are returned, even though the edges and their
  // weights are the same.
  EXPECT_TRUE(atlas->updated_values_and_events(graph_of(5, event_edges)).first.empty());
  const auto [values, events] =
      atlas->updated_values_and_events(graph_of(4, {{0, 1, 1.0}, {2, 3, 2.0}}));
  // Two of the four edges are gone, and the values are the weights of the two that the new graph
  // has.
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));
}

// --- evaluation ---

TEST(AtlasEvaluate, DoublingEveryWeightDoublesEveryFiniteEndpoint) {
  // A square 0-1-2-3 closed at 1.5 and filled by the diagonal at 2, with a
  // pendant vertex 4.
  const std::vector<Triplet> square{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0},
                                    {0, 3, 1.5}, {0, 2, 2.0}, {3, 4, 0.5}};
  auto atlas = PersistenceAtlas::build(graph_of(5, square), atlas_parameters(std::nullopt));
  ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
  std::vector<Triplet> doubled = square;
  // Doubling is exact in binary floating point and keeps ties and order, so the bars can be
  // compared bit for bit below. Without a threshold no edge can change sides.
  for (Triplet& e : doubled) e.d *= 2;
  auto evaluation = atlas->evaluate(graph_of(5, doubled));
  ASSERT_TRUE(evaluation.has_value());
  std::vector<Bar> expected = atlas->explained.bars;
  // Births at 0 and infinite deaths are unchanged by the factor, so essential bars need no special
  // case.
  for (Bar& bar : expected) {
    bar.death *= 2;
    bar.birth *= 2;
  }
  EXPECT_TRUE(same_bars(expected, evaluation->bars));
  // The cycle is born when 0-3 closes the square and dies when 0-2 fills both triangles, giving
  // 1.5 to 2 before the move and 3 to 4 after it. The pendant edge closes no cycle.
  ASSERT_EQ(evaluation->spaces.size(), 1u);
  const auto& space = evaluation->spaces[0].space;
  EXPECT_EQ(space.bar, (Bar{1, 3.0, 4.0}));
  // The classes live just below the new death, and lose their provenance.
  EXPECT_EQ(space.classes[0].cocycle.scale, std::nextafter(4.0, 0.0));
  EXPECT_FALSE(space.classes[0].provenance.has_value());
  EXPECT_EQ(space.critical_pairs[0].birth_value, 3.0);
  EXPECT_EQ(space.critical_pairs[0].death_value, 4.0);
  // The sensitivity names the edge whose weight sets the endpoint: the closing edge for the birth
  // and the diagonal for the death.
  EXPECT_EQ(evaluation->sensitivities[0].birth,
            (EndpointSensitivity{EndpointSensitivity::Kind::Edge, {{0, 3}}}));
  EXPECT_EQ(evaluation->sensitivities[0].death,
            (EndpointSensitivity{EndpointSensitivity::Kind::Edge, {{0, 2}}}));
}

// Two squares far apart, each closed and then filled, give one class space
// each; moving the second square's weights (the order kept) leaves the first
// space's interval as it was.
TEST(AtlasEvaluate, EarlierValuesLendTheIdentitiesOfTheSpacesThatKeptTheirIntervals) {
  const std::vector<Triplet> squares{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.5},
                                     {0, 2, 2.0}, {4, 5, 3.0}, {5, 6, 3.0}, {6, 7, 3.0},
                                     {4, 7, 3.5}, {4, 6, 4.0}};
  std::vector<Triplet> moved = squares;
  // The edges from position 5 on form the second square. Its weights become 3.25, 3.75 and 4.25,
  // still above the first square's largest weight of 2, so the order holds and the move stays
  // inside the region.
  for (std::size_t k = 5; k < moved.size(); ++k) moved[k].d += 0.25;
  const SparseDistanceMatrix graph = graph_of(8, squares);
  const SparseDistanceMatrix other = graph_of(8, moved);
  auto atlas = PersistenceAtlas::build(graph, atlas_parameters(std::nullopt, 3));
  ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
  ASSERT_EQ(atlas->space_formulas.size(), 2u);
  auto before = atlas->values_at(graph);
  auto fresh = atlas->values_at(other);
  ASSERT_TRUE(before.has_value() && fresh.has_value());
  // The first space keeps its interval from 1.5 to 2 and with it its identity; the second moves
  // from 3.5 to 3.75 at birth, so its space and class identities must change.
  EXPECT_EQ(fresh->space_ids[0], before->space_ids[0]);
  EXPECT_NE(fresh->space_ids[1], before->space_ids[1]);
  EXPECT_NE(fresh->class_ids[1], before->class_ids[1]);

  auto lent = atlas->values_at(other, &*before);
  ASSERT_TRUE(lent.has_value());
  expect_same_values(*fresh, *lent);
  // Values of another shape than the atlas's lend nothing.
  AtlasValues misshapen = *before;
  // One class identity too many gives these values the wrong shape, and the first space identity
  // is falsified as well. Had it been lent, the comparison with the fresh values would show it.
  misshapen.class_ids.push_back(misshapen.class_ids.front());
  misshapen.space_ids[0] = misshapen.space_ids[1];
  auto ignored = atlas->values_at(other, &misshapen);
  ASSERT_TRUE(ignored.has_value());
  expect_same_values(*fresh, *ignored);
  AtlasValues unscaled = *before;
  // Here only the scales are missing, while the identities would still fit; the result must again
  // be the fresh one.
  unscaled.scales.clear();
  auto unread = atlas->values_at(other, &unscaled);
  ASSERT_TRUE(unread.has_value());
  expect_same_values(*fresh, *unread);
}

TEST(AtlasEvaluate, EssentialSpacesTakeTheThresholdOrTheLargestNewWeight) {
  // A triangle-free square: its cycle never dies.
  const std::vector<Triplet> square{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.5}};
  // Without a threshold the class scale follows the largest new weight, 1.75; with a threshold of
  // 2 it is 2, whatever the weights are. The move from 1.5 to 1.75 stays below 2, so it is inside
  // the region both times.
  for (std::optional<double> threshold : {std::optional<double>{}, std::optional<double>{2.0}}) {
    auto atlas = PersistenceAtlas::build(graph_of(4, square), atlas_parameters(threshold));
    ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
    std::vector<Triplet> moved = square;
    moved[3].d = 1.75;
    auto evaluation = atlas->evaluate(graph_of(4, moved));
    ASSERT_TRUE(evaluation.has_value());
    ASSERT_EQ(evaluation->spaces.size(), 1u);
    EXPECT_EQ(evaluation->spaces[0].space.classes[0].cocycle.scale, threshold.value_or(1.75));
    EXPECT_EQ(evaluation->sensitivities[0].death.kind, EndpointSensitivity::Kind::Essential);
    EXPECT_EQ(evaluation->sensitivities[0].birth,
              (EndpointSensitivity{EndpointSensitivity::Kind::Edge, {{0, 3}}}));
  }
}

TEST(AtlasEvaluate, AForestEdgeMovedToZeroLeavesNoBarAndTheComponentsStay) {
  // Two components: 0-1-2 and 3; the edge 0-1 moves from 0.5 to 0.
  const std::vector<Triplet> path{{0, 1, 0.5}, {1, 2, 1.0}};
  auto atlas = PersistenceAtlas::build(graph_of(4, path), atlas_parameters(std::nullopt));
  ASSERT_TRUE(atlas.has_value());
  EXPECT_EQ(atlas->components, 2u);
  // The move keeps 0-1 before 1-2, so it is inside the region. The join at 0 would give a bar from
  // 0 to 0, which is left out; what remains is one bar ending at 1 and one infinite bar for each
  // of the two components.
  auto evaluation = atlas->evaluate(graph_of(4, {{0, 1, 0.0}, {1, 2, 1.0}}));
  ASSERT_TRUE(evaluation.has_value());
  EXPECT_TRUE(same_bars({{0, 0.0, 1.0}, {0, 0.0, inf}, {0, 0.0, inf}}, evaluation->bars));
}

// --- the atlas's own checks ---

struct RefusalCase {
  const char* name;
  std::uint64_t max_dim;
  std::optional<double> threshold;
  std::string message;
};

class AtlasRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(AtlasRefusalTest, RefusesBeforeAnyReduction) {
  const RefusalCase& c = GetParam();
  // The helper sets max_dim to 1, so the case's own value has to be written over it afterwards.
  RipsParameters parameters = atlas_parameters(c.threshold);
  parameters.max_dim = c.max_dim;
  auto atlas = PersistenceAtlas::build(graph_of(3, {{0, 1, 1.0}}), parameters);
  ASSERT_FALSE(atlas.has_value());
  EXPECT_EQ(atlas.error().display(), c.message);
}

// Each case breaks one parameter and keeps the other acceptable, so the message can have only one
// cause. NaN needs its own case because it compares false with every number, and a plain test for
// values below 0 would let it through.
INSTANTIATE_TEST_SUITE_P(
    Parameters, AtlasRefusalTest,
    testing::Values(
        RefusalCase{"max_dim_0", 0, std::nullopt,
                    "invalid input: a persistence atlas requires max_dim equal to 1"},
        RefusalCase{"max_dim_2", 2, 1.0,
                    "invalid input: a persistence atlas requires max_dim equal to 1"},
        RefusalCase{"negative_threshold", 1, -1.0,
                    "invalid input: threshold must be non-negative, got -1"},
        RefusalCase{"nan_threshold", 1, std::nan(""),
                    "invalid input: threshold must be non-negative, got NaN"}),
    kyven::testing_support::CaseName());

TEST(AtlasAssemble, RefusesADiagramItsFormulasDoNotReproduce) {
  const SparseDistanceMatrix graph = graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}});
  const RipsParameters parameters = atlas_parameters(std::nullopt);
  auto explained =
      kyven::classes::persistence::rips_persistence_with_classes_sparse(graph, parameters);
  ASSERT_TRUE(explained.has_value());
  // The path's two edges join three vertices, so its formulas give deaths at 1 and 2 and one
  // infinite bar. The diagram passed in holds only the infinite bar, and the message shows it as
  // the expected one.
  auto assembled = PersistenceAtlas::assemble(graph, parameters, *explained, {{0, 0.0, inf}});
  ASSERT_FALSE(assembled.has_value());
  EXPECT_EQ(assembled.error().message(),
            "atlas endpoint formulas do not reproduce the input diagram: expected [Bar { dim: 0, "
            "birth: 0.0, death: inf }], got [Bar { dim: 0, birth: 0.0, death: 1.0 }, Bar { dim: 0, "
            "birth: 0.0, death: 2.0 }, Bar { dim: 0, birth: 0.0, death: inf }]");
  // Here the diagram does match, so the refusal comes from the threshold alone: assemble checks
  // its parameters as build does.
  auto negative = parameters;
  negative.threshold = -2.0;
  EXPECT_EQ(PersistenceAtlas::assemble(graph, negative, *explained, explained->bars)
                .error()
                .message(),
            "threshold must be non-negative, got -2");
}

TEST(AtlasAssemble, RefusesSpacesWithoutTheirSources) {
  const std::vector<Triplet> square{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0},
                                    {0, 3, 1.5}, {0, 2, 2.0}};
  const SparseDistanceMatrix graph = graph_of(4, square);
  const RipsParameters parameters = atlas_parameters(std::nullopt);
  auto explained =
      kyven::classes::persistence::rips_persistence_with_classes_sparse(graph, parameters);
  ASSERT_TRUE(explained.has_value());
  ASSERT_EQ(explained->spaces.size(), 1u);
  // One edit to the single class space of the filled square, with the message that the edit must
  // lead to.
  struct Broken {
    std::function<void(kyven::classes::PersistentClassSpace&)> edit;
    std::string message;
  };
  // The value 1.25 is chosen because no edge of the square has that weight. The last edit makes
  // the bar infinite but leaves the death simplex in its critical pair, which contradicts an
  // essential space.
  const std::vector<Broken> cases{
      {[](auto& s) { s.critical_pairs.clear(); }, "class space has no birth-edge provenance"},
      {[](auto& s) { s.critical_pairs[0].birth_value = 1.25; },
       "critical simplex has no edge at its filtration value"},
      {[](auto& s) { s.critical_pairs[0].death_vertices.reset(); },
       "finite class space has no death-edge provenance"},
      {[](auto& s) { s.bar.death = inf; }, "essential class space has death provenance"},
  };
  for (const Broken& broken : cases) {
    // Every case starts from a new copy, so an edit does not carry over into the next. The diagram
    // passed to assemble stays the unedited one.
    auto copy = *explained;
    broken.edit(copy.spaces[0]);
    auto assembled = PersistenceAtlas::assemble(graph, parameters, copy, explained->bars);
    ASSERT_FALSE(assembled.has_value());
    EXPECT_EQ(assembled.error().message(), broken.message);
  }
}

TEST(AtlasBuild, AGraphWithoutEdgesGivesOneEssentialBarPerVertex) {
  auto atlas = PersistenceAtlas::build(graph_of(3, {}), atlas_parameters(std::nullopt));
  ASSERT_TRUE(atlas.has_value());
  EXPECT_TRUE(atlas->edges.empty());
  EXPECT_TRUE(atlas->order.empty());
  // Provenance lists the edges that joined components, and without edges nothing is joined.
  EXPECT_TRUE(atlas->h0_provenance.empty());
  EXPECT_EQ(atlas->components, 3u);
  EXPECT_TRUE(same_bars({{0, 0.0, inf}, {0, 0.0, inf}, {0, 0.0, inf}}, atlas->explained.bars));
}

TEST(AtlasBuild, OrderBreaksTiesByPairAndKeepsEdgesAboveTheThreshold) {
  auto atlas = PersistenceAtlas::build(
      graph_of(4, {{2, 3, 1.0}, {0, 1, 2.0}, {0, 3, 1.0}, {1, 2, 0.0}}), atlas_parameters(1.5));
  ASSERT_TRUE(atlas.has_value());
  EXPECT_EQ(atlas->edges, (std::vector<EdgeKey>{{0, 1}, {0, 3}, {1, 2}, {2, 3}}));
  EXPECT_EQ(atlas->order, (std::vector<EdgeKey>{{1, 2}, {0, 3}, {2, 3}, {0, 1}}));
  // Entry k is the place in the pair-sorted edges of the k-th edge by weight, not the other way
  // round: the lightest edge 1-2 is edges[2], so the list starts with 2, and the heaviest, 0-1, is
  // edges[0].
  EXPECT_EQ(atlas->order_positions, (std::vector<std::uint64_t>{2, 1, 3, 0}));
  EXPECT_EQ(atlas->ordered_weights, (std::vector<double>{0.0, 1.0, 1.0, 2.0}));
  // The weight-0 edge joins components first; 0-1 lies above the threshold.
  EXPECT_EQ(atlas->h0_provenance, (std::vector<EdgeKey>{{1, 2}, {0, 3}, {2, 3}}));
  // The three edges within the threshold already connect the four vertices, so leaving out 0-1
  // does not split the graph.
  EXPECT_EQ(atlas->components, 1u);
}

// --- digests and lineages, from bytes the test assembles ---

void put_u64(std::string& out, std::uint64_t value) {
  // Writes the most significant byte first: 5 becomes seven zero bytes and then a 5. The counter
  // must be signed, since an unsigned one would not fall below 0 and the loop would not end.
  for (int k = 7; k >= 0; --k) out += static_cast<char>(value >> (8 * k));
}

// Neither a length nor a terminator is written, so the fields that follow start right after the
// text.
void put_text(std::string& out, std::string_view text) { out += text; }

kyven::bytes::Digest sha256_of(const std::string& bytes) {
  return kyven::bytes::sha256(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Rebuilds both hash inputs byte by byte, so a change in field order, width or byte order fails
// here even when the atlas stays consistent with itself.
TEST(AtlasDigest, GraphDigestAndLineageAreTheDocumentedHashes) {
  const std::vector<Triplet> square{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0},
                                    {0, 3, 1.5}, {0, 2, 2.0}, {1, 3, 9.0}};
  for (std::optional<double> threshold :
       {std::optional<double>{}, std::optional<double>{inf}, std::optional<double>{3.0}}) {
    auto atlas = PersistenceAtlas::build(graph_of(5, square), atlas_parameters(threshold));
    ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
    std::string bytes;
    put_text(bytes, "kyven-persistence-atlas-v1");
    put_u64(bytes, 5);
    // An absent threshold is written as 64 set bits. Read as a double that pattern is a NaN, which
    // build refuses as a threshold, so it cannot coincide with a given one.
    put_u64(bytes, threshold ? std::bit_cast<std::uint64_t>(*threshold) : ~std::uint64_t{0});
    put_u64(bytes, 6);
    // The edges are hashed in (u, v) order, not in the order they were passed in. Edge 1-3 with
    // weight 9 is included even when the threshold is 3.
    for (const auto& [u, v, d] : std::vector<Triplet>{{0, 1, 1.0}, {0, 2, 2.0}, {0, 3, 1.5},
                                                      {1, 2, 1.0}, {1, 3, 9.0}, {2, 3, 1.0}}) {
      put_u64(bytes, u);
      put_u64(bytes, v);
      put_u64(bytes, std::bit_cast<std::uint64_t>(d));
    }
    EXPECT_EQ(atlas->graph_digest, sha256_of(bytes));

    // Edge 1-3 adds no second space: its triangles with 0 and 2 appear at the same weight 9, so
    // the cycle it closes has no length.
    ASSERT_EQ(atlas->space_formulas.size(), 1u);
    std::string lineage;
    put_text(lineage, "kyven-class-lineage-v1");
    lineage.append(atlas->graph_digest.bytes.begin(), atlas->graph_digest.bytes.end());
    put_u64(lineage, 0);
    // The group identity is taken from the atlas, so this checks how the lineage is put together
    // from its parts, not how that identity itself is computed.
    const auto& group = atlas->explained.spaces[0].id.bytes;
    lineage.append(group.begin(), group.end());
    EXPECT_EQ(atlas->space_formulas[0].lineage, sha256_of(lineage));
  }
}

TEST(AtlasDigest, AnInfiniteThresholdAndNoneDifferInTheDigestOnly) {
  const SparseDistanceMatrix graph = graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 2.5}});
  auto none = PersistenceAtlas::build(graph, atlas_parameters(std::nullopt));
  auto infinite = PersistenceAtlas::build(graph, atlas_parameters(inf));
  ASSERT_TRUE(none.has_value() && infinite.has_value());
  // The digest covers the threshold's bits, and an absent one is written differently from
  // infinity. The bars agree because every weight lies within an infinite threshold.
  EXPECT_NE(none->graph_digest, infinite->graph_digest);
  EXPECT_EQ(none->explained.bars, infinite->explained.bars);
}

}  // namespace
