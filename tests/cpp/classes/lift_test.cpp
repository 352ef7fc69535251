// Classes carried through an edge collapse: the lift of one class by hand,
// the lift under failing allocations, and certificates the lift must refuse.
// (Explained persistence through every schedule is the pipeline's road, and
// tested there.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "brute_force.hpp"
#include "classes/canonical.hpp"
#include "classes/lift.hpp"
#include "classes/persistence.hpp"
#include "collapse/execution.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/failing_allocation.hpp"

namespace {

using kyven::classes::Cocycle;
using kyven::classes::CocycleTerm;
using kyven::classes::ExplainedDiagram;
using kyven::classes::PersistentClassSpace;
using kyven::collapse::model::CollapsedRips;
using kyven::collapse::model::RemovalStep;
using kyven::core::model::Bar;
using kyven::core::model::RipsParameters;
using kyven::distances::SparseDistanceMatrix;
using kyven::testing_support::CaseName;
using namespace kyven::classes_test;
namespace persistence = kyven::classes::persistence;
namespace lift = kyven::classes::lift;
namespace canonical = kyven::classes::canonical;

using kyven::testing_support::inf;

// The five-cycle 0-1-2-3-4 with unit edges, the chord (0, 2) at 2, which the
// collapse removes with the apex 1, and a pendant edge (4, 5) at 3 that keeps
// the reduced graph's largest distance at 3.
SparseDistanceMatrix chorded_cycle(bool pendant) {
  // There are six vertices in either case; without the pendant edge vertex 5 is isolated. The
  // chord fills only the triangle 0, 1, 2, so the cycle 0-2-3-4 stays open and the class remains
  // essential.
  std::vector<kyven::distances::Triplet> triplets{
      {0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {0, 4, 1.0}, {0, 2, 2.0}};
  if (pendant) triplets.push_back({4, 5, 3.0});
  return graph_of(6, triplets);
}

CollapsedRips serial_collapse(const SparseDistanceMatrix& graph) {
  auto collapsed = kyven::collapse::execution::collapse_impl(graph, std::nullopt);
  EXPECT_TRUE(collapsed);
  // The function returns a value, so it cannot use a fatal assertion. A failed collapse is
  // recorded and an empty one is handed on.
  return collapsed ? std::move(*collapsed) : CollapsedRips{};
}

ExplainedDiagram explain_reduced(const CollapsedRips& collapsed, std::uint32_t p) {
  RipsParameters parameters;
  parameters.modulus = p;
  // The run on the reduced graph stops at the level where the certificate ends, so that diagram
  // and certificate cover the same range of scales.
  parameters.threshold = collapsed.certificate.terminal_level;
  auto explained = persistence::rips_persistence_with_classes_sparse(collapsed.reduced, parameters);
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(explained) << explained.error().display();
  return explained ? std::move(*explained) : ExplainedDiagram{};
}

// Without the pendant edge the class lives at scale 1, below the removed chord at 2. No restored
// edge needs a value, so terms, ids and bars must all come back as they were.
TEST(Lift, ScalesBelowEveryRemovedEdgeComeBackIdentical) {
  const auto graph = chorded_cycle(false);
  const auto collapsed = serial_collapse(graph);
  ASSERT_EQ(collapsed.certificate.steps.size(), 1u);
  EXPECT_EQ(collapsed.certificate.steps[0].value, 2.0);
  for (std::uint32_t p : {2u, 5u}) {
    const auto reduced = explain_reduced(collapsed, p);
    ASSERT_EQ(reduced.spaces.size(), 1u);
    // The reduced graph's essential class lives at its largest distance, 1.
    EXPECT_EQ(reduced.spaces[0].classes[0].cocycle.scale, 1.0);
    auto lifted = persistence::lift_h1_classes(collapsed, reduced);
    ASSERT_TRUE(lifted) << lifted.error().display();
    EXPECT_EQ(*lifted, reduced);
  }
}

// The chorded cycle's class over Z/5 with the given terms, as the only class
// of a space of the reduced graph.
ExplainedDiagram one_class(const CollapsedRips& collapsed, std::vector<CocycleTerm> terms) {
  // The bars of a real run are kept and only the spaces are replaced, so a test can choose the
  // terms of the class itself.
  ExplainedDiagram explained = explain_reduced(collapsed, 5);
  // Scale 3 lies above the chord at 2, so the lift has to give the chord a value.
  std::vector<Cocycle> basis{Cocycle{std::move(terms), 3.0, 5}};
  explained.spaces = {space_of(Bar{1, 1.0, inf}, 5, basis)};
  return explained;
}

// The restored chord (0, 2) with apex 1 closes the triangle 0, 1, 2: over
// Z/5, (0, 1) -> 1 and (1, 2) -> 2 give it 3; with (1, 2) -> 4 it gets 0 and
// no term.
TEST(Lift, RestoredEdgeClosesItsWitnessTriangle) {
  const auto graph = chorded_cycle(true);
  const auto collapsed = serial_collapse(graph);
  ASSERT_EQ(collapsed.certificate.steps.size(), 1u);
  const RemovalStep& chord = collapsed.certificate.steps[0];
  // The expected terms below depend on the collapse removing this very edge with this apex, so
  // both are settled first.
  EXPECT_EQ(std::pair(chord.u, chord.v), std::pair(std::uint64_t{0}, std::uint64_t{2}));
  EXPECT_EQ(chord.witness.back().apex, 1u);

  struct Case {
    std::vector<CocycleTerm> reduced;
    std::vector<CocycleTerm> lifted;
  };
  // The terms (0, 1) -> 1 and (1, 2) -> 4 alone are the coboundary of vertex 1 over Z/5, since 4 =
  // -1. The extra term on (2, 3) keeps the second class from being trivial.
  const std::vector<Case> cases{
      {{{0, 1, 1}, {1, 2, 2}}, {{0, 1, 1}, {0, 2, 3}, {1, 2, 2}}},
      {{{0, 1, 1}, {1, 2, 4}, {2, 3, 1}}, {{0, 1, 1}, {1, 2, 4}, {2, 3, 1}}},
  };
  // One restoration serves both cocycles, and the scratch is reused without a reset. Values left
  // behind by the first case would show up in the terms of the second.
  const lift::Restoration restoration(collapsed.reduced, collapsed.certificate.steps);
  lift::Scratch scratch;
  for (const Case& c : cases) {
    const Cocycle reduced{c.reduced, 3.0, 5};
    auto cocycle = lift::lift_cocycle(reduced, restoration, scratch);
    ASSERT_TRUE(cocycle) << cocycle.error().display();
    EXPECT_EQ(cocycle->terms, c.lifted);

    // Through the whole lift: the canonical basis on the input graph of
    // that cocycle, with identities and provenance of the input graph.
    auto lifted = persistence::lift_h1_classes(collapsed, one_class(collapsed, c.reduced));
    ASSERT_TRUE(lifted) << lifted.error().display();
    ASSERT_EQ(lifted->spaces.size(), 1u);
    // The hand-checked cocycle need not be the representative the library reports, so it is
    // brought to canonical form on the input graph before the comparison.
    const auto expected = canonical::canonical_space_basis(graph, 5, std::vector{*cocycle});
    ASSERT_TRUE(expected);
    EXPECT_EQ(lifted->spaces[0].classes[0].cocycle, expected->front());
    std::mt19937_64 random(5);
    brute_force::check_explained(graph, *lifted, 5, random);
  }
}

// Memory running out at any allocation of the lift (the edge numbers and the
// per-edge sums among them) ends it with std::bad_alloc and leaves nothing
// broken behind; with memory enough the lift is the same.
TEST(Lift, RunningOutOfMemoryEndsTheLiftCleanly) {
  // The collapse, the diagram and the expected result are made before any allocation is set to
  // fail, so the failures fall on the lift alone.
  const auto collapsed = serial_collapse(chorded_cycle(true));
  const ExplainedDiagram reduced = one_class(collapsed, {{0, 1, 1}, {1, 2, 2}});
  const auto expected = persistence::lift_h1_classes(collapsed, reduced);
  ASSERT_TRUE(expected) << expected.error().display();
  // The result starts empty and is assigned only when a lift returns, so a value at the end shows
  // that a run got through.
  std::optional<decltype(persistence::lift_h1_classes(collapsed, reduced))> lifted;
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation(
      [&] { lifted = persistence::lift_h1_classes(collapsed, reduced); });
  // A count near zero would mean that hardly any failure was tried and the test showed little.
  EXPECT_GT(allocations, 3u);
  ASSERT_TRUE(lifted && *lifted);
  EXPECT_EQ(**lifted, *expected);
}

// The scale is that of the cocycle being lifted, not of a step. The expected text is what outcome
// gives for the result: "ok" or the whole refusal.
struct StepCase {
  std::string name;
  std::vector<RemovalStep> steps;
  double scale;
  std::string expected;
  friend void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }
};

// Each witness segment pairs a scale with the apex that holds from that scale on. The field
// between value and witness is left empty.
RemovalStep step(std::uint64_t u, std::uint64_t v, double value,
                 std::vector<kyven::collapse::model::WitnessSegment> witness) {
  return RemovalStep{u, v, value, {}, std::move(witness)};
}

class LiftStep : public testing::TestWithParam<StepCase> {};

// What the lift of one class refuses in a certificate it was handed (the
// verifier accepts none of these): reduced graph 0-1, 1-2 at 1, 2-3 at 3.
TEST_P(LiftStep, RefusesWhatCannotBeUndone) {
  // Vertex 4 has no edge here, so a witness with apex 4 always leans on an edge that does not
  // exist.
  const auto reduced = graph_of(5, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 3.0}});
  const StepCase& c = GetParam();
  const lift::Restoration restoration(reduced, c.steps);
  lift::Scratch scratch;
  const Cocycle cocycle{{{0, 1, 1}}, c.scale, 3};
  EXPECT_EQ(outcome(lift::lift_cocycle(cocycle, restoration, scratch)), c.expected);
}

// Steps are undone from last to first. With (0, 3) listed before (0, 2), the edge (0, 2) returns
// first through 0-1-2 and can then carry (0, 3) with apex 2; in the other order it is not live
// yet. Those two cases use scale 3.5 because (2, 3) is born at 3, which also explains the refusal
// at 2.5. A witness starting at 2.6 does not count at 2.5, while one starting exactly at 2.5 does.
// The edge restored twice is refused even at 0.5, below its value of 1.
INSTANTIATE_TEST_SUITE_P(
    Faults, LiftStep,
    testing::Values(
        StepCase{"undone", {step(0, 2, 2.0, {{2.0, 1}})}, 2.5, "ok"},
        StepCase{"no_witness_at_scale",
                 {step(0, 2, 2.0, {{2.6, 1}, {2.8, 3}})},
                 2.5,
                 "invalid input: collapse lift: edge (0, 2) has no witness at scale 2.5"},
        StepCase{"latest_witness_at_scale_decides",
                 {step(0, 2, 2.0, {{2.0, 1}, {2.5, 4}})},
                 2.5,
                 "invalid input: collapse lift: witness edge (0, 4) is not live"},
        StepCase{"witness_edge_not_live",
                 {step(0, 3, 2.0, {{2.0, 4}})},
                 2.5,
                 "invalid input: collapse lift: witness edge (0, 4) is not live"},
        StepCase{"witness_edge_restored_before",
                 {step(0, 3, 2.0, {{2.0, 2}}), step(0, 2, 2.0, {{2.0, 1}})},
                 3.5,
                 "ok"},
        StepCase{"witness_edge_not_yet_restored",
                 {step(0, 2, 2.0, {{2.0, 1}}), step(0, 3, 2.0, {{2.0, 2}})},
                 3.5,
                 "invalid input: collapse lift: witness edge (0, 2) is not live"},
        StepCase{"witness_edge_born_after_scale",
                 {step(1, 3, 2.0, {{2.0, 2}})},
                 2.5,
                 "invalid input: collapse lift: witness edge (2, 3) is born after scale 2.5"},
        StepCase{"restored_twice",
                 {step(0, 1, 1.0, {{1.0, 2}})},
                 0.5,
                 "invalid input: collapse lift: edge (0, 1) is restored twice"},
        StepCase{"witness_checked_before_restored_twice",
                 {step(1, 2, 1.0, {{1.0, 4}})},
                 2.5,
                 "invalid input: collapse lift: witness edge (1, 4) is not live"}),
    CaseName());

// A collapse of a random graph with several removals in one pass.
CollapsedRips busy_collapse() {
  // The loop has no upper bound and ends at the first seed that fits. Each graph depends on its
  // seed alone, so repeated calls give the same collapse.
  for (std::uint64_t seed = 0;; ++seed) {
    const auto graph = graph_of(9, random_triplets(seed, 9, 4, 0.7));
    auto collapsed = serial_collapse(graph);
    const auto& steps = collapsed.certificate.steps;
    // Two first steps with the same position let the swap case change only the order within a
    // pass, and three steps leave a certificate with content after one is dropped.
    if (steps.size() >= 3 && steps[0].position == steps[1].position) return collapsed;
  }
}

struct TamperCase {
  std::string name;
  void (*tamper)(CollapsedRips&);
  friend void PrintTo(const TamperCase& c, std::ostream* out) { *out << c.name; }
};

class Tampered : public testing::TestWithParam<TamperCase> {};

// Both diagrams are lifted with the untouched certificate first, so the later refusals can come
// only from the tampering.
TEST_P(Tampered, CertificateIsRefusedBeforeAnyClass) {
  CollapsedRips collapsed = busy_collapse();
  const ExplainedDiagram reduced = explain_reduced(collapsed, 3);
  ASSERT_TRUE(persistence::lift_h1_classes(collapsed, reduced));
  ASSERT_TRUE(persistence::lift_h1_classes(collapsed, ExplainedDiagram{}));
  GetParam().tamper(collapsed);
  // The diagram without spaces has nothing to lift, yet it must be refused too, which shows that
  // the certificate is checked whatever the diagram holds.
  for (const ExplainedDiagram& diagram : {reduced, ExplainedDiagram{}}) {
    auto lifted = persistence::lift_h1_classes(collapsed, diagram);
    ASSERT_FALSE(lifted);
    // Only the start of the message is compared, so the cases may differ in the detail that
    // follows.
    EXPECT_TRUE(lifted.error().display().starts_with("invalid input: collapse lift: certificate"))
        << lifted.error().display();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Tampered,
    testing::Values(
        TamperCase{"steps_swapped",
                   [](CollapsedRips& c) {
                     std::swap(c.certificate.steps[0], c.certificate.steps[1]);
                   }},
        TamperCase{"witness_apex_changed",
                   [](CollapsedRips& c) {
                     auto& apex = c.certificate.steps[0].witness.back().apex;
                     // The modulus keeps the changed apex a vertex of the graph: with 9 vertices,
                     // apex 8 becomes 0. The certificate is then wrong in its content, not merely
                     // out of range.
                     apex = (apex + 1) % c.certificate.vertex_count;
                     if (apex == c.certificate.steps[0].u || apex == c.certificate.steps[0].v) {
                       apex = (apex + 1) % c.certificate.vertex_count;
                     }
                   }},
        TamperCase{"step_dropped",
                   [](CollapsedRips& c) { c.certificate.steps.pop_back(); }},
        TamperCase{"terminal_level_changed",
                   [](CollapsedRips& c) { c.certificate.terminal_level += 1.0; }}),
    CaseName());

TEST(Lift, DiagramWithoutSpacesComesBackUnchanged) {
  const auto collapsed = serial_collapse(chorded_cycle(true));
  // One bar of dimension 0 and no spaces: the collapse does have a removed edge, but without
  // classes there is nothing to carry over and the bars must stay as they are.
  ExplainedDiagram bars_only{{{0, 0.0, inf}}, {}};
  EXPECT_EQ(persistence::lift_h1_classes(collapsed, bars_only).value(), bars_only);
}

TEST(Lift, SpaceWithoutClassesIsRefused) {
  const auto collapsed = serial_collapse(chorded_cycle(true));
  ExplainedDiagram explained = explain_reduced(collapsed, 2);
  ASSERT_EQ(explained.spaces.size(), 1u);
  // The space keeps its bar and id and loses only its classes. The lift reports this as an error,
  // unlike the correspondences, which skip such a space.
  explained.spaces[0].classes.clear();
  EXPECT_EQ(outcome(persistence::lift_h1_classes(collapsed, explained)),
            "invalid input: class space has no basis");
}

}  // namespace
