/*
 * Checks how a circular coordinate solved on one graph is carried to a second graph on the same
 * vertices. Each parametrised run solves on the old graph, continues to the new one, then encodes
 * the result and reads the bytes back with the fixtures' own decoder, so the in-memory result and
 * its stored form are held to the same values. Further tests pin the phases of a unique
 * continuation, the reuse of already computed cohomology spaces, and which error is reported for
 * bad options, mismatched graphs or a solve that stops too early.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "circular/fixtures.hpp"
#include "cohomology/api.hpp"
#include "support/case_name.hpp"

namespace kyven::circular_test {
namespace {

using circular::api::circular_coordinate;
using circular::api::continue_circular_coordinate;
using circular::artifact::CircularCoordinateArtifact;
using cohomology::model::CohomologyContinuationKind;
using cohomology::model::CohomologySpace;

class ContinueCoordinate : public testing::TestWithParam<ContinuationFixture> {};

// Each kind of continuation, with the two-state artifact it makes: the new
// state holds a coordinate exactly for Unique, whose class is the
// continuation's new class.
TEST_P(ContinueCoordinate, CarriesTheClassAndRecordsIt) {
  const ContinuationFixture& f = GetParam();
  const auto old_graph = f.old_graph();
  const auto new_graph = f.new_graph();
  auto coordinate = circular_coordinate(old_graph, Cocycle{{{0, 1, 1}}, 1.0, 47}, {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  // A solve that would fail must not matter unless the kind is Unique.
  CircularCoordinateOptions options;
  // One iteration is too few for the Unique pair of graphs, as the case UniqueSolveFails below
  // shows, so that kind keeps the default limit.
  if (f.kind != CohomologyContinuationKind::Unique) options.max_iterations = 1;
  auto continued = continue_circular_coordinate(old_graph, *coordinate, new_graph, options);
  ASSERT_TRUE(continued) << continued.error().display();
  EXPECT_EQ(continued->continuation.kind, f.kind);
  EXPECT_EQ(continued->continuation.ambiguity.size(), f.ambiguity);
  EXPECT_EQ(continued->continuation.old_id, coordinate->space_id);
  auto new_space = cohomology::api::cohomology_space(new_graph, 1, 1.0, 47, {});
  ASSERT_TRUE(new_space);
  EXPECT_EQ(continued->continuation.new_id, new_space->id);
  // Stops the test on a mismatch, since the checks below choose their branch by whether a new
  // coordinate exists.
  ASSERT_EQ(continued->coordinate.has_value(), f.kind == CohomologyContinuationKind::Unique);

  auto artifact = CircularCoordinateArtifact::from_continuation(old_graph, *coordinate, new_graph, *continued, {});
  ASSERT_TRUE(artifact) << artifact.error().display();
  auto bytes = artifact->encode();
  ASSERT_TRUE(bytes);
  // The decoder throws on a bad magic, tag, count, digest or trailing byte, which GoogleTest
  // reports as a failure of this test.
  const DecodedArtifact decoded = decode_artifact(*bytes);
  ASSERT_EQ(decoded.states.size(), 2u);
  ASSERT_TRUE(decoded.states[0].coordinate);
  expect_coordinate_matches(*decoded.states[0].coordinate, *coordinate);
  EXPECT_EQ(decoded.states[1].vertex_count, new_graph.n);
  // Must stay an ASSERT: the branch below tests only the continued coordinate but dereferences the
  // decoded one too.
  ASSERT_EQ(decoded.states[1].coordinate.has_value(), continued->coordinate.has_value());
  ASSERT_TRUE(decoded.continuation);
  if (continued->coordinate) {
    expect_coordinate_matches(*decoded.states[1].coordinate, *continued->coordinate);
    EXPECT_EQ(decoded.continuation->new_terms, continued->coordinate->class_terms);
  }
  // The stored byte is the enumerator's value plus one, so reordering the enumerators would change
  // the encoded form.
  EXPECT_EQ(decoded.continuation->kind_code, static_cast<std::uint8_t>(f.kind) + 1);
  EXPECT_EQ(decoded.continuation->ambiguity.size(), f.ambiguity);
  EXPECT_EQ(decoded.continuation->new_terms, artifact->continuation->new_terms);
  // The expected values are the states, the coordinates, the active edges of both states together
  // and whether a continuation is present. For Unique that is 2, 2, 4 + 5 = 9 and true; for
  // NoNonzeroContinuation it is 2, 1, 4 + 3 = 7 and true.
  EXPECT_EQ(artifact->summary(), (circular::artifact::ArtifactSummary{
                                     2, continued->coordinate ? 2u : 1u,
                                     decoded.states[0].active_edges.size() + decoded.states[1].active_edges.size(), true}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContinueCoordinate, testing::ValuesIn(continuation_fixtures()),
                         testing_support::CaseName());

// A plain TEST may share the fixture's name because the parametrised instances are registered
// under the prefix Kinds/.
TEST(ContinueCoordinate, UniqueSolvesOnTheNewGraph) {
  auto coordinate = circular_coordinate(cycle_and_vertex(), Cocycle{{{0, 1, 1}}, 1.0, 47}, {});
  ASSERT_TRUE(coordinate);
  auto continued = continue_circular_coordinate(cycle_and_vertex(), *coordinate, cycle_and_pendant(), {});
  ASSERT_TRUE(continued);
  ASSERT_TRUE(continued->coordinate);
  // The pendant vertex follows its neighbour; around the cycle the phases
  // turn as before (the new class's canonical cocycle sits on another edge,
  // which moves the potentials by whole turns).
  const std::vector<double> phases{0.0, 0.25, 0.5, 0.75, 0.75};
  for (std::size_t v = 0; v < 5; ++v) EXPECT_NEAR(continued->coordinate->phases[v], phases[v], 1e-9) << v;
  // Vertex 4 is isolated in the old graph and so sits at 0.0 there, whereas the new edge (3, 4)
  // pulls it to vertex 3's 0.75. Continuing must also leave the input coordinate as it was.
  EXPECT_EQ(coordinate->phases, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 0.0}));
}

// The spaces a coordinate hands on are the ones a continuation computes
// itself: given them, it continues the same way, and the old one is read (a
// wrong one is refused like a wrong graph).
TEST(ContinueCoordinate, TakesTheSpacesItWouldCompute) {
  std::optional<CohomologySpace> old_space;
  auto coordinate =
      circular_coordinate(cycle_and_vertex(), Cocycle{{{0, 1, 1}}, 1.0, 47}, {}, &old_space);
  ASSERT_TRUE(coordinate);
  ASSERT_TRUE(old_space);
  EXPECT_EQ(old_space->id, coordinate->space_id);
  auto alone = continue_circular_coordinate(cycle_and_vertex(), *coordinate, cycle_and_pendant(), {});
  ASSERT_TRUE(alone);
  std::optional<CohomologySpace> new_space;
  // The fifth argument receives the new space, while the last one hands in the old space.
  auto given = continue_circular_coordinate(cycle_and_vertex(), *coordinate, cycle_and_pendant(), {},
                                            &new_space, &*old_space);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, *alone);
  ASSERT_TRUE(new_space);
  EXPECT_EQ(new_space->id, alone->continuation.new_id);
  // The graphs are the right ones here, so the refusal can only come from the space passed as the
  // old one: its id is not the coordinate's space_id.
  auto wrong = continue_circular_coordinate(cycle_and_vertex(), *coordinate, cycle_and_pendant(), {},
                                            nullptr, &*new_space);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "invalid input: circular coordinate belongs to a different old graph");
}

// The graphs are held as function pointers, so each is built inside the running test and not while
// the cases are listed.
struct RefusalCase {
  std::string name;
  SparseDistanceMatrix (*old_graph)();
  SparseDistanceMatrix (*new_graph)();
  double tolerance;
  std::uint64_t max_iterations;
  std::string error;
};

class ContinueCoordinateRefusal : public testing::TestWithParam<RefusalCase> {};

// The coordinate always comes from the 5-vertex 4-cycle.
TEST_P(ContinueCoordinateRefusal, Refuses) {
  const RefusalCase& c = GetParam();
  auto coordinate = circular_coordinate(cycle_and_vertex(), Cocycle{{{0, 1, 1}}, 1.0, 47}, {});
  ASSERT_TRUE(coordinate);
  CircularCoordinateOptions options;
  options.tolerance = c.tolerance;
  options.max_iterations = c.max_iterations;
  auto continued = continue_circular_coordinate(c.old_graph(), *coordinate, c.new_graph(), options);
  ASSERT_FALSE(continued);
  EXPECT_EQ(continued.error().display(), c.error);
}

SparseDistanceMatrix six_vertices() { return unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}); }
// Has five vertices like the coordinate's graph but other edges, so the vertex counts agree and
// only the check of the old graph's identity can refuse it.
SparseDistanceMatrix five_cycle() { return unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 4}}); }

// The first two cases also pass a six-vertex new graph, which shows that the options are checked
// before the graphs are compared. The last has valid options and matching graphs, so its error
// comes from the solve itself.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ContinueCoordinateRefusal,
    testing::Values(
        RefusalCase{"ToleranceFirst", cycle_and_vertex, six_vertices, 0.0, 10,
                    "invalid input: circular residual tolerance must be finite and positive"},
        RefusalCase{"IterationsSecond", cycle_and_vertex, six_vertices, 1e-10, 0,
                    "invalid input: circular maximum iteration count must be positive"},
        RefusalCase{"OtherVertexCount", cycle_and_vertex, six_vertices, 1e-10, 10,
                    "invalid input: circular continuation requires one labeled vertex set"},
        RefusalCase{"OtherOldGraph", five_cycle, cycle_and_pendant, 1e-10, 10,
                    "invalid input: circular coordinate belongs to a different old graph"},
        RefusalCase{"UniqueSolveFails", cycle_and_vertex, cycle_and_pendant, 1e-10, 1,
                    "invalid input: circular relative harmonic residual 0.2857142857142857 exceeds tolerance "
                    "0.0000000001 after 1 iterations"}),
    testing_support::CaseName());

}  // namespace
}  // namespace kyven::circular_test
