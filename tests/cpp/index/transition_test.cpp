/*
 * Checks that moving a compiled index to new edge weights gives the same bars as compiling from
 * nothing, while subtrees without a changed edge are shared. A test compiles an index, derives a
 * reweighted graph or a list of edits, and asks the old index for a transition. It then holds the
 * new index, kind, change records and work counters against values worked out in the test. Later
 * tests cover diff, branch, stops and failed allocations. Because old and new indexes share nodes,
 * the old version and digests must survive.
 */
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>

#include "classes/correspondence.hpp"
#include "factorization/compute.hpp"
#include "index/fixtures.hpp"
#include "pipeline/pipeline.hpp"
#include "support/failing_allocation.hpp"
#include "support/stops.hpp"

namespace kyven::index::transition_test {
namespace {

using certificate::standard_limits;
using fixtures::inf;
using fixtures::options;
using fixtures::run_parameters;
using testing_support::graph_of;
using testing_support::outcome;

PersistenceIndex compiled(const distances::SparseDistanceMatrix& graph,
                          const RipsParameters& parameters, const IndexOptions& chosen) {
  auto index = PersistenceIndex::compile(graph, parameters, chosen, standard_limits);
  EXPECT_TRUE(index.has_value()) << index.error().display();
  return std::move(*index);
}

// The same graph with the weights of some listed edges changed.
distances::SparseDistanceMatrix moved(const distances::SparseDistanceMatrix& graph,
                                      const std::map<EdgeKey, double>& weights) {
  std::vector<distances::Triplet> triplets = graph.edges();
  // Keys are matched against (i, j) as the triplet lists them, so a key that names no listed edge
  // changes nothing. Edges and n stay as they were, which keeps the envelope and lets the index
  // move node by node instead of recompiling.
  for (auto& t : triplets) {
    if (auto found = weights.find(EdgeKey{t.i, t.j}); found != weights.end()) t.d = found->second;
  }
  return graph_of(graph.n, triplets);
}

// Two triangles glued at vertex 2, a third hanging off vertex 4.
const std::vector<distances::Triplet> bowtie{{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.5},
                                             {2, 3, 1.0}, {3, 4, 1.0}, {2, 4, 2.0},
                                             {4, 5, 1.0}, {5, 6, 1.0}, {4, 6, 2.5}};

// Whether old is touched by the changed positions.
bool touched(const InterfaceNode& node, const std::vector<std::uint64_t>& changed) {
  // node.edges holds positions in the index's envelope, not vertex pairs. The binary search needs
  // changed in ascending order, which the caller gets by walking the envelope from position 0 up.
  for (std::uint64_t e : node.edges)
    if (std::binary_search(changed.begin(), changed.end(), e)) return true;
  return false;
}

// Untouched subtrees are the old objects; touched nodes are new, with the
// old scope and lists. Returns the touched nodes in the order their events
// are recorded (children before parents).
void expect_shared(const NodeRef& old, const NodeRef& now, const std::vector<std::uint64_t>& changed,
                   std::vector<const InterfaceNode*>& touched_order) {
  // Pointer equality is the proof of sharing: when a node is the same object, its whole subtree is
  // too, so the walk stops here without visiting children.
  if (!touched(*old, changed)) {
    EXPECT_EQ(old.get(), now.get());
    return;
  }
  EXPECT_NE(old.get(), now.get());
  EXPECT_EQ(old->vertices, now->vertices);
  EXPECT_EQ(old->separator, now->separator);
  EXPECT_EQ(old->protected_vertices, now->protected_vertices);
  ASSERT_EQ(old->children.size(), now->children.size());
  for (std::size_t k = 0; k < old->children.size(); ++k)
    expect_shared(old->children[k], now->children[k], changed, touched_order);
  // Pushing after the recursion gives children before parents. For a touched leaf under the root's
  // right child the order is leaf, right child, root.
  touched_order.push_back(old.get());
  EXPECT_EQ(now->digest, fixtures::assembled_digest(*now));
}

// Random weight moves against a new compilation: same root bars, shared
// untouched subtrees, one own record per touched node in the order updates
// finish, counters that add up, kinds by the precedence.
TEST(Transition, AgreesWithRecompilationAfterRandomMoves) {
  std::mt19937_64 random(5601);
  const std::vector<std::optional<double>> thresholds{std::nullopt, 1.0, 1.5, inf};
  // The lengths lie below, exactly on and above the finite thresholds 1.0 and 1.5, so a move can
  // stay on one side, land on the threshold or cross it.
  static const std::vector<double> lengths{0.0, 0.5, 1.0, 1.5, 2.0, 3.0};
  for (int trial = 0; trial < 150; ++trial) {
    const auto [n, triplets] = fixtures::random_glued_graph(random, 9);
    auto graph = graph_of(n, triplets);
    if (graph.edge_count() == 0) continue;
    const auto policy = static_cast<InterfacePolicy>(trial % 3);
    const RipsParameters parameters = run_parameters(thresholds[random() % thresholds.size()],
                                                     1 + random() % 2, random() % 2 ? 2 : 3);
    const IndexOptions chosen = options(1 + random() % 3, UINT64_MAX, 2 + random() % 2, policy);
    const PersistenceIndex old = compiled(graph, parameters, chosen);
    const bytes::Digest old_version = old.version();

    std::map<EdgeKey, double> weights;
    const auto edges = graph.edges();
    // One to three draws, but perhaps fewer moves: a second draw of the same edge overwrites the
    // first in the map, and a drawn length can equal the present weight. A trial may therefore
    // change nothing and take the Unchanged branch below.
    for (int k = 0, moves = 1 + random() % 3; k < moves; ++k) {
      const auto& e = edges[random() % edges.size()];
      weights[EdgeKey{e.i, e.j}] = lengths[random() % lengths.size()];
    }
    auto next = moved(graph, weights);
    // The flag true leaves out class correspondences, which this test does not look at.
    auto transition = old.transition_with(next, true);
    ASSERT_TRUE(transition.has_value()) << transition.error().display();

    // Two references guard the new diagram: a compilation of the moved graph with the same
    // options, and the sparse engine, which is called without an index.
    const PersistenceIndex fresh = compiled(next, parameters, chosen);
    ASSERT_TRUE(fixtures::same_bars(fresh.diagram(), transition->index.diagram()))
        << "trial " << trial;
    auto engine = factorization::compute_sparse(next, parameters);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(fixtures::same_bars(*engine, transition->index.diagram()));

    std::vector<std::uint64_t> changed;
    for (std::uint64_t k = 0; k < old.envelope->size(); ++k) {
      const EdgeKey e = (*old.envelope)[k];
      // Weights are compared by their bits, not by ==, so 0.0 and -0.0 would count as a change.
      // Positions are pushed in rising order, which keeps changed sorted for the binary searches.
      if (std::bit_cast<std::uint64_t>(graph.get(e.u, e.v)) !=
          std::bit_cast<std::uint64_t>(next.get(e.u, e.v)))
        changed.push_back(k);
    }
    const IndexWork& work = transition->work;
    EXPECT_EQ(work.edges_checked, old.envelope->size());
    // With no changed bit the old root and graph objects come back as they are. The checks after
    // this branch need at least one touched node.
    if (changed.empty()) {
      EXPECT_EQ(transition->kind, IndexTransitionKind::Unchanged);
      EXPECT_EQ(transition->index.root.get(), old.root.get());
      EXPECT_EQ(transition->index.graph.get(), old.graph.get());
      EXPECT_EQ(work.nodes_reused, old.summary.nodes);
      EXPECT_TRUE(transition->changes.empty());
      continue;
    }
    std::vector<const InterfaceNode*> order;
    expect_shared(old.root, transition->index.root, changed, order);
    EXPECT_EQ(work.nodes_touched, order.size());
    EXPECT_EQ(work.nodes_touched + work.nodes_reused, old.summary.nodes);
    // One own record per touched node, a crossing record before it.
    std::size_t at = 0;
    for (const InterfaceNode* node : order) {
      ASSERT_LT(at, transition->changes.size());
      // The record names the first changed edge in the node's own list order. A match is certain
      // because order holds touched nodes only.
      std::uint64_t first = 0;
      for (std::uint64_t e : node->edges)
        if (std::binary_search(changed.begin(), changed.end(), e)) {
          first = e;
          break;
        }
      // A crossing record is optional and carries the same edge as the node's own record that
      // follows it.
      if (transition->changes[at].reason == InterfaceChangeReason::ThresholdCrossing) {
        EXPECT_EQ(transition->changes[at].edge, (*old.envelope)[first]);
        ++at;
      }
      ASSERT_LT(at, transition->changes.size());
      const InterfaceChange& change = transition->changes[at++];
      EXPECT_EQ(change.previous_digest, node->digest);
      EXPECT_EQ(change.edge, (*old.envelope)[first]);
      EXPECT_NE(change.reason, InterfaceChangeReason::ThresholdCrossing);
    }
    EXPECT_EQ(at, transition->changes.size());
    // The strongest work done anywhere decides the kind: one rebuilt node outranks repaired ones,
    // and these outrank relative cores. With nodes_repaired 1 and nodes_rebuilt 0 the kind is
    // Repaired even if the parents were only composed.
    const IndexTransitionKind expected_kind =
        work.nodes_rebuilt > 0 ? IndexTransitionKind::Rebuilt
        : work.nodes_repaired > 0 ? IndexTransitionKind::Repaired
        : work.relative_cores_rebuilt + work.relative_cores_composed > 0
            ? IndexTransitionKind::Relative
            : IndexTransitionKind::Composed;
    EXPECT_EQ(transition->kind, expected_kind);
    // Under the Relative policy a touched node is counted as a rebuilt or composed core, even when
    // an edge crossed the threshold, so the other kinds cannot appear.
    if (policy == InterfacePolicy::Relative) {
      EXPECT_EQ(transition->kind, IndexTransitionKind::Relative);
      EXPECT_EQ(work.relative_cores_rebuilt + work.relative_cores_composed, work.nodes_touched);
    }
    EXPECT_EQ(transition->index.summary.separator_candidates, old.summary.separator_candidates);
    EXPECT_EQ(transition->index.summary.nodes, old.summary.nodes);
    // The old index is untouched.
    EXPECT_EQ(old.version(), old_version);
    EXPECT_EQ(old.root->digest, fixtures::assembled_digest(*old.root));
    const auto delta = summary::diagram_delta(old.diagram(), transition->index.diagram());
    EXPECT_TRUE(fixtures::same_bars(delta.removed, transition->delta.removed));
    EXPECT_TRUE(fixtures::same_bars(delta.added, transition->delta.added));
  }
}

// One set of moves on the bowtie graph with its expected outcome. reasons lists the change records
// in order, crossing records included.
struct KindCase {
  const char* name;
  InterfacePolicy policy;
  std::optional<double> threshold;
  std::map<EdgeKey, double> weights;
  IndexTransitionKind kind;
  std::vector<InterfaceChangeReason> reasons;
};

using Reason = InterfaceChangeReason;

class TransitionKinds : public testing::TestWithParam<KindCase> {};

TEST_P(TransitionKinds, RecordTheirEvents) {
  const KindCase& c = GetParam();
  auto graph = graph_of(7, bowtie);
  const PersistenceIndex old = compiled(graph, run_parameters(c.threshold, 1),
                                        options(2, 1000, 3, c.policy));
  auto transition = old.transition_with(moved(graph, c.weights), true);
  ASSERT_TRUE(transition.has_value()) << transition.error().display();
  EXPECT_EQ(kind_name(transition->kind), kind_name(c.kind));
  std::vector<Reason> reasons;
  for (const auto& change : transition->changes) reasons.push_back(change.reason);
  EXPECT_EQ(reasons, c.reasons);
}

// Each moving row touches the last triangle's leaf, its parent and the root, giving three own
// records. Lowering edge (5, 6) from 1.0 to 0.75 stays under threshold 3.0, so reductions are
// repaired. Lowering edge (4, 6) from 2.5 to 1.5 passes threshold 2.0, so each node records a
// crossing and then a rebuild, six records in all. In the Compose row only the leaf is repaired,
// yet the kind is Repaired by precedence.
INSTANTIATE_TEST_SUITE_P(
    Index, TransitionKinds,
    testing::Values(
        KindCase{"same_weights_unchanged", InterfacePolicy::Relative, 2.0, {},
                 IndexTransitionKind::Unchanged, {}},
        // Edge (5, 6) lies only in the last triangle, a leaf under the
        // root's right child.
        KindCase{"relative_leaf_and_ancestors", InterfacePolicy::Relative, 2.0,
                 {{{5, 6}, 1.25}}, IndexTransitionKind::Relative,
                 {Reason::RelativeCoreRebuilt, Reason::RelativeCoreComposed,
                  Reason::RelativeCoreComposed}},
        KindCase{"materialized_repair_below_threshold", InterfacePolicy::Materialize, 3.0,
                 {{{5, 6}, 0.75}}, IndexTransitionKind::Repaired,
                 {Reason::ReductionRepaired, Reason::ReductionRepaired,
                  Reason::ReductionRepaired}},
        KindCase{"materialized_crossing_rebuilds", InterfacePolicy::Materialize, 2.0,
                 {{{4, 6}, 1.5}}, IndexTransitionKind::Rebuilt,
                 {Reason::ThresholdCrossing, Reason::ReductionRebuilt, Reason::ThresholdCrossing,
                  Reason::ReductionRebuilt, Reason::ThresholdCrossing, Reason::ReductionRebuilt}},
        KindCase{"composed_parents_over_a_repaired_leaf", InterfacePolicy::Compose, 3.0,
                 {{{5, 6}, 0.75}}, IndexTransitionKind::Repaired,
                 {Reason::ReductionRepaired, Reason::InterfaceComposed,
                  Reason::InterfaceComposed}}),
    testing_support::CaseName{});

TEST(Transition, ChangedEnvelopeRecompiles) {
  auto graph = graph_of(7, bowtie);
  const PersistenceIndex old = compiled(graph, run_parameters(2.0, 1),
                                        options(2, 1000, 3, InterfacePolicy::Relative));
  // The first graph drops edge (4, 6), whose weight 2.5 is above the threshold 2.0 anyway: being
  // listed counts, not being active. The second keeps all edges and adds an isolated vertex.
  for (const auto& next : {graph_of(7, {bowtie.begin(), bowtie.end() - 1}), graph_of(8, bowtie)}) {
    auto transition = old.transition_with(next, true);
    ASSERT_TRUE(transition.has_value());
    EXPECT_EQ(transition->kind, IndexTransitionKind::Recompiled);
    ASSERT_EQ(transition->changes.size(), 1u);
    EXPECT_EQ(transition->changes[0], (InterfaceChange{std::nullopt, std::nullopt,
                                                       Reason::EnvelopeRecompiled}));
    const IndexWork& work = transition->work;
    const IndexSummary& s = transition->index.summary;
    EXPECT_EQ(work.nodes_reused, 0u);
    EXPECT_EQ(work.nodes_touched, s.nodes);
    // The larger of the two edge counts is reported: max(9, 8) for the shorter list and max(9, 9)
    // for the added vertex.
    EXPECT_EQ(work.edges_checked, std::max<std::uint64_t>(old.envelope->size(), next.edge_count()));
    EXPECT_EQ(work.relative_cores_rebuilt, std::min(s.leaves, s.relative_nodes));
    EXPECT_EQ(work.relative_cores_composed, s.relative_nodes - s.leaves);
    EXPECT_EQ(work.input_cells, s.relative_input_cells);
    EXPECT_EQ(work.reduction_columns_reduced, summary::count_columns(*transition->index.root));
    auto fresh = compiled(next, run_parameters(2.0, 1), options(2, 1000, 3, InterfacePolicy::Relative));
    // transition_with receives neither parameters nor options, so equal versions show that the old
    // index's own settings went into the recompilation.
    EXPECT_EQ(transition->index.version(), fresh.version());
  }
}

TEST(Transition, CorrespondencesOnlyWhenAsked) {
  // A pentagon and a triangle on its vertex 0: one H1 class that lives on.
  auto graph = graph_of(7, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {0, 4, 1.0},
                            {0, 5, 1.0}, {5, 6, 1.0}, {0, 6, 1.0}});
  const PersistenceIndex old = compiled(graph, run_parameters(3.0, 2),
                                        options(2, 1000, 3, InterfacePolicy::Materialize));
  // The pentagon closes only when its longest edge enters, so this move shifts the birth of its H1
  // class from 1.0 to 1.5. No chord is listed, so nothing fills it within the threshold 3.0.
  auto next = moved(graph, {{{2, 3}, 1.5}});
  auto skipped = old.transition_with(next, true);
  auto asked = old.transition_with(next, false);
  ASSERT_TRUE(skipped && asked);
  EXPECT_TRUE(skipped->correspondences.empty());
  RipsParameters one = run_parameters(3.0, 1);
  auto before = pipeline::rips_persistence_with_classes(graph, one);
  auto after = pipeline::rips_persistence_with_classes(next, one);
  ASSERT_TRUE(before && after);
  auto expected = classes::correspondence::class_correspondences(graph, before->spaces, next,
                                                                 after->spaces, 2);
  ASSERT_TRUE(expected.has_value());
  // Two empty lists would also compare equal, so the reference must hold something first.
  EXPECT_FALSE(expected->empty());
  EXPECT_EQ(asked->correspondences, *expected);
}

// expected is ok or the full error text. kind is read only when the edits succeed, so refused rows
// leave it at its default.
struct EditCase {
  const char* name;
  std::optional<double> threshold;
  std::vector<IndexEdit> edits;
  const char* expected;
  IndexTransitionKind kind = IndexTransitionKind::Unchanged;
};

using Kind = IndexEdit::Kind;

class Edits : public testing::TestWithParam<EditCase> {};

TEST_P(Edits, AreCheckedInOrder) {
  const EditCase& c = GetParam();
  auto graph = graph_of(7, bowtie);
  const PersistenceIndex old = compiled(graph, run_parameters(c.threshold, 1),
                                        options(2, 1000, 3, InterfacePolicy::Relative));
  auto transition = old.transition_edits_with(c.edits, true);
  EXPECT_EQ(outcome(transition), c.expected);
  if (transition) {
    EXPECT_EQ(kind_name(transition->kind), kind_name(c.kind));
    // An edit list costs one check per edit rather than one per envelope edge: the empty list
    // reports 0 and the two restated weights report 2.
    EXPECT_EQ(transition->work.edges_checked, c.edits.size());
    if (c.kind == IndexTransitionKind::Unchanged) {
      EXPECT_EQ(transition->index.graph.get(), old.graph.get());
    }
  }
}

// The nearest double above 2.0, printed as 2.0000000000000004, is the smallest value that can
// break an inclusive threshold of 2.
const double above_two = std::nextafter(2.0, 3.0);

// The rows pin which check answers first. An unlisted edge is reported even where deactivation
// would lack a threshold, and a repeat is refused though both edits restate the weight 1.0. Edge
// (2, 4) already weighs 2.0, so activating it at the inclusive threshold leaves the index
// Unchanged. An infinite threshold has no finite value above it, which rules out deactivation. The
// value -1 gets past the edit checks and is refused by the graph, so its message speaks of a
// triplet.
INSTANTIATE_TEST_SUITE_P(
    Index, Edits,
    testing::Values(
        EditCase{"none", 2.0, {}, "ok"},
        EditCase{"restated", 2.0, {{Kind::Set, 0, 1, 1.0}, {Kind::Set, 1, 2, 1.0}}, "ok"},
        EditCase{"set", 2.0, {{Kind::Set, 0, 1, 0.5}}, "ok", IndexTransitionKind::Relative},
        EditCase{"repeat_even_when_equal", 2.0, {{Kind::Set, 0, 1, 1.0}, {Kind::Set, 0, 1, 1.0}},
                 "invalid input: index edit repeats edge (0, 1)"},
        EditCase{"unlisted", 2.0, {{Kind::Set, 0, 3, 1.0}},
                 "invalid input: index edit edge (0, 3) is outside the listed-edge envelope"},
        EditCase{"reversed", 2.0, {{Kind::Set, 1, 0, 1.0}},
                 "invalid input: index edit edge (1, 0) is outside the listed-edge envelope"},
        EditCase{"unlisted_deactivation_names_the_envelope", std::nullopt,
                 {{Kind::Deactivate, 0, 3, 0.0}},
                 "invalid input: index edit edge (0, 3) is outside the listed-edge envelope"},
        EditCase{"activation_at_the_threshold", 2.0, {{Kind::Activate, 2, 4, 2.0}}, "ok"},
        EditCase{"activation_one_bit_above", 2.0, {{Kind::Activate, 2, 4, above_two}},
                 "invalid input: edge activation value 2.0000000000000004 exceeds the threshold 2"},
        EditCase{"activation_without_threshold", std::nullopt, {{Kind::Activate, 0, 1, 0.5}},
                 "invalid input: edge activation requires a finite index threshold"},
        EditCase{"deactivation_without_threshold", std::nullopt, {{Kind::Deactivate, 0, 1, 0.0}},
                 "invalid input: edge deactivation requires a finite index threshold"},
        EditCase{"deactivation_at_infinity", inf, {{Kind::Deactivate, 0, 1, 0.0}},
                 "invalid input: edge deactivation requires a threshold below f64::MAX"},
        EditCase{"deactivation", 2.0, {{Kind::Deactivate, 0, 1, 0.0}}, "ok",
                 IndexTransitionKind::Relative},
        EditCase{"negative_value_refused_by_the_graph", 2.0, {{Kind::Set, 0, 1, -1.0}},
                 "invalid distance: triplet 0: distance must be finite and non-negative, got -1"}),
    testing_support::CaseName{});

TEST(Diff, OfAnIndexWithItselfSharesEverything) {
  auto graph = graph_of(7, bowtie);
  const PersistenceIndex index = compiled(graph, run_parameters(2.0, 1),
                                          options(2, 1000, 3, InterfacePolicy::Relative));
  const IndexDiff same = index.diff(index);
  EXPECT_TRUE(same.delta.removed.empty() && same.delta.added.empty());
  EXPECT_EQ(same.shared_nodes, index.summary.nodes);
  EXPECT_TRUE(same.same_envelope);
  auto next = index.transition_with(moved(graph, {{{5, 6}, 1.25}}), true);
  ASSERT_TRUE(next.has_value());
  // Raising edge (5, 6) to 1.25 touches the path from its leaf to the root, so shared_nodes must
  // be the rest of the tree. Only a weight moved, hence the envelope still counts as the same.
  const IndexDiff step = index.diff(next->index);
  // The left triangle's subtree is shared whole, the touched path is not.
  EXPECT_EQ(step.shared_nodes, index.summary.nodes - next->work.nodes_touched);
  EXPECT_TRUE(step.same_envelope);
}

TEST(DiagramDelta, CountsBitsWithMultiplicity) {
  // Two equal bars against one leave one removed, not zero or two.
  const auto doubled = summary::diagram_delta(std::vector<Bar>{{1, 0.5, 2.0}, {1, 0.5, 2.0}},
                                              std::vector<Bar>{{1, 0.5, 2.0}});
  EXPECT_TRUE(fixtures::same_bars({{1, 0.5, 2.0}}, doubled.removed));
  EXPECT_TRUE(doubled.added.empty());
  const auto reordered = summary::diagram_delta(std::vector<Bar>{{0, 0.0, inf}, {1, 1.0, 2.0}},
                                                std::vector<Bar>{{1, 1.0, 2.0}, {0, 0.0, inf}});
  EXPECT_TRUE(reordered.removed.empty() && reordered.added.empty());
  // 0.0 and -0.0 are equal under == but differ in the sign bit, so the bar counts once as removed
  // and once as added.
  const auto signs = summary::diagram_delta(std::vector<Bar>{{0, 0.0, 1.0}},
                                            std::vector<Bar>{{0, -0.0, 1.0}});
  EXPECT_EQ(signs.removed.size(), 1u);
  EXPECT_EQ(signs.added.size(), 1u);
}

// Forks are the same at one thread and at eight.
TEST(Branch, IsTheSameAtEveryThreadCount) {
  auto graph = graph_of(7, bowtie);
  // The four forks cover one move under the threshold, two moves of which (4, 6) from 2.5 to 1.5
  // crosses it, no change at all, and a shorter edge list. Results are read by position below, so
  // this order matters.
  std::vector<distances::SparseDistanceMatrix> alternatives{
      moved(graph, {{{5, 6}, 1.25}}), moved(graph, {{{0, 1}, 0.5}, {{4, 6}, 1.5}}), graph,
      graph_of(7, {bowtie.begin(), bowtie.end() - 2})};
  std::vector<std::vector<bytes::Digest>> versions;
  for (std::uint64_t threads : {1, 8}) {
    const PersistenceIndex index = compiled(graph, run_parameters(2.0, 1, 2, threads),
                                            options(2, 1000, 3, InterfacePolicy::Relative));
    auto branches = index.branch(alternatives);
    ASSERT_TRUE(branches.has_value()) << branches.error().display();
    std::vector<bytes::Digest> found;
    for (const auto& branch : *branches) {
      found.push_back(branch.transition.index.version());
      EXPECT_TRUE(branch.transition.correspondences.empty());
      EXPECT_EQ(branch.transition.index.params.threads, threads);
    }
    EXPECT_EQ((*branches)[2].transition.kind, IndexTransitionKind::Unchanged);
    EXPECT_EQ((*branches)[3].transition.kind, IndexTransitionKind::Recompiled);
    versions.push_back(found);
  }
  // params.threads differs between the two runs and still the versions must agree, so a thread
  // count may not enter the version.
  EXPECT_EQ(versions[0], versions[1]);
}

TEST(Branch, ReportsTheEarliestFailure) {
  auto graph = graph_of(7, bowtie);
  // One leaf over every vertex, under a vertex limit the next graphs pass.
  certificate::CertificateLimits tight = standard_limits;
  tight.max_vertices = 7;
  for (std::uint64_t threads : {1, 4}) {
    auto index = PersistenceIndex::compile(graph, run_parameters(2.0, 1, 2, threads),
                                           options(2, 1000, 100, InterfacePolicy::Relative), tight);
    ASSERT_TRUE(index.has_value()) << index.error().display();
    // The first graph passes with 7 vertices, while 8 and 9 both exceed the limit. Whichever
    // thread fails first, branch must report what the graph at position 1 reports alone.
    std::vector<distances::SparseDistanceMatrix> alternatives{graph, graph_of(8, bowtie),
                                                              graph_of(9, bowtie)};
    auto branches = index->branch(alternatives);
    auto alone = index->transition_with(alternatives[1], true);
    ASSERT_FALSE(branches.has_value());
    ASSERT_FALSE(alone.has_value());
    EXPECT_EQ(branches.error().display(), alone.error().display());
    auto none = index->branch({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
}

// Stopped at any poll, a transition returns the interruption and leaves the
// old index as it was.
TEST(Transition, StopsAtEveryPollAndKeepsTheOldIndex) {
  std::vector<distances::Triplet> cycle;
  for (std::uint64_t v = 0; v < 10; ++v) cycle.push_back({v, (v + 1) % 10, 1.0 + 0.1 * v});
  auto graph = graph_of(10, cycle);
  for (InterfacePolicy policy : {InterfacePolicy::Relative, InterfacePolicy::Materialize}) {
    const PersistenceIndex old =
        compiled(graph, run_parameters(std::nullopt, 1), options(2, 1000, 3, policy));
    const bytes::Digest version = old.version();
    auto next = moved(graph, {{{0, 1}, 0.25}, {{4, 5}, 3.0}});
    // Each call starts a new transition from the same old index, so state left behind by a stopped
    // run would reach the next one.
    testing_support::expect_stops_at_every_poll([&] { return old.transition_with(next, true); });
    EXPECT_EQ(old.version(), version);
    // Assembling the root digest again also catches a node whose fields changed while its stored
    // digest did not.
    EXPECT_EQ(old.root->digest, fixtures::assembled_digest(*old.root));
  }
}

}  // namespace
}  // namespace kyven::index::transition_test

namespace kyven::index::transition_test {
namespace {

// Running out of memory at any allocation of a compile or a transition ends
// it with std::bad_alloc for the caller's entry to report, and leaves the
// old index whole.
TEST(Transition, ComesThroughEveryFailedAllocation) {
  auto graph = graph_of(5, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.5}, {2, 3, 1.0}, {3, 4, 0.5},
                            {2, 4, 2.0}});
  const IndexOptions chosen = options(1, 100, 3, InterfacePolicy::Relative);
  const RipsParameters parameters = run_parameters(1.5, 1);
  testing_support::fail_each_allocation([&] {
    auto index = PersistenceIndex::compile(graph, parameters, chosen, standard_limits);
    (void)index;
  });
  const PersistenceIndex old = compiled(graph, parameters, chosen);
  const bytes::Digest version = old.version();
  auto next = moved(graph, {{{3, 4}, 0.75}});
  for (InterfacePolicy policy : {InterfacePolicy::Relative, InterfacePolicy::Materialize}) {
    // start is compiled outside the callback, so failures hit the transition and not the
    // compilation it builds on.
    const PersistenceIndex start = compiled(graph, parameters, options(1, 100, 3, policy));
    testing_support::fail_each_allocation([&] {
      auto transition = start.transition_with(next, true);
      (void)transition;
    });
  }
  EXPECT_EQ(old.version(), version);
  EXPECT_EQ(old.root->digest, fixtures::assembled_digest(*old.root));
  // Edge (3, 4) goes from 0.5 to 0.75, below the threshold 1.5 before and after. With allocations
  // working again the transition must succeed.
  auto after = old.transition_with(next, true);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->kind, IndexTransitionKind::Relative);
}

}  // namespace
}  // namespace kyven::index::transition_test
