/*
 * Checks that coverage states and specifications come out in canonical order, and that bad input
 * is refused with the message of the first rule it breaks. The first half builds states by hand
 * over one small fixed graph and feeds them through a table of rows to
 * CoverageSpecification::create. The second half has from_kinetic derive the states from a
 * schedule of moving edge weights. There, inputs over the vertex cap also go down a longer road
 * that builds each graph, and both roads must give the same message, so the order of the checks is
 * itself under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "coverage/model.hpp"
#include "fixtures.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace instance_cases {
namespace {

using kyven::coverage::CoverageEdge;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageLimits;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::kinetic::KineticEdge;
using kyven::kinetic::KineticFiltration;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;

using Vertices = std::vector<std::uint64_t>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const CoverageLimits limits{};
// The text error_message gives for a result that holds a value, so one message column can express
// both success and refusal.
const std::string accepted(kyven::testing_support::succeeded);

// Six vertices: a square 0–3 with sides of 1.0, its diagonal 0–2 at 1.5, vertex 4 hanging from 3
// at 0.5, and vertex 5 with no edge at all. At radius 1.0 the diagonal drops out and five edges
// remain, the count the edge limit rows depend on.
const SparseDistanceMatrix& square_graph() {
  static const SparseDistanceMatrix graph = *SparseDistanceMatrix::from_triplets(
      6, std::vector<Triplet>{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 1.5}, {3, 4, 0.5}});
  return graph;
}

// The result is dereferenced unchecked, so the base must stay within 0 to 5. Tests of refused
// states call CoverageState::create themselves.
CoverageState state(std::uint64_t scenario, std::uint64_t step, Vertices base = {0, 1, 2, 3}) {
  return *CoverageState::create(scenario, step, square_graph(), std::move(base), 1.0);
}

TEST(State, SortsItsBaseAndKeepsTheEdgesWithinItsRadius) {
  auto made = CoverageState::create(7, 2, square_graph(), {4, 2, 4}, 1.0);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->base, (Vertices{2, 4}));
  // Sides of exactly 1.0 are kept, so the radius is inclusive. The order is by vertex pair: 0–3
  // comes before 1–2 although its triplet was given later.
  EXPECT_EQ(made->edges, (std::vector<CoverageEdge>{{0, 1}, {0, 3}, {1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(made->scenario, 7u);
  EXPECT_EQ(made->step, 2u);
}

TEST(State, RefusesABadRadiusOrABaseVertexOutsideTheGraph) {
  const std::string message = "coverage state has an invalid radius or base vertex";
  EXPECT_EQ(error_message(CoverageState::create(0, 0, square_graph(), {1}, 0.0)), message);
  EXPECT_EQ(error_message(CoverageState::create(0, 0, square_graph(), {1}, nan)), message);
  EXPECT_EQ(error_message(CoverageState::create(0, 0, square_graph(), {1}, -1.0)), message);
  EXPECT_EQ(error_message(CoverageState::create(0, 0, square_graph(), {6}, 1.0)), message);
  // Vertex 5 has no edges but is still in range, so being isolated is no reason for refusal; 6 is
  // the first index outside.
  EXPECT_EQ(error_message(CoverageState::create(0, 0, square_graph(), {5}, 1.0)), accepted);
}

struct InstanceCase {
  std::string name;
  std::uint64_t n;
  Vertices failable;
  std::uint64_t budget;
  double sensing;
  std::vector<CoverageState> states;
  CoverageLimits bounds;
  std::string message;
};

class Instance : public testing::TestWithParam<InstanceCase> {};

TEST_P(Instance, ValidatesInItsOrder) {
  const InstanceCase& c = GetParam();
  // The fence and the broadcast radius of 1.0 are the same for every row, so a row varies the
  // radii rule through sensing alone.
  auto made = CoverageSpecification::create(c.n, 3, *CoverageFence::create({0, 1, 2, 3}), c.failable,
                                            c.budget, 1.0, c.sensing, c.states, c.bounds);
  EXPECT_EQ(error_message(made), c.message);
}

// Several different faults share this text, so a row expecting it shows that one of those checks
// refused, not which one. Keep the rest of such a row valid where possible.
const std::string scope = "coverage specification has an invalid scope, fence, or failure model";
const std::string order = "coverage states are not in canonical scenario and step order";
const std::string not_canonical = "coverage state is not canonical or omits a fence vertex";

// Overwrites the edges after creation, which is how a row gets a reversed, repeated or
// out-of-range edge that CoverageState::create would not produce from the graph.
CoverageState with_edges(CoverageState s, std::vector<CoverageEdge> edges) {
  s.edges = std::move(edges);
  return s;
}

// The radii_first row is also wrong in its vertex count, budget and states, yet expects the radii
// message: 3 * 0.5^2 = 0.75 is below 1.0^2, and that is tested first. The limit rows come in pairs
// around the five edges of state(0, 0): a limit of 4 refuses, 5 accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, Instance,
    testing::Values(
        InstanceCase{"valid", 6, {5, 4, 4}, 2, 1.0, {state(0, 0)}, limits, accepted},
        InstanceCase{"radii_first", 0, {}, 9, 0.5, {}, limits,
                          "coverage radii violate 3 * sensing_radius^2 >= broadcast_radius^2"},
        InstanceCase{"no_vertices", 0, {}, 0, 1.0, {state(0, 0)}, limits, scope},
        InstanceCase{"over_the_vertex_limit", 6, {}, 0, 1.0, {state(0, 0)}, {.max_vertices = 5}, scope},
        InstanceCase{"no_states", 6, {}, 0, 1.0, {}, limits, scope},
        InstanceCase{"over_the_state_limit", 6, {}, 0, 1.0, {state(0, 0), state(0, 1)}, {.max_states = 1},
                          scope},
        InstanceCase{"fence_outside", 3, {}, 0, 1.0, {state(0, 0)}, limits, scope},
        InstanceCase{"failable_outside", 6, {6}, 0, 1.0, {state(0, 0)}, limits, scope},
        InstanceCase{"fence_failable", 6, {3}, 0, 1.0, {state(0, 0)}, limits, scope},
        InstanceCase{"budget_equal_to_failable", 6, {4, 5}, 2, 1.0, {state(0, 0)}, limits, accepted},
        InstanceCase{"budget_above_failable", 6, {4, 5}, 3, 1.0, {state(0, 0)}, limits, scope},
        InstanceCase{"states_sorted", 6, {}, 0, 1.0, {state(1, 0), state(0, 5), state(0, 2)}, limits,
                          accepted},
        InstanceCase{"equal_keys", 6, {}, 0, 1.0, {state(1, 0), state(0, 5), state(1, 0)}, limits, order},
        InstanceCase{"base_without_a_fence_vertex", 6, {}, 0, 1.0, {state(0, 0, {0, 1, 2})}, limits,
                          not_canonical},
        InstanceCase{"edge_outside", 6, {}, 0, 1.0, {with_edges(state(0, 0), {{0, 6}})}, limits,
                          not_canonical},
        InstanceCase{"edge_reversed", 6, {}, 0, 1.0, {with_edges(state(0, 0), {{2, 1}})}, limits,
                          not_canonical},
        InstanceCase{"edges_repeated", 6, {}, 0, 1.0, {with_edges(state(0, 0), {{1, 2}, {1, 2}})}, limits,
                          not_canonical},
        InstanceCase{"edges_over_limit", 6, {}, 0, 1.0, {state(0, 0)}, {.max_edges = 4}, not_canonical},
        InstanceCase{"edges_at_limit", 6, {}, 0, 1.0, {state(0, 0)}, {.max_edges = 5}, accepted}),
    CaseName{});

TEST(Instance, SortsItsFailableListAndItsStates) {
  // States sort by scenario, then step: (1,0), (0,5), (0,2) become (0,2), (0,5), (1,0). The
  // repeated failable 5 collapses to one entry.
  auto made = CoverageSpecification::create(6, 3, *CoverageFence::create({3, 2, 1, 0}), {5, 4, 5}, 1, 1.0,
                                            1.0, {state(1, 0), state(0, 5), state(0, 2)}, limits);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->failable, (Vertices{4, 5}));
  EXPECT_EQ(made->states[0].step, 2u);
  EXPECT_EQ(made->states[1].step, 5u);
  EXPECT_EQ(made->states[2].scenario, 1u);
  // Only the kinetic road records a source; a specification made from plain states has none.
  EXPECT_FALSE(made->source.has_value());
}

// --- from a kinetic schedule ---

// A square fence at fixed weights and a centre whose four edges shorten
// from 2 to 0 over [0, 2], crossing the radius 1 at t = 1: five states.
KineticFiltration moving_centre(std::uint64_t n = 5) {
  // The last two numbers are a weight and its rate of change. A larger n only adds vertices
  // without edges, so the schedule keeps the same eight edges.
  std::vector<KineticEdge> edges{{0, 1, 0.5, 0.0}, {1, 2, 0.5, 0.0}, {2, 3, 0.5, 0.0}, {0, 3, 0.5, 0.0}};
  // The weight at time t is 2 - t, which is 1 at t = 1.
  for (std::uint64_t v = 0; v < 4; ++v) edges.push_back({v, 4, 2.0, -1.0});
  return *KineticFiltration::create(n, edges, {}, 0.0, 2.0);
}

TEST(FromKinetic, TakesOneStateForEveryCriticalGraph) {
  const KineticFiltration filtration = moving_centre();
  auto made = CoverageSpecification::from_kinetic(filtration, 9, 2, *CoverageFence::create({0, 1, 2, 3}), {4},
                                                  1.0, 1.0, 1, {3, 2, 1, 0}, limits);
  ASSERT_TRUE(made.has_value()) << error_message(made);
  ASSERT_EQ(made->states.size(), 5u);
  for (std::uint64_t k = 0; k < 5; ++k) {
    EXPECT_EQ(made->states[k].scenario, 9u);
    EXPECT_EQ(made->states[k].step, k);
    // The base was passed as 3, 2, 1, 0 and comes back sorted in each state.
    EXPECT_EQ(made->states[k].base, (Vertices{0, 1, 2, 3}));
    // The centre joins at the event and stays.
    EXPECT_EQ(made->states[k].edges.size(), k < 2 ? 4u : 8u) << k;
  }
  ASSERT_TRUE(made->source.has_value());
  EXPECT_EQ(made->source->edges, filtration.edges());
  EXPECT_EQ(made->source->scenario, 9u);
  EXPECT_EQ(made->source->end, 2.0);
}

// The instance as its steps read, each graph built: what from_kinetic
// must still give when it refuses the vertex count without building any.
kyven::Result<CoverageSpecification> built_road(const KineticFiltration& filtration, double broadcast,
                                                double sensing, Vertices base, const CoverageLimits& bounds) {
  auto graphs = filtration.critical_graphs(broadcast);
  if (!graphs) return kyven::fail(graphs.error());
  std::vector<CoverageState> states;
  for (std::size_t k = 0; k < graphs->size(); ++k) {
    // The scenario is 0 and the step is the graph's position, matching the arguments the cap test
    // gives from_kinetic. A change to one call must be made in the other.
    auto s = CoverageState::create(0, k, (*graphs)[k].graph, base, broadcast);
    if (!s) return kyven::fail(s.error());
    states.push_back(*s);
  }
  return CoverageSpecification::create(filtration.n(), 2, *CoverageFence::create({0, 1, 2, 3}), {}, 0,
                                       broadcast, sensing, states, bounds);
}

struct CapCase {
  std::string name;
  double broadcast;
  double sensing;
  Vertices base;
  std::string message;
};

class OverTheCap : public testing::TestWithParam<CapCase> {};

// Seven vertices against a limit of six means each row already breaks the scope rule. A row
// expecting another message proves that its check comes before the vertex count.
TEST_P(OverTheCap, RefusesAsTheBuiltRoadWithoutAGraph) {
  const CapCase& c = GetParam();
  const KineticFiltration filtration = moving_centre(7);
  const CoverageLimits bounds{.max_vertices = 6};
  const auto refused = CoverageSpecification::from_kinetic(filtration, 0, 2, *CoverageFence::create({0, 1, 2, 3}),
                                                           {}, c.broadcast, c.sensing, 0, c.base, bounds);
  EXPECT_EQ(error_message(refused), c.message);
  EXPECT_EQ(error_message(built_road(filtration, c.broadcast, c.sensing, c.base, bounds)), c.message);
}

// Going down the table, the earlier faults are removed one stage at a time. A broadcast radius of
// 0.0 passes the schedule, which allows zero, but fails the state; base vertex 7 is just outside 0
// to 6; a nan sensing radius shows only once the states are good.
INSTANTIATE_TEST_SUITE_P(
    Table, OverTheCap,
    testing::Values(CapCase{"schedule_first", nan, nan, {9}, "kinetic graph scale must be finite and non-negative"},
                    CapCase{"zero_radius_state", 0.0, nan, {0, 1, 2, 3}, "coverage state has an invalid radius or base vertex"},
                    CapCase{"state_before_radii", 1.0, nan, {7}, "coverage state has an invalid radius or base vertex"},
                    CapCase{"radii_before_scope", 1.0, nan, {0, 1, 2, 3}, "coverage radii must be finite and positive"},
                    CapCase{"scope", 1.0, 1.0, {0, 1, 2, 3}, scope}),
    CaseName{});

TEST(FromKinetic, ALargestVertexCountIsRefusedAtOnce) {
  // 4294967295 is 2^32 - 1, the most points a sparse matrix holds, so that count gets as far as
  // the scope check. 2^40 is beyond it and must give the matrix's own message, though no graph of
  // that size could practically be built here.
  for (std::uint64_t n : {std::uint64_t{4294967295}, std::uint64_t{1} << 40}) {
    const auto refused = CoverageSpecification::from_kinetic(moving_centre(n), 0, 2, *CoverageFence::create({0, 1, 2, 3}),
                                                             {}, 1.0, 1.0, 0, {0, 1, 2, 3}, limits);
    EXPECT_EQ(error_message(refused), n == 4294967295 ? scope
                                                      : "sparse matrix holds at most 4294967295 points, got 1099511627776");
  }
}

}  // namespace
}  // namespace instance_cases
