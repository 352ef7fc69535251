/*
 * Runs kill_h1_before on programs compiled from small graphs and holds its answers against values
 * worked out another way. It goes from refused input, through a zero budget and the three statuses
 * with their bounds and artifact, to noisy circles, where plan and verdict are set against a
 * test-side plan and a fresh computation of the edited graph. The space found by target_space is a
 * reference into the program's own explained.spaces, so the program stays in a local variable for
 * as long as the space is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bytes/model.hpp"
#include "intervention/lifetime/fixtures.hpp"
#include "program/trace/model.hpp"
#include "support/case_name.hpp"
#include "support/stops.hpp"

namespace kyven::lifetime_plan_test {

using namespace kyven::lifetime_test;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- refusals of kill_h1_before, in the order they are checked ----

struct Refusal {
  const char* name;
  double before;
  const char* message;
};

class KillRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(KillRefusal, NamesTheFirstFailingCheck) {
  const auto program = program_of(square());
  // The square's finite bar is [1, 2), which is where the bounds in the expected interval messages
  // come from. The id is real, so the target is the one input left to refuse.
  const auto& space = target_space(program);
  // Budget 0 must not hide a bad target: the checks come first.
  for (std::uint64_t budget : {0u, 1u}) {
    auto outcome = kill_h1_before(program, space.id, budget, GetParam().before);
    ASSERT_FALSE(outcome) << "budget " << budget;
    EXPECT_EQ(outcome.error().display(), std::string("invalid input: ") + GetParam().message);
  }
}

// Three cases fail as numbers, four by their place relative to the bar. Negative zero compares
// equal to zero, so it passes the sign check and is refused because 0 is not above the birth 1.
// The interval is open at both ends: 1.0 and 2.0 themselves are refused.
INSTANTIATE_TEST_SUITE_P(
    Targets, KillRefusal,
    testing::Values(
        Refusal{"nan", nan,
                "intervention target scale must be non-negative and finite, got NaN"},
        Refusal{"infinite", inf,
                "intervention target scale must be non-negative and finite, got inf"},
        Refusal{"negative", -0.25,
                "intervention target scale must be non-negative and finite, got -0.25"},
        Refusal{"negative_zero", -0.0, "target scale must lie strictly inside (1, 2)"},
        Refusal{"at_birth", 1.0, "target scale must lie strictly inside (1, 2)"},
        Refusal{"at_death", 2.0, "target scale must lie strictly inside (1, 2)"},
        Refusal{"above_death", 2.5, "target scale must lie strictly inside (1, 2)"}),
    testing_support::CaseName{});

TEST(KillH1Before, RefusesAnUnknownSpaceByItsIdentity) {
  const auto program = program_of(square());
  bytes::Digest unknown;
  // An identity made up for the test. The target 1.5 lies inside (1, 2) and the budget is 1, so
  // nothing else in the call gives a reason to refuse.
  unknown.bytes.fill(0xab);
  auto outcome = kill_h1_before(program, unknown, 1, 1.5);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "invalid input: unknown class space " + bytes::to_hex(unknown));
}

TEST(KillH1Before, RefusesAnEssentialSpaceAtEveryTarget) {
  const auto program = program_of(hollow_square());
  const auto& space = target_space(program, false);
  // The essential bar starts at 1, so 0.5 and 1.0 would also miss the inside of the bar. They must
  // still get the essential message, which fixes that this check comes before the one on the
  // interval.
  for (double before : {0.5, 1.0, 1.5, 1e300}) {
    auto outcome = kill_h1_before(program, space.id, 1, before);
    ASSERT_FALSE(outcome) << before;
    EXPECT_EQ(outcome.error().display(),
              "invalid input: the finite-death intervention does not support an essential "
              "class space");
  }
}

TEST(KillH1Before, BudgetZeroTracesNothingAndCertifiesNothing) {
  const auto program = program_of(square());
  const auto& space = target_space(program);
  // Space and target are valid, so a budget of 0 gives an ordinary outcome and not an error.
  auto outcome = kill_h1_before(program, space.id, 0, 1.5);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->status, InterventionStatus::BudgetLimited);
  EXPECT_FALSE(outcome->artifact);
  EXPECT_FALSE(outcome->upper_bound);
  EXPECT_FALSE(outcome->diagram);
  EXPECT_TRUE(outcome->edits.empty());
  // Compared by bits because -0.0 == 0.0 holds: the bound must be positive zero.
  EXPECT_TRUE(same_bits(outcome->lower_bound, 0.0));
  EXPECT_EQ(outcome->space, space.id);
  EXPECT_EQ(outcome->target, 1.5);
}

// ---- the three statuses ----

struct StatusCase {
  const char* name;
  Graph graph;
  // The target space's bar.
  double birth;
  double death;
  // Passed as the target; it has to lie strictly between birth and death, or the call is refused
  // before there is a status.
  double before;
  InterventionStatus status;
  // Edits reported in the outcome, not edits planned: the pentagon's plan would lower chord 0-2,
  // yet the case expects 0 because nothing was certified.
  std::size_t edits;
};

class Status : public testing::TestWithParam<StatusCase> {};

TEST_P(Status, BoundsFollowTheUpdateMode) {
  const StatusCase& c = GetParam();
  const auto program = program_of(c.graph);
  const classes::PersistentClassSpace* space = nullptr;
  // Finds the space by its bar, since target_space would return the first finite one. Exact
  // comparison works because births and deaths are edge weights of the graph; the last match wins
  // if two spaces share a bar.
  for (const auto& s : program.explained.spaces)
    if (s.bar.birth == c.birth && s.bar.death == c.death) space = &s;
  ASSERT_NE(space, nullptr);
  auto outcome = kill_h1_before(program, space->id, 1, c.before);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->status, c.status);
  EXPECT_EQ(outcome->edits.size(), c.edits);
  EXPECT_EQ(outcome->space, space->id);
  EXPECT_TRUE(same_bits(outcome->target, c.before));
  // The cost is the largest single change, not the sum: two_sides_reused lowers two sides from 9
  // to 8 and still costs 9 - 8 = 1. The bounds are compared by bits, so the rounding of this
  // subtraction counts, as in 11 - 8.2.
  const double cost = c.death - c.before;
  switch (c.status) {
    case InterventionStatus::Optimal:
      EXPECT_TRUE(same_bits(outcome->lower_bound, cost));
      EXPECT_TRUE(outcome->upper_bound && same_bits(*outcome->upper_bound, cost));
      break;
    case InterventionStatus::BoundedGap:
      // The plan works, so its cost is an upper bound, but nothing above 0 is claimed from below.
      EXPECT_TRUE(same_bits(outcome->lower_bound, 0.0));
      EXPECT_TRUE(outcome->upper_bound && same_bits(*outcome->upper_bound, cost));
      break;
    case InterventionStatus::BudgetLimited:
      EXPECT_TRUE(same_bits(outcome->lower_bound, 0.0));
      EXPECT_FALSE(outcome->upper_bound);
      EXPECT_FALSE(outcome->artifact);
      EXPECT_FALSE(outcome->diagram);
      // The checks below dereference the artifact and the diagram, which this status does not
      // have.
      return;
  }
  ASSERT_TRUE(outcome->artifact);
  ASSERT_TRUE(outcome->diagram);
  const InterventionArtifact& artifact = *outcome->artifact;
  EXPECT_EQ(artifact.edits, outcome->edits);
  EXPECT_EQ(artifact.status, outcome->status);
  EXPECT_TRUE(same_bits(artifact.lower_bound, outcome->lower_bound));
  EXPECT_TRUE(same_bits(artifact.upper_bound, *outcome->upper_bound));
  // The trace starts from the program's graph and its one step is the edit.
  auto edited = apply_edits(program.graph, outcome->edits);
  ASSERT_TRUE(edited);
  ASSERT_EQ(artifact.trace.steps.size(), 1u);
  EXPECT_EQ(artifact.trace.graph.distances, program.graph.distances);
  EXPECT_EQ(artifact.trace.steps[0].graph.distances, edited->distances);
  // Compiling the edited graph from scratch gives a reference that owes nothing to the update:
  // both must reach the same bars bit for bit.
  auto fresh = program::PersistenceProgram::compile(*edited, program.params, {});
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(core::model::diagram_bits_equal(outcome->diagram->bars, fresh->explained.bars));
  EXPECT_TRUE(InterventionArtifact::verify(artifact, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Status,
    testing::Values(
        StatusCase{"square_reused", square(), 1.0, 2.0, 1.5, InterventionStatus::Optimal, 1},
        StatusCase{"two_sides_reused", two_edits(), 7.0, 9.0, 8.0, InterventionStatus::Optimal, 2},
        StatusCase{"repaired", repaired(), 7.0, 11.0, 8.2, InterventionStatus::BoundedGap, 1},
        // The chord 0-2 kills only half of the pentagon: 0-2-3-4 lives on.
        StatusCase{"missed_plan", pentagon(), 1.0, 2.0, 1.5, InterventionStatus::BudgetLimited,
                   0}),
    testing_support::CaseName{});

// ---- the plan on noisy circles against the test's own plan and a fresh
// computation of the edited graph ----

struct Circle {
  const char* name;
  std::uint64_t n;
  std::uint64_t seed;
  // Half-width of the jitter: 0.1 moves a point by at most a tenth of the spacing along the circle
  // and a tenth of the radius across it.
  double noise;
  // Where in the bar the target lies, as a fraction from birth to death.
  double at;
};

class NoisyCircle : public testing::TestWithParam<Circle> {};

TEST_P(NoisyCircle, CertifiedExactlyWhenAFreshComputationKillsTheClassesByTheTarget) {
  const Circle& c = GetParam();
  const Graph g = noisy_circle(c.n, c.seed, c.noise);
  const auto program = program_of(g);
  const auto& space = target_space(program);
  // A bar [1, 2) with at = 0.3 would give 1.3. Fractions strictly between 0 and 1 keep the target
  // inside the open bar, as kill_h1_before demands.
  const double before = space.bar.birth + c.at * (space.bar.death - space.bar.birth);
  auto plan = destroyer_edits(program.graph, space.critical_pairs, before);
  ASSERT_TRUE(plan) << plan.error().display();
  // Both lists are ordered by vertex pair, so this compares order as well as content.
  EXPECT_EQ(*plan, reference_plan(g, space, before));
  auto edited = apply_edits(program.graph, *plan);
  ASSERT_TRUE(edited) << edited.error().display();

  auto outcome = kill_h1_before(program, space.id, 1, before);
  ASSERT_TRUE(outcome) << outcome.error().display();
  const bool certified = outcome->status != InterventionStatus::BudgetLimited;
  // The equality works in both directions: a certificate for classes that live on fails, and so
  // does a missing certificate for classes that have died.
  EXPECT_EQ(certified, fresh_classes_die_by(space, *edited, program.params, before));
  if (certified) {
    EXPECT_EQ(outcome->edits, *plan);
    // The heaviest destroyer side weighs the death: the plan costs death - before.
    EXPECT_TRUE(same_bits(*outcome->upper_bound, space.bar.death - before));
  } else {
    EXPECT_TRUE(outcome->edits.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Circles, NoisyCircle,
                         testing::Values(Circle{"n20", 20, 1, 0.1, 0.5},
                                         Circle{"n20_near_birth", 20, 2, 0.2, 0.05},
                                         Circle{"n33", 33, 3, 0.15, 0.3},
                                         Circle{"n47", 47, 4, 0.1, 0.7},
                                         Circle{"n60", 60, 5, 0.25, 0.6},
                                         Circle{"n60_near_death", 60, 6, 0.1, 0.9}),
                         testing_support::CaseName{});

}  // namespace kyven::lifetime_plan_test
