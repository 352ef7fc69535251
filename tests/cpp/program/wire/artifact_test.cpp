// The program artifact as a value: capture and compile, the structural
// check in its order, the graph binding, round trips of random programs and
// their updates, and verification against the graph it claims.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "program/fixtures.hpp"
#include "program/update/update.hpp"
#include "program/wire/fixtures.hpp"
#include "program/wire/verification.hpp"
#include "support/case_name.hpp"
#include "support/stops.hpp"

namespace kyven::program_wire_test::artifact_cases {

using program::ProgramUpdateKind;
using program::wire::ProgramArtifactError;
using program::wire::ProgramLimits;
using program::wire::standard_program_limits;
using program::wire::verification::program_graph_digest;

// Direction for std::nextafter: a step toward it gives the next larger double, the smallest rise a
// bar's death can take.
constexpr double inf = std::numeric_limits<double>::infinity();

// Random programs and two updates each: every state captured, encoded, read
// back and verified against its graph to the program the update left.
TEST(ArtifactRoundTrip, RandomProgramsAndTheirUpdates) {
  // The seed is fixed, so a round and step named in a failing trace come up again with the same
  // draws.
  std::mt19937_64 random(55113);
  std::map<ProgramUpdateKind, int> kinds;
  for (int round = 0; round < 60; ++round) {
    // Remainders of the round number mix the settings. Round 7 has 7 % 2 = 1, 7 % 3 = 1 and 7 % 4
    // = 3, so it passes true here and uses threshold 2.5 with modulus 3. Rounds divisible by three
    // run without a threshold.
    const Graph g = random_program_graph(random, round % 2 == 1);
    const std::optional<double> threshold =
        round % 3 == 0 ? std::nullopt : std::optional<double>(round % 3 == 1 ? 2.5 : 3.0);
    const std::uint32_t modulus = round % 4 == 3 ? 3 : 2;
    auto [artifact, program] = artifact_of(g.matrix(), threshold, modulus);
    Graph current = g;
    std::string last_move;
    // Step 0 checks the artifact that compile returned, steps 1 and 2 one captured from the
    // advanced program. Each step ends with an advance, so a full run makes 180 updates; the state
    // after a round's third advance is counted by kind but not captured.
    for (int step = 0; step <= 2; ++step) {
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
      const SparseDistanceMatrix graph = current.matrix();
      if (step > 0) {
        // The graph passed here has to be the one the last advance moved the program to. An older
        // one would pair the program with weights it no longer describes.
        auto captured = ProgramArtifact::capture(graph, program);
        ASSERT_TRUE(captured) << captured.error().display();
        artifact = std::move(*captured);
      }
      const Bytes bytes = encoded(artifact);
      auto decoded = ProgramArtifact::decode(bytes, standard_program_limits, standard_certificates);
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(*decoded, artifact);
      // Equal values alone would not show that writing is repeatable, so the decoded artifact is
      // encoded again and compared byte for byte.
      EXPECT_EQ(encoded(*decoded), bytes);
      auto verified = decoded->verify(graph, standard_certificates);
      ASSERT_TRUE(verified) << verified.error().display() << " after " << last_move;
      // Verification yields a program of its own, so its parts are held against the program that
      // was advanced, not against the artifact they came from.
      EXPECT_TRUE(program::fixtures::same_bars(program.explained.bars, verified->explained.bars));
      EXPECT_TRUE(program::fixtures::same_spaces(program.explained.spaces, verified->explained.spaces));
      EXPECT_EQ(verified->atoms, program.atoms);
      EXPECT_EQ(verified->listed_edges, program.listed_edges);
      // The move is drawn before moved() takes further numbers from the same generator; this order
      // is part of what the seed reproduces.
      const Move move = static_cast<Move>(random() % move_count);
      const Graph next = moved(current, move, threshold, random);
      auto update = program.advance_with(next.matrix(), true);
      ASSERT_TRUE(update) << update.error().display();
      // Kept for the next step: if verify fails there, the message names the move and the kind of
      // update that led to that state.
      last_move = std::string(move_name(move)) + " " + std::string(program::kind_text(update->kind));
      ++kinds[update->kind];
      // The program has already advanced to this graph, so both must move on together before the
      // next capture.
      current = next;
    }
  }
  // Indexing the map gives zero for a kind that never came up, so a missing kind fails here. The
  // floors keep the test from passing on draws that exercise only one or two kinds of update.
  EXPECT_GT(kinds[ProgramUpdateKind::Reused], 5);
  EXPECT_GT(kinds[ProgramUpdateKind::Repaired], 5);
  EXPECT_GT(kinds[ProgramUpdateKind::Recompiled], 5);
}

// The verified program updates like the compiled one.
TEST(ArtifactVerify, TheVerifiedProgramUpdates) {
  const Graph g = three_cycles();
  const auto [artifact, compiled_program] = artifact_of(g.matrix(), std::nullopt);
  auto verified = artifact.verify(g.matrix(), standard_certificates);
  ASSERT_TRUE(verified) << verified.error().display();
  // The structured binding is const, so the compiled program is copied before it can be advanced.
  PersistenceProgram program = compiled_program;
  // Both programs keep the state the first update left: guard_swapped() is applied after the
  // scaled graph, not to the original. A difference hidden in the state after the first update can
  // show in the second.
  for (const Graph& next : {scaled(g, 1.5), guard_swapped()}) {
    auto expected = program.advance_with(next.matrix(), false);
    auto actual = verified->advance_with(next.matrix(), false);
    ASSERT_TRUE(expected && actual);
    // Equal bars could also come from a program that took another route, so the kind of update,
    // its work and its events must agree too.
    EXPECT_EQ(actual->kind, expected->kind);
    EXPECT_EQ(actual->work, expected->work);
    EXPECT_EQ(actual->events, expected->events);
    EXPECT_TRUE(program::fixtures::same_bars(expected->explained.bars, actual->explained.bars));
  }
}

// The path has three edges on four vertices and no cycle, so its atom list is empty. The bars must
// survive encoding, decoding and verification with no nested atlas in the artifact.
TEST(ArtifactVerify, AProgramWithoutAtoms) {
  const Graph g = path();
  const auto [artifact, program] = artifact_of(g.matrix(), std::nullopt);
  EXPECT_TRUE(artifact.atoms.empty());
  const Bytes bytes = encoded(artifact);
  auto decoded = ProgramArtifact::decode(bytes, standard_program_limits, standard_certificates);
  ASSERT_TRUE(decoded) << decoded.error().display();
  auto verified = decoded->verify(g.matrix(), standard_certificates);
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_TRUE(program::fixtures::same_bars(program.explained.bars, verified->explained.bars));
}

// The structural check, each case one change of a valid artifact.
struct StructureCase {
  const char* name;
  // The limits are passed as well, so a case can lower one under an intact artifact instead of
  // damaging the artifact.
  std::function<void(ProgramArtifact&, ProgramLimits&)> change;
  std::string message;
};

class ProgramStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(ProgramStructure, RefusesWithTheFirstFailingCheck) {
  // Threshold 6.0 gives 11 vertices and three atoms. The counts in the expected messages and
  // indices such as atoms[2] depend on that.
  auto [artifact, program] = artifact_of(three_cycles().matrix(), 6.0);
  ProgramLimits limits = standard_program_limits;
  GetParam().change(artifact, limits);
  auto checked = artifact.check_structure(limits);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, GetParam().message);
  // encode takes no limits, so it can repeat the refusal only when the case left the standard ones
  // alone. Where a case lowers a limit, the artifact itself is intact.
  if (limits == standard_program_limits) {
    // The writer checks the structure first.
    auto bytes = artifact.encode();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, GetParam().message);
  }
}

// Vertices run 0 .. 10, so 11 is the first one outside the graph. The atoms list 12 vertices in
// total although the graph has 11, because atoms can share a vertex; a limit of 11 is therefore
// one too few. Some cases share a message because one check covers both faults: the range and
// order of an atom's vertices, or the threshold and modulus in its atlas header.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramStructure,
    testing::Values(
        StructureCase{"ModulusNotPrime", [](ProgramArtifact& a, ProgramLimits&) { a.modulus = 9; },
                      "modulus must be a prime below 32768, got 9"},
        StructureCase{"VerticesOverTheLimit",
                      [](ProgramArtifact&, ProgramLimits& l) { l.max_vertices = 10; },
                      "11 vertices exceed the limit 10"},
        StructureCase{"NegativeZeroThreshold",
                      [](ProgramArtifact& a, ProgramLimits&) { a.threshold = -0.0; },
                      "threshold must be non-negative, got -0"},
        StructureCase{"NaNThreshold",
                      [](ProgramArtifact& a, ProgramLimits&) { a.threshold = std::nan(""); },
                      "threshold must be non-negative, got NaN"},
        StructureCase{"AtomsOverTheLimit",
                      [](ProgramArtifact&, ProgramLimits& l) { l.max_atoms = 2; },
                      "3 atoms exceed the limit 2"},
        StructureCase{"BarsSwapped",
                      [](ProgramArtifact& a, ProgramLimits&) { std::swap(a.bars.front(), a.bars.back()); },
                      "bars are not in canonical order"},
        StructureCase{"BarOfNoLength",
                      [](ProgramArtifact& a, ProgramLimits&) { a.bars.back().death = a.bars.back().birth; },
                      "diagram contains an invalid bar"},
        StructureCase{"NegativeZeroBirth",
                      [](ProgramArtifact& a, ProgramLimits&) { a.bars.front().birth = -0.0; },
                      "diagram contains an invalid bar"},
        StructureCase{"RepeatedIdentifier",
                      [](ProgramArtifact& a, ProgramLimits&) {
                        // Equal neighbours are enough to break a strict order, so no identifier
                        // has to be moved past another.
                        a.atoms[1].identifier = a.atoms[0].identifier;
                      },
                      "atom identifiers are not strictly ordered"},
        StructureCase{"AtomVerticesOverTheLimit",
                      [](ProgramArtifact&, ProgramLimits& l) { l.max_atom_vertices = 11; },
                      "12 atom vertices exceed the limit 11"},
        StructureCase{"AtomEdgesOverTheLimit",
                      [](ProgramArtifact&, ProgramLimits& l) { l.max_atom_edges = 11; },
                      "12 atom edges exceed the limit 11"},
        StructureCase{"VertexOutsideTheGraph",
                      [](ProgramArtifact& a, ProgramLimits&) { a.atoms[2].vertices.back() = 11; },
                      "atom 2 has noncanonical vertices"},
        StructureCase{"VerticesOutOfOrder",
                      [](ProgramArtifact& a, ProgramLimits&) {
                        // The atom keeps the same set of vertices, all inside the graph; only
                        // their order is wrong.
                        std::swap(a.atoms[0].vertices[0], a.atoms[0].vertices[1]);
                      },
                      "atom 0 has noncanonical vertices"},
        StructureCase{"FewerEdgesThanVertices",
                      [](ProgramArtifact& a, ProgramLimits&) { a.atoms[1].edges.pop_back(); },
                      "atom 1 has noncanonical edges"},
        StructureCase{"EdgeEndOutsideTheAtom",
                      [](ProgramArtifact& a, ProgramLimits&) { a.atoms[0].edges.back().v = 10; },
                      "atom 0 has noncanonical edges"},
        StructureCase{"AtlasOfAnotherThreshold",
                      [](ProgramArtifact& a, ProgramLimits&) { a.atoms[1].atlas.threshold = 5.0; },
                      "atom 1 atlas header differs from the program"},
        StructureCase{"AtlasOfAnotherField",
                      [](ProgramArtifact& a, ProgramLimits&) { a.atoms[1].atlas.modulus = 3; },
                      "atom 1 atlas header differs from the program"}),
    testing_support::CaseName());

// Verification against a graph, each case one change of the artifact or of
// the graph it is given.
struct VerifyCase {
  const char* name;
  std::function<void(ProgramArtifact&, Graph&)> change;
  std::string message;
};

class ProgramVerify : public testing::TestWithParam<VerifyCase> {};

TEST_P(ProgramVerify, RefusesWithTheFirstFailingStep) {
  // Not const: some cases change the graph after the artifact was made from it, and verify is then
  // given the changed matrix.
  Graph g = three_cycles();
  // The last cycle's longest edge lies above the threshold: two atoms.
  auto [artifact, program] = artifact_of(g.matrix(), 4.5);
  // Several cases index atoms[1], so the test stops here rather than let them reach past the end.
  ASSERT_EQ(artifact.atoms.size(), 2u);
  GetParam().change(artifact, g);
  auto verified = artifact.verify(g.matrix(), standard_certificates);
  ASSERT_FALSE(verified);
  // A nested family's message is named by its prefix alone.
  const std::string& expected = GetParam().message;
  const std::string& message = verified.error().message;
  if (expected.ends_with(": ")) {
    // substr cuts at the end of a shorter message instead of throwing, so such a message just
    // fails the comparison.
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  } else {
    EXPECT_EQ(message, expected);
  }
}

// Most artifact changes here pass the structural check, so that a later step refuses them. Adding
// 5 to the second identifier gives 6, which is still in order, and the message names that
// identifier, not the index 1. The atom one vertex short is the exception: its edges no longer fit
// its vertices, which the structure already shows.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramVerify,
    testing::Values(
        VerifyCase{"WeightAboveTheThreshold",
                   [](ProgramArtifact&, Graph& g) { g.find(5, 9)->d = 6.0; },
                   "complete input graph binding does not match"},
        VerifyCase{"OneMoreVertex", [](ProgramArtifact&, Graph& g) { ++g.n; },
                   "complete input graph binding does not match"},
        VerifyCase{"AnAtomLeftOut",
                   [](ProgramArtifact& a, Graph&) { a.atoms.erase(a.atoms.begin() + 1); },
                   "cyclic atom count differs from the checked decomposition"},
        VerifyCase{"AnAtomOneVertexShort",
                   [](ProgramArtifact& a, Graph&) { a.atoms[1].vertices.pop_back(); },
                   "atom 1 has noncanonical edges"},
        VerifyCase{"AnotherIdentifier",
                   [](ProgramArtifact& a, Graph&) { a.atoms[1].identifier += 5; },
                   "atom 6 differs from the checked decomposition"},
        VerifyCase{"BrokenNestedAtlas",
                   [](ProgramArtifact& a, Graph&) {
                     // A single step in the last place must be enough for the nested atlas's own
                     // checks to refuse it; their text arrives behind the prefix expected below.
                     a.atoms[0].atlas.explained.bars.front().death =
                         std::nextafter(a.atoms[0].atlas.explained.bars.front().death, inf);
                   },
                   "atlas artifact: "},
        VerifyCase{"DeathInItsLastBit",
                   [](ProgramArtifact& a, Graph&) {
                     // A finite death one bit later, where the order holds.
                     for (auto bar = a.bars.rbegin(); bar != a.bars.rend(); ++bar) {
                       // An infinite death cannot be raised: nextafter(inf, inf) is inf again, and
                       // the case would change nothing.
                       if (!std::isfinite(bar->death)) continue;
                       const double death = bar->death;
                       bar->death = std::nextafter(death, inf);
                       // The structural check comes before the composed diagram is compared. A
                       // change that broke the bar order would be refused there with another
                       // message, so only one that keeps the order will do.
                       if (std::is_sorted(a.bars.begin(), a.bars.end(), core::model::CanonicalBarOrder{})) return;
                       // Restored before the next bar is tried, so that at most one bar differs in
                       // the end.
                       bar->death = death;
                     }
                     // This returns from the lambda only. The test body goes on and verifies an
                     // unchanged artifact.
                     FAIL() << "no bar to change";
                   },
                   "composed diagram differs from the recorded diagram"}),
    testing_support::CaseName());

TEST(ArtifactVerify, TheBindingCoversEveryWeightAndTheThreshold) {
  const Graph g = three_cycles();
  const bytes::Digest base = program_graph_digest(g.matrix(), 4.5);
  Graph above = g;
  // At 6.0 the edge lies above the threshold 4.5, yet the digest must still change: the binding
  // covers the whole matrix, not just the edges the threshold admits.
  above.find(5, 9)->d = 6.0;
  Graph below = g;
  below.find(0, 1)->d = 1.25;
  // The same input must give the same digest twice, or the inequalities below would prove nothing.
  EXPECT_EQ(program_graph_digest(g.matrix(), 4.5), base);
  EXPECT_NE(program_graph_digest(above.matrix(), 4.5), base);
  EXPECT_NE(program_graph_digest(below.matrix(), 4.5), base);
  EXPECT_NE(program_graph_digest(g.matrix(), std::nullopt), base);
  EXPECT_NE(program_graph_digest(g.matrix(), 4.75), base);
}

// A -0.0 threshold compiles but is not stored: capture refuses it.
TEST(ArtifactCompile, RefusesANegativeZeroThreshold) {
  // -0.0 compares equal to 0.0, so a plain test for values below zero would let it through; the
  // refusal has to depend on the sign.
  auto compiled = ProgramArtifact::compile(three_cycles().matrix(),
                                           program_parameters(-0.0, 1), standard_certificates);
  ASSERT_FALSE(compiled);
  // display() puts the "program artifact: " prefix before the text that message holds alone.
  EXPECT_EQ(compiled.error().display(), "program artifact: threshold must be non-negative, got -0");
}

TEST(ArtifactCompile, KeepsTheLibraryErrorsText) {
  // The last parameter is the modulus, and 4 is not a prime.
  auto compiled = ProgramArtifact::compile(three_cycles().matrix(),
                                           program_parameters(std::nullopt, 1, 4),
                                           standard_certificates);
  ASSERT_FALSE(compiled);
  // Searching backward from position 0 can match only at the very start, so this tests the prefix
  // and leaves the rest of the text open.
  EXPECT_EQ(compiled.error().message.rfind("invalid input: ", 0), 0u) << compiled.error().message;
}

TEST(ArtifactStops, EveryPollEndsVerification) {
  const Graph g = three_cycles();
  const auto [artifact, program] = artifact_of(g.matrix(), std::nullopt);
  // The matrix is built once, outside the lambda, so that the lambda does nothing but verify.
  const SparseDistanceMatrix graph = g.matrix();
  testing_support::expect_stops_at_every_poll(
      [&] { return artifact.verify(graph, standard_certificates); });
}

}  // namespace kyven::program_wire_test::artifact_cases
