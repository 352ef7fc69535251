/*
 * Checks circular coordinate artifacts: their exact bytes, their digest and the conditions under
 * which they may be built. Small graphs go through the coordinate and, for pairs, its continuation
 * to another graph; a builder turns the result into an artifact, whose encoding is read back and
 * compared with the model or with a stored digest. Most refusal cases start from one genuine
 * continuation, change a part after it was computed and name the exact error. Stored digests
 * depend on the inputs made here, so changing a helper, seed or scale changes expected values
 * further down.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/artifact/api.hpp"
#include "circular/artifact/model.hpp"
#include "circular/fixtures.hpp"
#include "circular/workflow.hpp"
#include "cohomology/api.hpp"
#include "support/case_name.hpp"

namespace kyven::circular_test {
namespace {

using circular::api::circular_coordinate;
using circular::api::cocycle_from_ripser_terms;
using circular::api::continue_circular_coordinate;
using circular::artifact::ArtifactSummary;
using circular::artifact::CircularCoordinateArtifact;
using circular::model::CircularCoordinateContinuation;

// ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
// and an empty coordinate returned; the calling test goes on and may report further failures.
CircularCoordinate coordinate_of(const SparseDistanceMatrix& graph, const Cocycle& cocycle,
                                 const CircularCoordinateOptions& options = {}) {
  auto coordinate = circular_coordinate(graph, cocycle, options);
  EXPECT_TRUE(coordinate) << coordinate.error().display();
  return coordinate ? *coordinate : CircularCoordinate{};
}

CircularCoordinateContinuation continued_of(const SparseDistanceMatrix& old_graph, const CircularCoordinate& coordinate,
                                            const SparseDistanceMatrix& new_graph,
                                            const CircularCoordinateOptions& options = {}) {
  auto continued = continue_circular_coordinate(old_graph, coordinate, new_graph, options);
  EXPECT_TRUE(continued) << continued.error().display();
  return continued ? *continued : CircularCoordinateContinuation{};
}

// The decoded artifact holds exactly the model.
void expect_artifact_matches(const DecodedArtifact& decoded, const CircularCoordinateArtifact& model) {
  EXPECT_EQ(decoded.version, 1);
  EXPECT_EQ(decoded.codec, 1);
  EXPECT_EQ(decoded.modulus, model.modulus);
  // Doubles are compared by their bits, so a change in the sign of zero or in the last place
  // counts as a difference.
  EXPECT_EQ(bits(decoded.scale), bits(model.scale));
  EXPECT_EQ(bits(decoded.tolerance), bits(model.tolerance));
  // Equal sizes are required before the loop indexes both lists. A failed ASSERT leaves this
  // helper only, not the test that called it.
  ASSERT_EQ(decoded.states.size(), model.states.size());
  for (std::size_t s = 0; s < model.states.size(); ++s) {
    EXPECT_EQ(decoded.states[s].vertex_count, model.states[s].vertex_count);
    EXPECT_EQ(decoded.states[s].active_edges, model.states[s].active_edges);
    ASSERT_EQ(decoded.states[s].coordinate.has_value(), model.states[s].coordinate.has_value());
    if (model.states[s].coordinate) expect_coordinate_matches(*decoded.states[s].coordinate, *model.states[s].coordinate);
  }
  ASSERT_EQ(decoded.continuation.has_value(), model.continuation.has_value());
  if (model.continuation) {
    // The stored code is the enumerator's value plus one, so a kind with the value 0 is written as
    // 1.
    EXPECT_EQ(decoded.continuation->kind_code, static_cast<std::uint8_t>(model.continuation->kind) + 1);
    EXPECT_EQ(decoded.continuation->new_terms, model.continuation->new_terms);
    EXPECT_EQ(decoded.continuation->ambiguity, model.continuation->ambiguity);
  }
}

TEST(CircularArtifact, FourCycleLayout) {
  const auto graph = four_cycle();
  const auto coordinate = coordinate_of(graph, four_cycle_cocycle());
  auto artifact = CircularCoordinateArtifact::from_coordinate(graph, coordinate);
  ASSERT_TRUE(artifact) << artifact.error().display();
  auto bytes = artifact->encode();
  ASSERT_TRUE(bytes);
  // 39 of header, 245 of state record, the continuation tag and the digest.
  ASSERT_EQ(bytes->size(), 317u);
  // The header and the state record end at 39 + 245 = 284, so this is the continuation tag, 0 for
  // none; the digest fills 285 to 316.
  EXPECT_EQ((*bytes)[284], 0);
  const DecodedArtifact decoded = decode_artifact(*bytes);
  expect_artifact_matches(decoded, *artifact);
  EXPECT_EQ(decoded.states[0].active_edges, (std::vector<Edge>{{0, 1}, {0, 3}, {1, 2}, {2, 3}}));
  // Taken modulo 1 these are 0, 0.25, 0.5 and 0.75, a quarter turn from each vertex to the next
  // around the cycle.
  EXPECT_EQ(decoded.states[0].coordinate->potential, (std::vector<double>{0.0, -0.75, -0.5, -0.25}));
  EXPECT_EQ(decoded.modulus, 47u);
  EXPECT_EQ(decoded.scale, 1.0);
  EXPECT_EQ(decoded.tolerance, 1e-10);
  EXPECT_EQ(artifact->summary(), (ArtifactSummary{1, 1, 4, false}));
  EXPECT_EQ(artifact->encode(), bytes);
}

// n points around a noisy circle within 0.6, and the class of the edges that
// cross the angle 0.
struct CircleInput {
  SparseDistanceMatrix graph;
  Cocycle cocycle;
};

CircleInput circle_input() {
  // Two stored digests, NoisyCircle and NoisyCircleContinued, rest on these arguments. The 0.6
  // must stay the same for the graph, the crossing edges and the scale of the cocycle.
  const NoisyCircle circle = noisy_circle(40, 0.6, 3);
  auto cocycle = cocycle_from_ripser_terms(circle.graph, 47, crossing_rows(circle, 0.6), 0.6);
  EXPECT_TRUE(cocycle) << cocycle.error().display();
  return {circle.graph, cocycle ? *cocycle : Cocycle{}};
}

// The same graph with every distance moved by up to 2%, edges that leave
// the scale dropped.
SparseDistanceMatrix jittered(const SparseDistanceMatrix& graph, double scale) {
  // The fixed seed gives the same factors in each run, which the stored digest of the continued
  // circle needs.
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> move(-0.01, 0.01);
  std::vector<Triplet> triplets;
  for (Triplet t : graph.edges()) {
    // A factor between 0.99 and 1.01 takes a distance of 0.5 to somewhere between 0.495 and 0.505.
    // It is drawn before the edge may be dropped, so a dropped edge does not shift the factors of
    // the later ones. t is a copy, so the input graph is untouched.
    t.d *= 1 + move(random);
    if (t.d <= scale) triplets.push_back(t);
  }
  return graph_of(graph.n, triplets);
}

struct GoldenCase {
  std::string name;
  std::function<CircularCoordinateArtifact()> build;
  std::uint64_t size;
  std::string digest;
};

class GoldenArtifact : public testing::TestWithParam<GoldenCase> {};

// The bytes, and so the potentials' bits, are the same in every build: the
// optimised and the sanitizer build check the same digests.
TEST_P(GoldenArtifact, HasItsDigest) {
  const CircularCoordinateArtifact artifact = GetParam().build();
  auto bytes = artifact.encode();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), GetParam().size);
  expect_artifact_matches(decode_artifact(*bytes), artifact);
  // The last 32 bytes are the digest of everything before them, so these 64 hex digits pin the
  // whole encoding.
  EXPECT_EQ(hex(std::vector<std::uint8_t>(bytes->end() - 32, bytes->end())), GetParam().digest);
}

CircularCoordinateArtifact four_cycle_artifact() {
  return *CircularCoordinateArtifact::from_coordinate(four_cycle(), coordinate_of(four_cycle(), four_cycle_cocycle()));
}

CircularCoordinateArtifact circle_artifact() {
  const CircleInput input = circle_input();
  return *CircularCoordinateArtifact::from_coordinate(input.graph, coordinate_of(input.graph, input.cocycle));
}

// Takes functions, not graphs, and calls each more than once; they have to return the same graph
// every time, or the coordinate and continuation would not belong to the graphs given to the
// builder. The cocycle puts 1 on the edge 0-1 at scale 1, modulo 47, and the pair of graphs
// decides whether the continuation is unique or ambiguous.
CircularCoordinateArtifact continued_artifact(SparseDistanceMatrix (*old_graph)(), SparseDistanceMatrix (*new_graph)()) {
  const auto coordinate = coordinate_of(old_graph(), Cocycle{{{0, 1, 1}}, 1.0, 47});
  const auto continued = continued_of(old_graph(), coordinate, new_graph());
  return *CircularCoordinateArtifact::from_continuation(old_graph(), coordinate, new_graph(), continued, {});
}

CircularCoordinateArtifact circle_continued_artifact() {
  const CircleInput input = circle_input();
  const auto other = jittered(input.graph, 0.6);
  const auto coordinate = coordinate_of(input.graph, input.cocycle);
  const auto continued = continued_of(input.graph, coordinate, other);
  // The moved distances must still leave a unique continuation; without this check a lost
  // coordinate would show up just as a wrong digest.
  EXPECT_TRUE(continued.coordinate.has_value());
  return *CircularCoordinateArtifact::from_continuation(input.graph, coordinate, other, continued, {});
}

INSTANTIATE_TEST_SUITE_P(
    Goldens, GoldenArtifact,
    testing::Values(
        GoldenCase{"FourCycle", four_cycle_artifact, 317,
                   "556d2072e39cf656aa35d96fe87b8a50137f633a0aa2007cf02b9a4ffb8c3d92"},
        GoldenCase{"NoisyCircle", circle_artifact, 2933,
                   "95cfedcf1d36a8cce88f92664f4d050d64ca33632197fdf776cd967fba949323"},
        GoldenCase{"UniqueContinuation", [] { return continued_artifact(cycle_and_vertex, cycle_and_pendant); }, 623,
                   "2d1591e7a101696a3e93afe273bd96d655c6afbfd49d7dcaa980f57407285cbd"},
        GoldenCase{"AmbiguousContinuation", [] { return continued_artifact(cycle_and_four_vertices, two_cycles); }, 543,
                   "9ca3a801800301fe0f08d0a7d2de2316fd1cc3fde45a8f15fdb9926b4bc6f3eb"},
        GoldenCase{"NoisyCircleContinued", circle_continued_artifact, 5807,
                   "ae40841d8b4531d6f401504e68adff3661e39c54597205e87e7f04d0e5b5739b"}),
    testing_support::CaseName());

// Every byte before the digest is covered by it, the magic and the header
// included: flipping any bit of one makes the artifact unreadable or its
// digest wrong.
TEST(CircularArtifact, FlippedBytesAreCaught) {
  for (const auto& artifact : {four_cycle_artifact(), continued_artifact(cycle_and_four_vertices, two_cycles)}) {
    const auto bytes = *artifact.encode();
    // The bound leaves out the 32 digest bytes and, written as a sum, cannot wrap below zero as an
    // unsigned subtraction could. For the 317 bytes of the four-cycle, at runs from 0 to 284.
    for (std::size_t at = 0; at + 32 < bytes.size(); ++at) {
      for (const std::uint8_t mask : {0x01, 0x80}) {
        auto flipped = bytes;
        flipped[at] ^= mask;
        // The mask is cast to int because a uint8_t would be printed as a character.
        EXPECT_ANY_THROW(decode_artifact(flipped)) << "byte " << at << " mask " << int(mask);
      }
    }
  }
}

TEST(CircularArtifact, EncodeRefusesOtherStateCounts) {
  CircularCoordinateArtifact artifact = four_cycle_artifact();
  for (const std::size_t states : {0, 3}) {
    // The first pass shrinks the list to nothing. The second finds no front() to copy and fills up
    // with three default states, so the count has to be refused whatever the states contain.
    artifact.states.resize(states, artifact.states.empty() ? circular::artifact::ArtifactState{} : artifact.states.front());
    auto bytes = artifact.encode();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().display(), "circular artifact: artifact needs one state or one continuation pair");
  }
}

// A run binds its coordinates to the spaces it computed instead of computing
// them again; its artifacts are those of the builders on their own.
TEST(CircularArtifact, RunsEncodeWhatTheBuildersDo) {
  const SparseDistanceMatrix old_graph = cycle_and_vertex();
  const SparseDistanceMatrix new_graph = cycle_and_pendant();
  const Cocycle cocycle{{{0, 1, 1}}, 1.0, 47};
  const CircularCoordinate coordinate = coordinate_of(old_graph, cocycle);
  auto single = circular::workflow::CircularRun::of_cocycle(old_graph, cocycle, {});
  ASSERT_TRUE(single) << single.error().display();
  auto alone = CircularCoordinateArtifact::from_coordinate(old_graph, coordinate);
  ASSERT_TRUE(alone) << alone.error().display();
  auto encoded = single->encode();
  ASSERT_TRUE(encoded) << encoded.error().display();
  EXPECT_EQ(encoded->bytes, *alone->encode());

  // A second run, so the encoding of the first has no part in this result. continue_to changes the
  // run itself: afterwards encode writes the pair, seen in the summary's two states.
  auto pair = circular::workflow::CircularRun::of_cocycle(old_graph, cocycle, {});
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->continue_to(new_graph));
  auto both = CircularCoordinateArtifact::from_continuation(
      old_graph, coordinate, new_graph, continued_of(old_graph, coordinate, new_graph), {});
  ASSERT_TRUE(both) << both.error().display();
  encoded = pair->encode();
  ASSERT_TRUE(encoded) << encoded.error().display();
  EXPECT_EQ(encoded->bytes, *both->encode());
  EXPECT_EQ(encoded->summary.states, 2u);
}

// Each refusal of the builders, made from a genuine Unique continuation with
// one thing changed.
struct BuilderCase {
  std::string name;
  std::function<Result<CircularCoordinateArtifact>()> build;
  std::string error;
};

class CircularArtifactRefusal : public testing::TestWithParam<BuilderCase> {};

TEST_P(CircularArtifactRefusal, Refuses) { EXPECT_EQ(outcome(GetParam().build()), GetParam().error); }

// The initialisers run in declaration order and use the members above them, so the order must
// stay. Nothing is recomputed when a case changes a member later: the other parts still describe
// the genuine input, and that mismatch is what the builder has to notice.
struct Genuine {
  SparseDistanceMatrix old_graph = cycle_and_vertex();
  SparseDistanceMatrix new_graph = cycle_and_pendant();
  CircularCoordinate coordinate = coordinate_of(old_graph, Cocycle{{{0, 1, 1}}, 1.0, 47});
  CircularCoordinateContinuation continued = continued_of(old_graph, coordinate, new_graph);

  Result<CircularCoordinateArtifact> build() const {
    return CircularCoordinateArtifact::from_continuation(old_graph, coordinate, new_graph, continued, {});
  }
};

INSTANTIATE_TEST_SUITE_P(
    Refusals, CircularArtifactRefusal,
    testing::Values(
        BuilderCase{"Genuine", [] { return Genuine().build(); }, "ok"},
        BuilderCase{"CoordinateOnAnotherGraph",
                    [] { return CircularCoordinateArtifact::from_coordinate(cycle_and_pendant(), Genuine().coordinate); },
                    "invalid input: circular coordinate is bound to a different active graph"},
        // A known space stands in for the binding's own computation when
        // everything it is a function of matches, and only then.
        BuilderCase{"KnownSpaceIsRead",
                    [] {
                      Genuine g;
                      auto id = g.coordinate.space_id;
                      // The id is made wrong on purpose. If the builder worked out the space
                      // itself, the coordinate would bind; the refusal shows that it read the id
                      // it was given.
                      id.bytes[0] ^= 1;
                      const auto known = circular::artifact::api::known_space(
                          g.old_graph, g.coordinate.scale, g.coordinate.modulus, {}, id);
                      return CircularCoordinateArtifact::from_coordinate(g.old_graph, g.coordinate,
                                                                         {&known, 1});
                    },
                    "invalid input: circular coordinate is bound to a different active graph"},
        BuilderCase{"KnownSpaceUnderOtherLimitsIsNot",
                    [] {
                      Genuine g;
                      auto id = g.coordinate.space_id;
                      id.bytes[0] ^= 1;
                      cohomology::model::CohomologyLimits limits;
                      // The id is just as wrong as in the case before, but the space is recorded
                      // under limits that differ by one simplex. It must be ignored, and the
                      // builder's own computation then accepts the coordinate.
                      limits.max_simplices -= 1;
                      const auto known = circular::artifact::api::known_space(
                          g.old_graph, g.coordinate.scale, g.coordinate.modulus, limits, id);
                      return CircularCoordinateArtifact::from_coordinate(g.old_graph, g.coordinate,
                                                                         {&known, 1});
                    },
                    "ok"},
        BuilderCase{"KnownSpaceOfAnotherGraphIsNot",
                    [] {
                      Genuine g;
                      // Here the id does match the coordinate, but it belongs to the old graph.
                      // Were it taken for the graph passed below, the binding would succeed.
                      const auto known = circular::artifact::api::known_space(
                          g.old_graph, g.coordinate.scale, g.coordinate.modulus, {},
                          g.coordinate.space_id);
                      return CircularCoordinateArtifact::from_coordinate(cycle_and_pendant(),
                                                                         g.coordinate, {&known, 1});
                    },
                    "invalid input: circular coordinate is bound to a different active graph"},
        BuilderCase{"CoordinateMissingAPotential",
                    [] {
                      Genuine g;
                      // The space id is still the genuine one, so it is the number of potentials,
                      // now one too few, that gives the mismatch away.
                      g.coordinate.potential.pop_back();
                      return CircularCoordinateArtifact::from_coordinate(g.old_graph, g.coordinate);
                    },
                    "invalid input: circular coordinate is bound to a different active graph"},
        BuilderCase{"OtherVertexCount",
                    [] {
                      Genuine g;
                      // Six vertices already fail the comparison of the inputs. The graph in
                      // OtherNewGraph has five and gets past that point, to be refused as a
                      // different new graph.
                      g.new_graph = unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {3, 4}});
                      return g.build();
                    },
                    "invalid input: circular artifact continuation belongs to different inputs"},
        BuilderCase{"OtherOldSpace",
                    [] {
                      Genuine g;
                      g.continued.continuation.old_id.bytes[0] ^= 1;
                      return g.build();
                    },
                    "invalid input: circular artifact continuation belongs to different inputs"},
        BuilderCase{"OtherNewGraph",
                    [] {
                      Genuine g;
                      g.new_graph = unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {2, 4}});
                      return g.build();
                    },
                    "invalid input: circular artifact continuation belongs to a different new graph"},
        BuilderCase{"KnownNewSpaceIsRead",
                    [] {
                      Genuine g;
                      // The old graph's space is handed over in place of the new one. All other
                      // parts are genuine, so the refusal shows that the builder used this space
                      // and did not compute its own.
                      auto old_space = cohomology::api::cohomology_space(
                          g.old_graph, 1, g.coordinate.scale, g.coordinate.modulus, {});
                      EXPECT_TRUE(old_space);
                      return CircularCoordinateArtifact::from_continuation(
                          g.old_graph, g.coordinate, g.new_graph, g.continued, {}, {}, &*old_space);
                    },
                    "invalid input: circular artifact continuation belongs to a different new graph"},
        BuilderCase{"UniqueWithoutCoordinate",
                    [] {
                      Genuine g;
                      // The kind still says Unique, which requires a coordinate.
                      g.continued.coordinate.reset();
                      return g.build();
                    },
                    "invalid input: circular artifact continuation coordinate does not match its status"},
        BuilderCase{"AmbiguousWithCoordinate",
                    [] {
                      Genuine g;
                      // The reverse of the case before: an ambiguous continuation must not carry a
                      // coordinate, and the genuine one is still there.
                      g.continued.continuation.kind = cohomology::model::CohomologyContinuationKind::Ambiguous;
                      return g.build();
                    },
                    "invalid input: circular artifact continuation coordinate does not match its status"},
        BuilderCase{"UnknownNewClass",
                    [] {
                      Genuine g;
                      g.continued.continuation.new_terms.front().class_id.bytes[31] ^= 1;
                      return g.build();
                    },
                    "invalid input: circular continuation names an unknown new class"},
        BuilderCase{"UnknownAmbiguityClass",
                    [] {
                      Genuine g;
                      // Coordinate and kind are changed together so that the status check passes;
                      // the new terms stay genuine, and the refusal comes from the class in the
                      // ambiguity list.
                      g.continued.coordinate.reset();
                      g.continued.continuation.kind = cohomology::model::CohomologyContinuationKind::Ambiguous;
                      g.continued.continuation.ambiguity = {{{cohomology::model::CohomologyClassId{}, 1}}};
                      return g.build();
                    },
                    "invalid input: circular continuation names an unknown new class"},
        BuilderCase{"OldCoordinateOnAnotherGraph",
                    [] {
                      Genuine g;
                      // The coordinate and the continuation still agree with each other. Vertex 4
                      // now hangs on vertex 1, so the coordinate no longer binds to the old graph.
                      g.old_graph = unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 4}});
                      return g.build();
                    },
                    "invalid input: circular coordinate is bound to a different active graph"},
        BuilderCase{"ContinuedWithAnotherTolerance",
                    [] {
                      Genuine g;
                      CircularCoordinateOptions options;
                      // The default is 1e-10, as the four-cycle test shows. An artifact has one
                      // tolerance field for both states, so a pair computed with two different
                      // values cannot be stored.
                      options.tolerance = 1e-9;
                      g.continued = continued_of(g.old_graph, g.coordinate, g.new_graph, options);
                      return g.build();
                    },
                    "invalid input: continued circular coordinate uses different parameters"},
        BuilderCase{"ContinuedOnAnotherGraph",
                    [] {
                      Genuine g;
                      // The message is the one for a wrong graph, this time from binding the
                      // second coordinate to the new graph: it has one potential too many.
                      g.continued.coordinate->potential.push_back(0.0);
                      return g.build();
                    },
                    "invalid input: circular coordinate is bound to a different active graph"},
        BuilderCase{"ContinuedWithAnotherClass",
                    [] {
                      Genuine g;
                      // Only the class recorded with the coordinate changes. Its potentials still
                      // bind to the new graph, so the terms have to be compared with those the
                      // continuation names.
                      g.continued.coordinate->class_terms.front().coefficient = 2;
                      return g.build();
                    },
                    "invalid input: continued coordinate is not the unique target class"}),
    testing_support::CaseName());

}  // namespace
}  // namespace kyven::circular_test
