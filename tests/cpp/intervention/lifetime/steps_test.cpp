/*
 * Tests three helper steps one at a time on small hand-made inputs. destroyer_edits turns the
 * triangles of critical pairs into weight edits at a target, apply_edits writes such edits into a
 * graph, and continued_space_dies_by asks whether a space's classes, carried through a trace, end
 * in bars that close by the target. The first two work on the five-edge kite; the third works on
 * copies of one shared replay, which most cases damage in one place to see that a broken link
 * counts as not dead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "intervention/lifetime/fixtures.hpp"
#include "program/trace/model.hpp"
#include "support/case_name.hpp"

// The three steps kill_h1_before and the verifier share: the destroyer plan
// of given critical pairs, the edited graph, and the death of the continued
// space in a replayed trace.
namespace kyven::lifetime_steps_test {

using namespace kyven::lifetime_test;
using core::model::CriticalPair;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// 0-1 1, 1-2 3, 0-2 4, 2-3 2, 0-3 5; 1-3 is no edge.
Graph kite() { return {4, {{0, 1, 1}, {1, 2, 3}, {0, 2, 4}, {2, 3, 2}, {0, 3, 5}}}; }

// Builds a pair whose birth edge is the same in all cases, so differences between plans come from
// the triangle alone. Passing nullopt gives a pair without a destroyer.
CriticalPair killed_by(std::optional<std::vector<std::uint64_t>> triangle) {
  CriticalPair pair;
  pair.birth_vertices = {0, 1};
  pair.death_vertices = std::move(triangle);
  return pair;
}

struct PlanCase {
  const char* name;
  // One entry per critical pair, in the order the pairs are passed.
  std::vector<std::optional<std::vector<std::uint64_t>>> destroyers;
  // Written as lower vertex, higher vertex, old weight, new weight, and sorted by the two
  // vertices.
  std::vector<EdgeWeightEdit> edits;
  const char* message;  // empty when the plan succeeds
};

class DestroyerEdits : public testing::TestWithParam<PlanCase> {};

TEST_P(DestroyerEdits, SidesAboveTheTargetOnceEachInPairOrder) {
  std::vector<CriticalPair> pairs;
  for (const auto& triangle : GetParam().destroyers) pairs.push_back(killed_by(triangle));
  // The target 2.5 falls between the kite's weights 2 and 3: sides of weight 3, 4 and 5 are to be
  // lowered, those of weight 1 and 2 stay.
  auto plan = destroyer_edits(kite().matrix(), pairs, 2.5);
  if (*GetParam().message != '\0') {
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), std::string("invalid input: ") + GetParam().message);
    return;
  }
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(*plan, GetParam().edits);
}

// Triangle 0-1-2 has sides 1, 3 and 4, so two of them are planned. Side 0-2 belongs to both
// triangles of shared_side_edited_once and appears once. In no_side_above the repeated vertex
// still makes three entries, so the size check passes, and the real side 0-1 weighs 1, below the
// target. One bad pair refuses the whole plan, even after a good one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyerEdits,
    testing::Values(
        PlanCase{"two_sides_above_one_below", {{{0, 1, 2}}}, {{0, 2, 4, 2.5}, {1, 2, 3, 2.5}}, ""},
        PlanCase{"vertices_in_any_order", {{{2, 0, 1}}}, {{0, 2, 4, 2.5}, {1, 2, 3, 2.5}}, ""},
        PlanCase{"shared_side_edited_once",
                 {{{0, 2, 3}}, {{0, 1, 2}}},
                 {{0, 2, 4, 2.5}, {0, 3, 5, 2.5}, {1, 2, 3, 2.5}},
                 ""},
        PlanCase{"no_side_above", {{{0, 1, 1}}}, {}, ""},
        // The absent side weighs +infinity: planned, and refused where applied.
        PlanCase{"absent_side", {{{1, 2, 3}}}, {{1, 2, 3, 2.5}, {1, 3, inf, 2.5}}, ""},
        PlanCase{"no_destroyer", {std::nullopt}, {}, "finite class space has no destroyer triangle"},
        PlanCase{"an_edge", {{{0, 1}}}, {}, "destroyer is not a triangle"},
        PlanCase{"a_tetrahedron", {{{0, 1, 2, 3}}}, {}, "destroyer is not a triangle"},
        PlanCase{"first_failure_after_good_pairs", {{{0, 1, 2}}, std::nullopt},
                 {}, "finite class space has no destroyer triangle"}),
    testing_support::CaseName{});

struct ApplyCase {
  const char* name;
  std::vector<EdgeWeightEdit> edits;
  std::vector<Triplet> expected;  // the kite's edges after the edits
  // Whether an edit names a pair that is no edge; expected is then not looked at.
  bool absent;
};

class ApplyEdits : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyEdits, OnlyTheListedWeightsChange) {
  const auto graph = kite().matrix();
  auto edited = apply_edits(graph, GetParam().edits);
  if (GetParam().absent) {
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().display(), "invalid input: intervention edit names an absent edge");
    return;
  }
  ASSERT_TRUE(edited) << edited.error().display();
  EXPECT_EQ(edited->n, graph.n);
  EXPECT_EQ(edited->edges(), GetParam().expected);
}

// Edits take effect in list order: later_wins sets 0-2 to 1 and then to 2, and 2 remains. In
// absent_pair the first edit is good, but the call fails as a whole. A vertex outside the graph, 7
// of 4, gets the same refusal as a missing edge.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyEdits,
    testing::Values(
        ApplyCase{"none", {}, {{0, 1, 1}, {0, 2, 4}, {0, 3, 5}, {1, 2, 3}, {2, 3, 2}}, false},
        ApplyCase{"two", {{1, 2, 3, 0.5}, {0, 3, 5, 1.5}},
                  {{0, 1, 1}, {0, 2, 4}, {0, 3, 1.5}, {1, 2, 0.5}, {2, 3, 2}}, false},
        ApplyCase{"later_wins", {{0, 2, 4, 1.0}, {0, 2, 4, 2.0}},
                  {{0, 1, 1}, {0, 2, 2}, {0, 3, 5}, {1, 2, 3}, {2, 3, 2}}, false},
        ApplyCase{"absent_pair", {{0, 2, 4, 1.0}, {1, 3, 9, 1.0}}, {}, true},
        ApplyCase{"vertex_beyond_the_graph", {{2, 7, 9, 1.0}}, {}, true}),
    testing_support::CaseName{});

// ---- the continued space ----

struct Replay {
  program::trace::VerifiedProgramTrace verified;
  // Identity of the space in the program before the edit, where the search starts.
  IntervalGroupId space;
};

// The square's class [1, 2) with its diagonal lowered to 1.5, replayed.
const Replay& square_replay() {
  // Built on first use and then kept, so the compile, build and verify steps run once for the
  // whole suite. The program is local to the lambda, so the replay holds the identity by value and
  // no reference to the space.
  static const Replay replay = [] {
    const auto program = program_of(square());
    const auto& space = target_space(program);
    auto edited = apply_edits(program.graph, std::vector<EdgeWeightEdit>{{0, 2, 2.0, 1.5}});
    // One update makes one step, which the cases that reach into steps[0] rely on.
    const distances::SparseDistanceMatrix updates[] = {edited.value()};
    auto trace = program::trace::ProgramTraceArtifact::build(program.graph, updates, program.params,
                                                             {});
    return Replay{trace.value().verify({}).value(), space.id};
  }();
  return replay;
}

struct DiesCase {
  const char* name;
  std::function<void(Replay&)> change;
  double target;
  bool dies;
};

class ContinuedSpace : public testing::TestWithParam<DiesCase> {};

TEST_P(ContinuedSpace, DiesByTheTargetOrNot) {
  // A copy, because the change would otherwise damage the shared replay for the cases that follow.
  Replay replay = square_replay();
  GetParam().change(replay);
  EXPECT_EQ(continued_space_dies_by(replay.verified, replay.space, GetParam().target),
            GetParam().dies);
}

void as_is(Replay&) {}

// The target is inclusive: the new death 1.5 counts as dead at 1.5 and as alive at the next double
// below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContinuedSpace,
    testing::Values(
        DiesCase{"at_the_new_death", as_is, 1.5, true},
        DiesCase{"above_the_new_death", as_is, 1.75, true},
        DiesCase{"below_the_new_death", as_is, std::nextafter(1.5, 0.0), false},
        DiesCase{"unknown_space", [](Replay& r) { r.space.bytes[5] ^= 1; }, 1.5, false},
        DiesCase{"no_step", [](Replay& r) { r.verified.steps.clear(); }, 1.5, false},
        DiesCase{"no_transport",
                 [](Replay& r) { r.verified.steps[0].continuations.clear(); }, 1.5, false},
        DiesCase{"transport_to_no_space",
                 [](Replay& r) {
                   for (auto& c : r.verified.steps[0].continuations)
                     for (auto& t : c.transports) t.new_class.bytes[0] ^= 1;
                 },
                 1.5, false},
        DiesCase{"nan_death",
                 [](Replay& r) {
                   // Ordered comparisons with NaN are false, so a death that is not a number must
                   // not pass as one that has come by the target.
                   for (auto& s : r.verified.program.explained.spaces) s.bar.death = nan;
                 },
                 1.5, false},
        DiesCase{"no_final_class",
                 [](Replay& r) { r.verified.program.explained.spaces.clear(); }, 1.5, false},
        DiesCase{"space_without_classes",
                 [](Replay& r) {
                   // The space is still found by its identity but has no class left that could
                   // live on, so the answer is true; an unknown identity gives false. The
                   // continuations are cleared as well, so the answer cannot come from them.
                   for (auto& s : r.verified.initial.spaces) s.classes.clear();
                   r.verified.steps[0].continuations.clear();
                 },
                 1.5, true}),
    testing_support::CaseName{});

}  // namespace kyven::lifetime_steps_test
