/*
 * Drives an IndexStream through successive graphs and checks the sequence number, the current
 * version and the proof returned by each step. A successful apply_graph moves all three forward
 * together. The failure tests use a vertex limit, a full counter and interruptions, and each
 * checks that the sequence and version stay as they were. Every test starts from an index of the
 * same seven-vertex graph.
 */
#include <gtest/gtest.h>

#include <limits>

#include "index/fixtures.hpp"
#include "support/index_proofs.hpp"
#include "support/stops.hpp"

namespace kyven::index::stream_test {
namespace {

using certificate::standard_limits;
using fixtures::options;
using fixtures::run_parameters;
using testing_support::graph_of;
using testing_support::outcome;

const std::vector<distances::Triplet> bowtie{{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.5},
                                             {2, 3, 1.0}, {3, 4, 1.0}, {2, 4, 2.0},
                                             {4, 5, 1.0}, {5, 6, 1.0}, {4, 6, 2.5}};

// The first sequence number can be chosen, which lets a test begin at the end of the range without
// taking the steps up to it.
stream::IndexStream started(std::uint64_t sequence = 0) {
  auto index = PersistenceIndex::compile(graph_of(7, bowtie), run_parameters(2.0, 1),
                                         options(2, 1000, 3, InterfacePolicy::Relative),
                                         standard_limits);
  EXPECT_TRUE(index.has_value());
  return stream::IndexStream(std::move(*index), sequence);
}

// Works on its own copy, so bowtie is unchanged. k is a position in that list and not in the
// envelope: with(bowtie, 7, 0.5) lowers (5, 6), which the envelope lists at position 8.
std::vector<distances::Triplet> with(std::vector<distances::Triplet> edges, std::size_t k,
                                     double weight) {
  edges[k].d = weight;
  return edges;
}

struct StepCase {
  const char* name;
  std::uint64_t n;
  std::vector<distances::Triplet> edges;
  // True when the step should be proved by a delta, false when it needs a full snapshot.
  bool delta;
};

class StreamSteps : public testing::TestWithParam<StepCase> {};

TEST_P(StreamSteps, ProveEachVersion) {
  const StepCase& c = GetParam();
  auto stream = started();
  // Copied before the step, because a successful apply_graph replaces the stream's index.
  const PersistenceIndex before = stream.index();
  auto step = stream.apply_graph(graph_of(c.n, c.edges), true);
  ASSERT_TRUE(step.has_value()) << step.error().display();
  EXPECT_EQ(step->sequence, 1u);
  EXPECT_EQ(stream.sequence(), 1u);
  EXPECT_EQ(stream.index().version(), step->transition.index.version());
  EXPECT_EQ(std::holds_alternative<proof::IndexDeltaProof>(step->proof.value), c.delta);
  auto bytes = step->proof.encode();
  ASSERT_TRUE(bytes.has_value());
  testing_support::index_proofs::ReadProof read;
  ASSERT_TRUE(testing_support::index_proofs::read_proof(*bytes, read));
  EXPECT_EQ(read.delta, c.delta);
  EXPECT_EQ(read.root_digest, stream.index().version());
  if (c.delta) {
    // The delta starts from the version the stream held before, which is what links successive
    // proofs into a chain.
    EXPECT_EQ(read.old_root_digest, before.version());
  }
}

// A delta is expected when the vertex count and the listed edges stay the same, even if no weight
// changes. Adding or removing an edge, or adding an isolated eighth vertex, calls for a snapshot.
INSTANTIATE_TEST_SUITE_P(
    Index, StreamSteps,
    testing::Values(StepCase{"new_weights_give_a_delta", 7, with(bowtie, 7, 0.5), true},
                    StepCase{"the_same_graph_gives_a_delta", 7, bowtie, true},
                    StepCase{"a_removed_edge_gives_a_snapshot", 7,
                             std::vector<distances::Triplet>(bowtie.begin(), bowtie.end() - 1),
                             false},
                    StepCase{"an_added_edge_gives_a_snapshot", 7,
                             [] {
                               auto edges = bowtie;
                               // The new edge lies above the threshold of 2.0, yet it still
                               // changes the edge list and so rules out a delta.
                               edges.push_back({0, 6, 3.0});
                               return edges;
                             }(),
                             false},
                    StepCase{"another_vertex_count_gives_a_snapshot", 8, bowtie, false}),
    testing_support::CaseName{});

TEST(Stream, CountsItsStepsAndKeepsItsPlaceOnFailure) {
  auto stream = started();
  ASSERT_TRUE(stream.apply_graph(graph_of(7, with(bowtie, 0, 0.5)), true).has_value());
  // Built from bowtie and not from the previous graph, so this step also sets the first edge back
  // to 1.0.
  auto second = stream.apply_graph(graph_of(7, with(bowtie, 1, 0.5)), true);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->sequence, 2u);
  const bytes::Digest version = stream.index().version();
  // Eight vertices over a limit of seven fail the recompilation.
  certificate::CertificateLimits tight = standard_limits;
  tight.max_vertices = 7;
  auto narrow = PersistenceIndex::compile(graph_of(7, bowtie), run_parameters(2.0, 1),
                                          options(2, 1000, 100, InterfacePolicy::Relative), tight);
  ASSERT_TRUE(narrow.has_value());
  // Starting at 5 makes a kept sequence distinguishable from one that was reset to 0.
  stream::IndexStream limited(std::move(*narrow), 5);
  const bytes::Digest limited_version = limited.index().version();
  EXPECT_FALSE(limited.apply_graph(graph_of(8, bowtie), true).has_value());
  EXPECT_EQ(limited.sequence(), 5u);
  EXPECT_EQ(limited.index().version(), limited_version);
  EXPECT_EQ(stream.index().version(), version);
}

// One more step would wrap the unsigned counter to 0. The same weight change succeeds from
// sequence 0 in the test above, so the refusal here comes from the counter.
TEST(Stream, RefusesToCountPastTheLargestSequence) {
  auto stream = started(std::numeric_limits<std::uint64_t>::max());
  const bytes::Digest version = stream.index().version();
  auto step = stream.apply_graph(graph_of(7, with(bowtie, 0, 0.5)), true);
  EXPECT_EQ(outcome(step), "invalid input: index stream sequence overflow");
  EXPECT_EQ(stream.sequence(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(stream.index().version(), version);
}

TEST(Stream, StopsAtEveryPollAndKeepsItsPlace) {
  const PersistenceIndex base = started().index();
  // Changes (0, 1) and (5, 6), which lie in the two outer triangles, so the update has work to do
  // at both ends of the graph.
  auto next = graph_of(7, with(with(bowtie, 0, 0.5), 7, 0.25));
  testing_support::expect_stops_at_every_poll([&]() -> Result<std::uint64_t> {
    // Each attempt gets a new stream from the same base, so an interrupted run leaves nothing
    // behind for the next one.
    stream::IndexStream stream(base);
    auto step = stream.apply_graph(next, true);
    if (!step) {
      // Checked at each stop: the stream must not show a new sequence or version before the step
      // has finished.
      EXPECT_EQ(stream.sequence(), 0u);
      EXPECT_EQ(stream.index().version(), base.version());
      return fail(step.error());
    }
    return step->sequence;
  });
}

}  // namespace
}  // namespace kyven::index::stream_test
