/*
 * Checks how synthesis problems are built and which inputs are refused, mostly by comparing the
 * exact error text. The parameterized part starts from valid_problem, applies one change and
 * passes the result to validate_problem, so the message shows which check fired first. The later
 * tests build states from a graph with its cohomology space, or from a square whose diagonal
 * closes over time, and turn candidate edges into actions. Several of them change one problem or
 * limit step by step, so their statements depend on the order in which they stand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cohomology/graph.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "synthesis/problems.hpp"
#include "synthesis/instance.hpp"

// The states made from graphs and from affine schedules, the candidates made
// actions, and the problem's checks, each refusal in its place in the
// order.
namespace synthesis_instance_cases {
namespace {

using kyven::kinetic::KineticEdge;
using kyven::kinetic::KineticFiltration;
using kyven::synthesis::SynthesisAction;
using kyven::synthesis::SynthesisCandidate;
using kyven::synthesis::SynthesisLimits;
using kyven::synthesis::SynthesisState;
using kyven::synthesis::TopologicalSpecification;
using kyven::synthesis_test::Problem;
using kyven::testing_support::error_message;

// One text serves bad actions and bad work limits alike, so a case expecting it shows that this
// group of checks refused the problem, not which condition did.
const std::string action_refusal = "synthesis actions, edit bound, or work limits are invalid";

// A square and a hexagon on 6 vertices with two actions throughout.
Problem valid_problem() {
  Problem problem;
  auto& instance = problem.instance;
  instance.vertex_count = 6;
  instance.dimension = 1;
  instance.scale = kyven::synthesis_test::scale;
  // The two states share a scenario and have the steps 0 and 3: steps must increase but may leave
  // gaps. The cases below rely on this order and on the square being state 0.
  instance.states.push_back(
      *kyven::synthesis_test::state_of(6, kyven::synthesis_test::square(), 1, 2, 0, 0));
  instance.states.push_back(
      *kyven::synthesis_test::state_of(6, kyven::synthesis_test::hexagon(), 1, 2, 3, 0));
  // The action on 0-2 must come before the one on 1-3; the UnorderedActions case swaps them and
  // expects a refusal.
  problem.actions = {SynthesisAction::throughout(2, 0, 3, instance.states),
                     SynthesisAction::throughout(1, 3, 2, instance.states)};
  return problem;
}

// One edit of the valid problem and the message it should lead to. The two work limits are passed
// by reference beside the problem because they are arguments of validate_problem and not part of
// the instance.
struct CheckCase {
  std::string name;
  std::function<void(Problem&, std::uint64_t& oracle, std::uint64_t& nodes)> change;
  std::string message;  // empty: valid
};

class ValidateTest : public testing::TestWithParam<CheckCase> {};

TEST_P(ValidateTest, FirstFailedCheck) {
  Problem problem = valid_problem();
  std::uint64_t oracle = 10;
  std::uint64_t nodes = 10;
  GetParam().change(problem, oracle, nodes);
  // The record allows 100 for both work limits while the cases start from 10, so a case can move a
  // limit to 0, 100 or 101 and meet either end of the range.
  const SynthesisLimits limits = SynthesisLimits::with_work_limits(100, 100);
  const auto checked = kyven::synthesis::validate_problem(problem.instance, problem.actions,
                                                          oracle, nodes, limits);
  // An accepted problem has no error to read, so the valid cases need a branch of their own.
  if (GetParam().message.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error().display();
  } else {
    EXPECT_EQ(error_message(checked), GetParam().message);
  }
}

using Change = std::function<void(Problem&, std::uint64_t&, std::uint64_t&)>;
// Adapts a change of the problem alone to the three-argument form by ignoring both work limits.
// The inner function is captured by value, since the returned one outlives this call.
Change on_problem(std::function<void(Problem&)> change) {
  return [change](Problem& p, std::uint64_t&, std::uint64_t&) { change(p); };
}

// The cases follow the order of the checks: size and scale, order of states, active edges, target
// coordinates, then actions and work limits. Vertices are numbered from 0, so with 6 vertices an
// endpoint of 6 is already out of range, and with two states the state index 2 is. A new case
// should break one thing only, unless it tests precedence.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    testing::Values(
        CheckCase{"Valid", on_problem([](Problem&) {}), ""},
        CheckCase{"NegativeZeroScale",
                  on_problem([](Problem& p) { p.instance.scale = -0.0; }), ""},
        CheckCase{"NaNScale",
                  on_problem([](Problem& p) { p.instance.scale = std::nan(""); }),
                  "synthesis specification size or scale is invalid"},
        CheckCase{"InfiniteScale",
                  on_problem([](Problem& p) {
                    p.instance.scale = std::numeric_limits<double>::infinity();
                  }),
                  "synthesis specification size or scale is invalid"},
        CheckCase{"NegativeScale", on_problem([](Problem& p) { p.instance.scale = -1e-300; }),
                  "synthesis specification size or scale is invalid"},
        CheckCase{"VertexCountAboveTheLimit",
                  on_problem([](Problem& p) { p.instance.vertex_count = 1000001; }),
                  "synthesis specification size or scale is invalid"},
        CheckCase{"SwappedStates",
                  on_problem([](Problem& p) {
                    // Puts step 3 before step 0 within one scenario.
                    std::swap(p.instance.states[0], p.instance.states[1]);
                  }),
                  "synthesis states are not in canonical scenario and step order"},
        CheckCase{"RepeatedStep",
                  on_problem([](Problem& p) { p.instance.states[1].step = 0; }),
                  "synthesis states are not in canonical scenario and step order"},
        CheckCase{"LaterScenarioEarlierStep",
                  on_problem([](Problem& p) {
                    // Leaves step 7 of scenario 0 before step 3 of scenario 1. This is valid
                    // because the scenario is compared first and the step only within it.
                    p.instance.states[0].step = 7;
                    p.instance.states[1].scenario = 1;
                  }),
                  ""},
        CheckCase{"LoopEdge",
                  on_problem([](Problem& p) { p.instance.states[0].active_edges[0] = {3, 3}; }),
                  "synthesis active edges are not canonical or exceed their limit"},
        CheckCase{"ReversedEdge",
                  on_problem([](Problem& p) { p.instance.states[0].active_edges[0] = {2, 1}; }),
                  "synthesis active edges are not canonical or exceed their limit"},
        CheckCase{"EdgeBeyondTheVertices",
                  on_problem([](Problem& p) { p.instance.states[1].active_edges.back() = {4, 6}; }),
                  "synthesis active edges are not canonical or exceed their limit"},
        CheckCase{"ZeroCoefficient",
                  on_problem([](Problem& p) {
                    // A zero term has to be left out of a vector, not stored.
                    p.instance.states[0].target_coordinates[0][0].coefficient = 0;
                  }),
                  "synthesis target coordinates are not canonical"},
        CheckCase{"CoefficientOutsideTheField",
                  on_problem([](Problem& p) {
                    // The states are over the field of two elements, where 1 is the only nonzero
                    // coefficient; 2 is not reduced to 0 but refused.
                    p.instance.states[0].target_coordinates[0][0].coefficient = 2;
                  }),
                  "synthesis target coordinates are not canonical"},
        CheckCase{"EmptyVector",
                  on_problem([](Problem& p) {
                    // Leaves one vector without terms, which is refused here, while a state with
                    // no vectors at all passes this validation in the NoTargetVectors case.
                    p.instance.states[0].target_coordinates[0].clear();
                  }),
                  "synthesis target coordinates are not canonical"},
        // Left to the oracle.
        CheckCase{"NoTargetVectors",
                  on_problem([](Problem& p) { p.instance.states[0].target_coordinates.clear(); }),
                  ""},
        CheckCase{"RepeatedAction",
                  on_problem([](Problem& p) { p.actions.push_back(p.actions.back()); }),
                  action_refusal},
        CheckCase{"UnorderedActions",
                  on_problem([](Problem& p) { std::swap(p.actions[0], p.actions[1]); }),
                  action_refusal},
        CheckCase{"ZeroCost", on_problem([](Problem& p) { p.actions[0].cost = 0; }), action_refusal},
        CheckCase{"EqualEndpoints",
                  on_problem([](Problem& p) { p.actions[1].edge = {3, 3}; }), action_refusal},
        CheckCase{"EndpointAtTheVertexCount",
                  on_problem([](Problem& p) { p.actions[1].edge = {3, 6}; }), action_refusal},
        CheckCase{"NoState", on_problem([](Problem& p) { p.actions[0].states.clear(); }),
                  action_refusal},
        CheckCase{"StateOutOfRange", on_problem([](Problem& p) { p.actions[0].states = {2}; }),
                  action_refusal},
        CheckCase{"UnorderedStates", on_problem([](Problem& p) { p.actions[0].states = {1, 0}; }),
                  action_refusal},
        CheckCase{"OracleLimitZero", [](Problem&, std::uint64_t& o, std::uint64_t&) { o = 0; },
                  action_refusal},
        CheckCase{"NodeLimitAboveTheRecord",
                  [](Problem&, std::uint64_t&, std::uint64_t& n) { n = 101; }, action_refusal},
        CheckCase{"LimitsAtTheRecord",
                  [](Problem&, std::uint64_t& o, std::uint64_t& n) { o = n = 100; }, ""},
        // The instance's checks come before the actions'.
        CheckCase{"BadScaleAndBadAction",
                  on_problem([](Problem& p) {
                    // Both faults are present, and the expected text is that of the scale, which
                    // fixes the order of the two groups.
                    p.instance.scale = -1.0;
                    p.actions[0].cost = 0;
                  }),
                  "synthesis specification size or scale is invalid"}),
    kyven::testing_support::CaseName());

TEST(ValidateProblem, NoStatesTakeNoActions) {
  Problem problem = valid_problem();
  // The actions still name states 0 and 1, which no longer exist, so they are refused; once they
  // are cleared as well, the empty problem is valid.
  problem.instance.states.clear();
  EXPECT_EQ(error_message(kyven::synthesis::validate_problem(problem.instance,
                                                             problem.actions, 1, 1, {})),
            action_refusal);
  problem.actions.clear();
  EXPECT_TRUE(
      kyven::synthesis::validate_problem(problem.instance, problem.actions, 1, 1, {}));
}

TEST(ValidateProblem, TargetTermsAgainstTheirLimit) {
  Problem problem = valid_problem();
  SynthesisLimits limits;
  // A limit of 2 is accepted and a limit of 1 refused for the same problem, so the limit is
  // inclusive.
  limits.max_terms = 2;
  EXPECT_TRUE(kyven::synthesis::validate_problem(problem.instance, problem.actions, 1, 1,
                                                 limits));
  limits.max_terms = 1;
  EXPECT_EQ(error_message(kyven::synthesis::validate_problem(problem.instance,
                                                             problem.actions, 1, 1, limits)),
            "synthesis target terms exceed their limit");
}

// --- states from graphs ---

TEST(FromSubspace, TheScaleBitsAndTheBoundDecide) {
  // Weights 0, so that the square is in at the scale 0.
  const auto square = kyven::synthesis_test::square();
  // The edge set iterates in ascending order, and the vector keeps that order for
  // graph_from_edges.
  const std::vector<kyven::synthesis::Edge> edges(square.begin(), square.end());
  const auto graph = *kyven::cohomology::graph::graph_from_edges(4, edges);
  auto space = kyven::cohomology::api::cohomology_space(graph, 1, 0.0, 2, {});
  ASSERT_TRUE(space.has_value());
  const auto full = space->full_subspace();
  EXPECT_TRUE(SynthesisState::from_subspace(0, 0, graph, *space, full, 0.0, 0).has_value());
  // The values -0.0 and 0.0 compare equal, yet the state is refused, so the scale must match the
  // one of the space down to its sign bit. Validation of an instance, in contrast, accepts -0.0 as
  // a scale.
  EXPECT_EQ(error_message(SynthesisState::from_subspace(0, 0, graph, *space, full, -0.0, 0)),
            "synthesis state graph and cohomology space disagree");
  // The square has a single class of degree 1, so a bound of 1 would constrain nothing; the bound
  // must lie below the dimension of the target.
  EXPECT_EQ(error_message(SynthesisState::from_subspace(0, 0, graph, *space, full, 0.0, 1)),
            "synthesis target must be nonempty and constrained by its rank bound");
  // A fifth, isolated vertex adds no class of degree 1, but the graph is no longer the one the
  // space was computed from.
  const auto wider = *kyven::cohomology::graph::graph_from_edges(5, edges);
  EXPECT_EQ(error_message(SynthesisState::from_subspace(0, 0, wider, *space, full, 0.0, 0)),
            "synthesis state graph and cohomology space disagree");
}

TEST(FromSubspace, KeepsTheEdgesWithinTheScaleInOrder) {
  // The diagonal 0-2 lies at 2, beyond the scale 1.
  auto graph = kyven::distances::SparseDistanceMatrix::from_triplets(
      4, {{{2, 3, 1.0}, {0, 1, 0.5}, {0, 2, 2.0}, {1, 2, 1.0}, {0, 3, 0.25}}});
  ASSERT_TRUE(graph.has_value());
  auto space = kyven::cohomology::api::cohomology_space(*graph, 1, 1.0, 3, {});
  ASSERT_TRUE(space.has_value());
  auto state = SynthesisState::from_subspace(2, 5, *graph, *space, space->full_subspace(), 1.0, 0);
  ASSERT_TRUE(state.has_value());
  // The triplets were given out of order and come back sorted by endpoints. Edges 1-2 and 2-3 lie
  // exactly at the scale 1 and are kept, so the comparison is inclusive.
  EXPECT_EQ(state->active_edges,
            (std::vector<kyven::synthesis::Edge>{{0, 1}, {0, 3}, {1, 2}, {2, 3}}));
  EXPECT_EQ(state->scenario, 2u);
  EXPECT_EQ(state->step, 5u);
  EXPECT_EQ(state->space_id, space->id);
  EXPECT_EQ(state->target_coordinates.size(), 1u);
}

// --- states from affine schedules ---

// A square whose diagonal 0-2 shrinks through the scale 1 at time 0.5: the
// sampled graphs are the start, a midpoint, the crossing, a midpoint and the
// end; the square has a class until the diagonal is in.
KineticFiltration closing_square(std::uint64_t n = 4) {
  // The last two numbers are the weight at time 0 and its slope. The sides stay at 0.5, and the
  // diagonal has weight 2 - 2t, which is 1 at t = 0.5 and 0 at the end.
  std::vector<KineticEdge> edges{{0, 1, 0.5, 0.0}, {1, 2, 0.5, 0.0}, {2, 3, 0.5, 0.0},
                                 {0, 3, 0.5, 0.0}, {0, 2, 2.0, -2.0}};
  // Vertices beyond the first four are isolated, so a larger n changes the vertex count and leaves
  // the edges as they are.
  return *KineticFiltration::create(n, edges, {}, 0.0, 1.0);
}

TEST(CompileKineticStates, KeepsTheStepsOfTheSampledGraphs) {
  const auto filtration = closing_square();
  auto sampled = filtration.critical_graphs(1.0);
  ASSERT_TRUE(sampled.has_value());
  auto states = kyven::synthesis::compile_kinetic_states(filtration, 3, 1, 2, 0, 1.0, {}, 100);
  ASSERT_TRUE(states.has_value()) << states.error().display();
  std::vector<std::uint64_t> steps;
  for (const auto& state : *states) {
    steps.push_back(state.step);
    EXPECT_EQ(state.scenario, 3u);
    EXPECT_EQ(state.rank_bound, 0u);
  }
  // The diagonal is in from the crossing on: only the graphs before it
  // have the class.
  ASSERT_FALSE(steps.empty());
  // Of the five sampled graphs, the start and the first midpoint have the class. From the crossing
  // on, the diagonal fills the square with two triangles.
  EXPECT_LT(steps.size(), sampled->size());
  // A step is the index of the graph in the sampled schedule. The graphs left out come last here,
  // so the kept steps run 0, 1 without a gap.
  for (std::size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(steps[k], k);
  // Every graph counts against the state limit, those left out too.
  EXPECT_EQ(error_message(kyven::synthesis::compile_kinetic_states(filtration, 0, 1, 2, 0, 1.0, {},
                                                                   sampled->size() - 1)),
            "synthesis affine schedule exceeds its state limit");
  // The limit is inclusive: exactly as many states as sampled graphs is still accepted.
  EXPECT_TRUE(kyven::synthesis::compile_kinetic_states(filtration, 0, 1, 2, 0, 1.0, {},
                                                       sampled->size()));
  // A ceiling of 1 leaves every graph out.
  auto none = kyven::synthesis::compile_kinetic_states(filtration, 0, 1, 2, 1, 1.0, {}, 100);
  // Having nothing to constrain is a success with an empty list, not an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(CompileKineticStates, AVertexCountOverTheCapBuildsNoGraph) {
  const auto big = closing_square(2000000);
  EXPECT_EQ(error_message(kyven::synthesis::compile_kinetic_states(big, 0, 1, 2, 0, 1.0, {}, 100)),
            "cohomology vertex count exceeds the limit 1000000");
  // The schedule's own refusal first.
  EXPECT_EQ(error_message(kyven::synthesis::compile_kinetic_states(big, 0, 1, 2, 0, -1.0, {}, 100)),
            "kinetic graph scale must be finite and non-negative");
  // With 2^33 vertices the expected text is taken from check_triplets itself, so this test follows
  // the wording of the matrix and does not repeat it.
  const auto huge = closing_square(std::uint64_t{1} << 33);
  EXPECT_EQ(error_message(kyven::synthesis::compile_kinetic_states(huge, 0, 1, 2, 0, 1.0, {}, 100)),
            error_message(kyven::distances::SparseDistanceMatrix::check_triplets(
                std::uint64_t{1} << 33, {})));
}

TEST(FromKineticRankCeiling, KeepsTheScheduleAndValidatesAgain) {
  const auto filtration = closing_square();
  // Unlike compile_kinetic_states, this call takes no state limit; the limit comes in at
  // validation, as the end of this test shows.
  auto instance = TopologicalSpecification::from_kinetic_rank_ceiling(filtration, 0, 1, 2, 0,
                                                                            1.0, {});
  ASSERT_TRUE(instance.has_value());
  ASSERT_TRUE(instance->affine_schedule.has_value());
  EXPECT_EQ(instance->affine_schedule->trajectories, filtration.edges());
  EXPECT_EQ(instance->vertex_count, 4u);
  const std::vector<SynthesisAction> none;
  EXPECT_TRUE(kyven::synthesis::validate_problem(*instance, none, 1, 1, {}));

  auto dropped = *instance;
  // The remaining states are still well formed and in order. The refusal shows that validation
  // compares them with the attached schedule and does not just check them one by one.
  dropped.states.pop_back();
  EXPECT_EQ(error_message(kyven::synthesis::validate_problem(dropped, none, 1, 1, {})),
            "synthesis states are not the complete affine threshold schedule");
  auto unsorted = *instance;
  // The trajectories hold the same five edges as before; only their order is wrong.
  std::swap(unsorted.affine_schedule->trajectories[0], unsorted.affine_schedule->trajectories[4]);
  EXPECT_EQ(error_message(kyven::synthesis::validate_problem(unsorted, none, 1, 1, {})),
            "synthesis affine trajectories are not canonical");
  auto bad_times = *instance;
  // The schedule starts at 0.0, so this end leaves an empty time range, and start must lie
  // strictly below end.
  bad_times.affine_schedule->end = 0.0;
  EXPECT_EQ(error_message(kyven::synthesis::validate_problem(bad_times, none, 1, 1, {})),
            "kinetic times must be finite with start below end");
  // The state limit applies at validation only.
  SynthesisLimits limits;
  limits.max_states = 3;
  auto sampled = filtration.critical_graphs(1.0);
  // These two assertions make the refusal below meaningful: the kept states fit the limit of 3 and
  // the sampled graphs do not, so it must be the sampled graphs that are counted.
  ASSERT_GT(sampled->size(), 3u);
  ASSERT_LE(instance->states.size(), 3u);
  EXPECT_EQ(error_message(kyven::synthesis::validate_problem(*instance, none, 1, 1, limits)),
            "synthesis affine schedule exceeds its state limit");
}

// --- candidates ---

TEST(Candidates, RepeatsThenTheCapsBeforeAnyActionIsExpanded) {
  Problem problem = valid_problem();
  std::vector<SynthesisCandidate> candidates{{4, 2, 7}, {1, 2, 5}, {0, 3, 1}};
  // Puts the smaller endpoint first and sorts by edge: 4-2 becomes 2-4 and moves from first to
  // last, and its cost 7 goes with it. The list is changed in place, and the calls below use it in
  // this form.
  ASSERT_TRUE(kyven::synthesis::canonicalize_candidates(candidates));
  SynthesisLimits limits;
  auto actions =
      kyven::synthesis::actions_throughout(candidates, problem.instance, limits);
  ASSERT_TRUE(actions.has_value());
  ASSERT_EQ(actions->size(), 3u);
  // The states 0 and 1 are the full list of the instance, since an action made this way applies
  // throughout.
  EXPECT_EQ((*actions)[0], (SynthesisAction{{0, 3}, 1, {0, 1}}));
  EXPECT_EQ((*actions)[1], (SynthesisAction{{1, 2}, 5, {0, 1}}));
  EXPECT_EQ((*actions)[2], (SynthesisAction{{2, 4}, 7, {0, 1}}));
  std::vector<SynthesisCandidate> repeated{{1, 2, 5}, {2, 1, 9}};
  // Both candidates are the edge 1-2 once the endpoints are ordered. Their different costs do not
  // make them distinct, and neither cost is preferred.
  EXPECT_FALSE(kyven::synthesis::canonicalize_candidates(repeated));
  // Three candidates now exceed the cap. The lowered cap stays in force for the rest of the test.
  limits.max_actions = 2;
  EXPECT_EQ(error_message(kyven::synthesis::actions_throughout(candidates, problem.instance,
                                                               limits)),
            action_refusal);
  // Over the cap, an instance that fails its own checks says so.
  problem.instance.scale = -1.0;
  EXPECT_EQ(error_message(kyven::synthesis::actions_throughout(candidates, problem.instance,
                                                               limits)),
            "synthesis specification size or scale is invalid");
  // Without a state nothing is looked at.
  problem.instance.states.clear();
  // The cap is still exceeded and the scale still negative, yet the call succeeds, so the test for
  // no states comes before both checks.
  auto none = kyven::synthesis::actions_throughout(candidates, problem.instance, limits);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace synthesis_instance_cases
