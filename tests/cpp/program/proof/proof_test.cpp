// The program proof record: built over a run of graphs, written as
// "KYVENPF" and read back by the tests' own reader: every digest computed
// again from the bytes, every reference resolved, every snapshot holding the
// graph and the bars a compile of its state gives.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "program/fixtures.hpp"
#include "program/proof/model.hpp"
#include "program/update/update.hpp"
#include "program/update_fixtures.hpp"
#include "support/program_proof.hpp"

namespace kyven::program_proof_test {

using namespace kyven::program_test;
using program::proof::ProofArtifact;
using program::proof::ProofBuilder;
namespace reader = testing_support::program_proof;

// Default limits, passed to each build in these tests.
const certificate::CertificateLimits standard_certificates{};

ProofArtifact built(const Graph& initial, const std::vector<Graph>& updates,
                    std::optional<double> threshold, std::uint32_t modulus = 2) {
  std::vector<SparseDistanceMatrix> graphs;
  for (const Graph& g : updates) graphs.push_back(g.matrix());
  // Here program_parameters takes the thread count second and the modulus third, the reverse of
  // the function of that name in program::fixtures.
  auto proof = ProofArtifact::build(initial.matrix(), graphs,
                                    program_parameters(threshold, 1, modulus), standard_certificates);
  // A function that returns a value cannot use ASSERT, so a failed build is recorded here and an
  // empty artifact returned. The caller's own checks then run without touching a missing result.
  EXPECT_TRUE(proof) << proof.error().display();
  return proof ? std::move(*proof) : ProofArtifact{};
}

// Puts the artifact through its encoded bytes, so that later checks judge what was written and not
// what is in memory.
reader::Proof read_back(const ProofArtifact& proof) {
  auto bytes = proof.encode();
  EXPECT_TRUE(bytes);
  auto parsed = reader::parse(*bytes);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? std::move(*parsed) : reader::Proof{};
}

// What the bytes say of every state, against the program compiled on that
// state's graph.
void expect_states(const reader::Proof& proof, const std::vector<Graph>& states,
                   std::optional<double> threshold, std::uint32_t modulus) {
  // Holds pointers into proof.nodes, which stay valid because the proof is constant and outlives
  // the map.
  std::map<bytes::Digest, const reader::Node*> nodes;
  for (const reader::Node& node : proof.nodes) {
    EXPECT_EQ(reader::atom_digest(node), node.digest);
    // emplace reports false for a digest already present, which is how a repeated node shows up.
    EXPECT_TRUE(nodes.emplace(node.digest, &node).second) << "a node stored twice";
  }
  // Stops before the loop indexes the snapshots. The states must include the initial graph, so a
  // run of three updates has four.
  ASSERT_EQ(proof.snapshots.size(), states.size());
  std::set<bytes::Digest> referenced;
  for (std::size_t k = 0; k < states.size(); ++k) {
    SCOPED_TRACE("state " + std::to_string(k));
    const reader::Snapshot& snapshot = proof.snapshots[k];
    const SparseDistanceMatrix graph = states[k].matrix();
    EXPECT_EQ(snapshot.vertex_count, graph.n);
    std::vector<reader::Edge> edges;
    // Weights are compared as bits, which tells -0.0 from 0.0, and the edges must also come in the
    // graph's own order.
    for (const auto& e : graph.edges()) edges.push_back({e.i, e.j, std::bit_cast<std::uint64_t>(e.d)});
    EXPECT_EQ(snapshot.edges, edges);
    // Each state is compiled from its graph alone, so a snapshot reached through updates has to
    // match one with no history.
    const PersistenceProgram program = compiled(graph, program_parameters(threshold, 1, modulus));
    EXPECT_TRUE(program::fixtures::same_bars(program.explained.bars, snapshot.bars));
    ASSERT_EQ(snapshot.atoms.size(), program.atom_states.size());
    for (std::size_t a = 0; a < snapshot.atoms.size(); ++a) {
      const auto found = nodes.find(snapshot.atoms[a]);
      ASSERT_NE(found, nodes.end()) << "atom " << a << " names no node";
      referenced.insert(snapshot.atoms[a]);
      // Atoms are matched by position, so a snapshot must list them in the order of the compiled
      // program. Vertices are compared in full, edges by number.
      const auto& atom = program.atom_states[a];
      EXPECT_EQ(found->second->vertices, atom.vertices);
      EXPECT_EQ(found->second->edges.size(), atom.edges.size());
    }
  }
  // Each referenced digest was found among the nodes, so equal counts mean that no node is left
  // unnamed.
  EXPECT_EQ(referenced.size(), proof.nodes.size()) << "a node no snapshot names";
}

TEST(ProofBuild, EveryStateReadsBackAsItsCompile) {
  const Graph g = three_cycles();
  // Three kinds of change in turn: weights that stay inside every region, weights that leave one,
  // and an isolated vertex that changes the vertex set.
  const std::vector<Graph> updates{scaled(g, 1.5), guard_swapped(), [] {
                                     Graph more = three_cycles();
                                     ++more.n;
                                     return more;
                                   }()};
  for (const std::optional<double> threshold : {std::optional<double>(), std::optional<double>(4.5)}) {
    const ProofArtifact proof = built(g, updates, threshold, 3);
    const reader::Proof parsed = read_back(proof);
    EXPECT_EQ(parsed.modulus, 3u);
    EXPECT_EQ(parsed.threshold, threshold);
    // A threshold puts eight more bytes ahead of the node count, moving it from 16 to 24.
    EXPECT_EQ(parsed.node_count_offset, threshold ? 24u : 16u);
    std::vector<Graph> states{g};
    states.insert(states.end(), updates.begin(), updates.end());
    expect_states(parsed, states, threshold, 3);
  }
}

TEST(ProofBuild, RandomRuns) {
  std::mt19937_64 random(7121);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Graph g = random_program_graph(random, round % 2 == 1);
    const std::optional<double> threshold = round % 2 == 0 ? std::nullopt : std::optional<double>(2.5);
    std::vector<Graph> updates;
    Graph current = g;
    for (int step = 0; step < 3; ++step) {
      // Each move starts from the graph before it, so changes add up over the run.
      current = moved(current, static_cast<Move>(random() % move_count), threshold, random);
      updates.push_back(current);
    }
    const ProofArtifact proof = built(g, updates, threshold);
    std::vector<Graph> states{g};
    states.insert(states.end(), updates.begin(), updates.end());
    // 2 is the default modulus of built, which was called without one; the two have to agree.
    expect_states(read_back(proof), states, threshold, 2);
  }
}

TEST(ProofSummary, CountsReferencesTheStateBeforeShares) {
  const Graph g = three_cycles();
  const ProofArtifact alone = built(g, {}, std::nullopt);
  // One snapshot with three nodes, and nothing reused, as there is no state before the first.
  EXPECT_EQ(alone.summary(), (program::proof::ProofSummary{1, 3, 0}));
  // Scaled weights keep every atom's reduction: no node is added, and every
  // atom of the new state is one of the state before.
  const ProofArtifact kept = built(g, {scaled(g, 1.5), scaled(g, 2.0)}, std::nullopt);
  // Three snapshots share the same three nodes. The second and third each reuse all three atoms of
  // the state before, so 2 * 3 = 6.
  EXPECT_EQ(kept.summary(), (program::proof::ProofSummary{3, 3, 6}));
  EXPECT_EQ(kept.snapshots[1].atoms, kept.snapshots[0].atoms);
}

TEST(ProofSummary, OnlyTheStateBeforeCounts) {
  ProofArtifact proof;
  const auto digest = [](std::uint8_t first) {
    bytes::Digest d;
    d.bytes[0] = first;
    return d;
  };
  proof.snapshots.resize(3);
  proof.snapshots[0].atoms = {digest(1), digest(2)};
  proof.snapshots[1].atoms = {digest(3), digest(3)};
  proof.snapshots[2].atoms = {digest(1), digest(3), digest(3)};
  // The second state shares nothing with {1, 2}, and its repeated 3 does not count against itself.
  // In the third, 1 was last seen two states back and does not count, while 3 was in the state
  // before and counts once although it is listed twice. The sum is 1.
  EXPECT_EQ(proof.summary().references_reused, 1u);
}

TEST(ProofBuilder, EqualAtomsOfOneStateAreOneNode) {
  PersistenceProgram program = compiled(three_cycles().matrix(), program_parameters(std::nullopt, 1));
  // Repeats the first atom by hand: the state then lists four atoms, but the fourth has to resolve
  // to the node of the first, leaving three nodes.
  program.atom_states.push_back(program.atom_states.front());
  ProofBuilder builder(2, std::nullopt);
  ASSERT_TRUE(builder.push(program));
  // finish is called on an rvalue, so the builder is given up here and must not be pushed to
  // again.
  const ProofArtifact proof = std::move(builder).finish();
  ASSERT_EQ(proof.nodes.size(), 3u);
  ASSERT_EQ(proof.snapshots.at(0).atoms.size(), 4u);
  EXPECT_EQ(proof.snapshots[0].atoms.front(), proof.snapshots[0].atoms.back());
}

// The modulus and threshold given to the builder; the program pushed to it has 3 and 0.0.
struct SharedCase {
  const char* name;
  std::uint32_t modulus;
  std::optional<double> threshold;
};

class ProofFieldAndThreshold : public testing::TestWithParam<SharedCase> {};

TEST_P(ProofFieldAndThreshold, AreSharedByEveryState) {
  const PersistenceProgram program =
      compiled(three_cycles().matrix(), program_parameters(0.0, 1, 3));
  ProofBuilder builder(GetParam().modulus, GetParam().threshold);
  auto pushed = builder.push(program);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display(), "unified proof: all proof snapshots must share a field and threshold");
  // A refused push must leave no snapshot behind.
  EXPECT_TRUE(std::move(builder).finish().snapshots.empty());
}

// Each case departs from the program in one respect. NegativeZero equals 0.0 as a number and is
// still refused, so thresholds have to agree in their sign bit too.
INSTANTIATE_TEST_SUITE_P(Program, ProofFieldAndThreshold,
                         testing::Values(SharedCase{"OtherField", 2, 0.0},
                                         SharedCase{"NegativeZero", 3, -0.0},
                                         SharedCase{"NoThreshold", 3, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProofFromProgram, OneSnapshotOfTheLiveProgram) {
  PersistenceProgram program = compiled(three_cycles().matrix(), program_parameters(std::nullopt, 1));
  // Advanced first, so that the snapshot has to show the present graph and not the one the program
  // was compiled from. The list of one state below also demands a single snapshot.
  ASSERT_TRUE(program.advance_with(guard_swapped().matrix(), true));
  auto proof = ProofArtifact::from_program(program);
  ASSERT_TRUE(proof);
  expect_states(read_back(*proof), {guard_swapped()}, std::nullopt, 2);
}

TEST(ProofBuild, KeepsTheLibraryErrorsText) {
  // 4 is not a prime, so there is no field of integers modulo 4 and the build is refused.
  auto proof = ProofArtifact::build(three_cycles().matrix(), {},
                                    program_parameters(std::nullopt, 1, 4), standard_certificates);
  ASSERT_FALSE(proof);
  // rfind from position 0 can match just at the start, so this tests for the prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(proof.error().message.rfind("invalid input: ", 0), 0u) << proof.error().message;
}

}  // namespace kyven::program_proof_test
