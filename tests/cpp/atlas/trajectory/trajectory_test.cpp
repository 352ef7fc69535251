// Trajectories from the test's own writer replay: reused and recomputed
// steps, the reader's checks in their order, and changed bytes refused or,
// as the format has no digest, replayed validly in the test's own replay.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "atlas/trajectory/model.hpp"
#include "atlas/wire/artifact_fixtures.hpp"
#include "bytes/writer.hpp"

namespace {

using namespace kyven::atlas;
using namespace kyven::atlas::trajectory;
using namespace kyven::atlas::wire::fixtures;
using kyven::atlas::wire::AtlasArtifact;
using kyven::certificate::standard_limits;
using kyven::testing_support::graph_of;
using Bytes = std::vector<std::uint8_t>;

// Numbers are held and written as they stand, without a check, so a case can write edges out of
// order or a weight of -0.0.
struct WrittenGraph {
  std::uint64_t n = 0;
  std::vector<Triplet> edges;
};

struct WrittenStep {
  WrittenGraph graph;
  // 0 for a reused step, which carries neither events nor a checkpoint; 1 for a recomputed one,
  // which carries both.
  std::uint8_t mode = 0;
  std::vector<TopologyEvent> events;
  // Encoded atlas artifact of this step's graph; the steps after it are measured against this
  // atlas.
  Bytes checkpoint;
};

// Writes "KYVENTRC" as a recording program would.
struct TrajectoryWriter {
  WrittenGraph initial;
  Bytes initial_atlas;
  std::vector<WrittenStep> steps;

  // Sixteen bytes of counts, then 24 for each edge: the nine-edge sample graph takes 232.
  static void graph(kyven::bytes::ByteWriter& w, const WrittenGraph& g) {
    w.u64(g.n).u64(g.edges.size());
    for (const Triplet& e : g.edges) w.u64(e.i).u64(e.j).f64(e.d);
  }

  // A presence byte comes first: 17 bytes with an edge, one byte without.
  static void edge(kyven::bytes::ByteWriter& w, const std::optional<EdgeKey>& e) {
    if (e) w.u8(1).u64(e->u).u64(e->v); else w.u8(0);
  }

  // The magic takes bytes 0 to 7, the version 8 and 9, the codec 10; the step count starts at 11,
  // the size of the initial atlas at 19, the initial graph's vertex count at 27 and its edge count
  // at 35. The header cases change bytes at fixed offsets, so a change of layout here has to be
  // carried over to them.
  Bytes bytes() const {
    kyven::bytes::ByteWriter w;
    w.raw(kyven::bytes::magic("KYVENTRC")).u16(1).u8(1);
    w.u64(steps.size()).u64(initial_atlas.size());
    graph(w, initial);
    w.raw(initial_atlas);
    for (const WrittenStep& step : steps) {
      graph(w, step.graph);
      w.u8(step.mode).u64(step.events.size());
      for (const TopologyEvent& event : step.events) {
        w.u8(static_cast<std::uint8_t>(event.kind));
        edge(w, event.edge);
        edge(w, event.other_edge);
        w.optional_f64(event.before).optional_f64(event.after);
        w.optional_f64(event.other_before).optional_f64(event.other_after);
      }
      w.u64(step.checkpoint.size()).raw(step.checkpoint);
    }
    return std::move(w).take();
  }
};

// The sample steps keep (3, 5) above this, at 4 or 4.5, and the other edges at 3.25 or less, so
// none of them crosses it.
constexpr double sample_threshold = 3.5;

Bytes atlas_bytes(const WrittenGraph& g) {
  return *compiled(graph_of(g.n, g.edges), sample_threshold).encode();
}

// Weights go to the sample edges in their order; a shorter list leaves the rest unchanged, and
// nine is the most there is room for.
WrittenGraph with_weights(std::vector<double> weights) {
  WrittenGraph g{6, sample_edges()};
  for (std::size_t k = 0; k < weights.size(); ++k) g.edges[k].d = weights[k];
  return g;
}

// Gives the atlas itself, where atlas_bytes gives the encoded artifact. EXPECT stands here because
// ASSERT needs a function returning void.
PersistenceAtlas atlas_of(const WrittenGraph& g) {
  auto made = AtlasArtifact::compile(graph_of(g.n, g.edges),
                                     kyven::atlas::fixtures::atlas_parameters(sample_threshold),
                                     standard_limits);
  EXPECT_TRUE(made.has_value());
  return std::move(made->second);
}

// The sample graph, then: a reused step that keeps the order; a step that
// swaps two weights (recomputed, with the atlas's events and a checkpoint);
// a reused step measured against the checkpoint's weights.
TrajectoryWriter sample_trajectory() {
  TrajectoryWriter writer;
  writer.initial = {6, sample_edges()};
  writer.initial_atlas = atlas_bytes(writer.initial);
  // The old values 0.5, 1, 2, 3 and 4 become 0.75, 1.25, 2.5, 3.25 and 4.5: ties stay ties, the
  // order holds and only 4.5 is above the threshold, so the step has no events.
  const WrittenGraph kept = with_weights({1.25, 2.5, 1.25, 1.25, 3.25, 1.25, 0.75, 4.5, 0.75});
  writer.steps.push_back({kept, 0, {}, {}});
  // (0, 2) goes from 2 to 3 and (1, 5) from 3 to 2, which reverses their order.
  const WrittenGraph swapped = with_weights({1, 3, 1, 1, 2, 1, 0.5, 4, 0.5});
  // Measured from the initial atlas, since the reused step before it leaves that atlas in force.
  auto events = atlas_of(writer.initial)
                    .updated_values_and_events(graph_of(swapped.n, swapped.edges))
                    .second;
  EXPECT_FALSE(events.empty());
  writer.steps.push_back({swapped, 1, events, atlas_bytes(swapped)});
  // Only the edges at 1 move, to 1.5: this keeps the order of the swapped weights, but not that of
  // the initial graph, where (0, 2) came before (1, 5).
  const WrittenGraph after = with_weights({1.5, 3, 1.5, 1.5, 2, 1.5, 0.5, 4, 0.5});
  writer.steps.push_back({after, 0, {}, {}});
  return writer;
}

TrajectoryResult<VerifiedTrajectory> replay(const Bytes& bytes) {
  auto decoded = TrajectoryArtifact::decode(bytes, standard_trajectory_limits);
  // A refusal by decode or by verify comes out the same way, so a replay case need not say which
  // stage makes it.
  if (!decoded) return std::unexpected(decoded.error());
  return decoded->verify(standard_limits);
}

// display puts "trajectory artifact: " before the text; the header cases compare message, which
// lacks it.
std::string replay_outcome(const TrajectoryResult<VerifiedTrajectory>& result) {
  return result ? "ok" : result.error().display();
}

TEST(Trajectory, ReusedAndRecomputedStepsReplay) {
  const TrajectoryWriter writer = sample_trajectory();
  auto verified = replay(writer.bytes());
  ASSERT_TRUE(verified.has_value()) << verified.error().display();
  ASSERT_EQ(verified->steps.size(), 3u);
  EXPECT_FALSE(verified->steps[0].recomputed);
  EXPECT_TRUE(verified->steps[1].recomputed);
  EXPECT_FALSE(verified->steps[2].recomputed);
  EXPECT_EQ(verified->steps[1].events.size(), writer.steps[1].events.size());
  // Each state's diagram is the one its graph's own atlas gives.
  for (std::size_t k = 0; k < writer.steps.size(); ++k) {
    const auto& g = writer.steps[k].graph;
    auto own = atlas_of(g).evaluate(graph_of(g.n, g.edges));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(verified->steps[k].evaluation.bars, own->bars) << k;
  }
}

TEST(Trajectory, WithoutStepsOnlyTheInitialAtlasIsVerified) {
  TrajectoryWriter writer = sample_trajectory();
  writer.steps.clear();
  auto verified = replay(writer.bytes());
  ASSERT_TRUE(verified.has_value()) << verified.error().display();
  EXPECT_TRUE(verified->steps.empty());
  EXPECT_FALSE(verified->initial.bars.empty());
}

// The change is made to the writer before it writes, so counts and lengths in the bytes still fit
// and the refusal comes from the edited content.
struct ReplayCase {
  const char* name;
  std::function<void(TrajectoryWriter&)> change;
  std::string message;
};

class Replay : public testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, RefusesWithTheFirstFailingCheck) {
  TrajectoryWriter writer = sample_trajectory();
  GetParam().change(writer);
  EXPECT_EQ(replay_outcome(replay(writer.bytes())), GetParam().message);
}

// Edge 7 is (3, 5): at 3.0 it drops from above the 3.5 threshold to below it, which a reused step
// may not do. The initial atlas used as a checkpoint is well formed and fails only at the binding
// to its step's graph.
const ReplayCase replay_cases[] = {
    {"reused_step_crossing_the_threshold",
     [](TrajectoryWriter& w) { w.steps[0].graph.edges[7].d = 3.0; },
     "trajectory artifact: step 0 events differ from the current atlas"},
    {"recomputed_without_checkpoint", [](TrajectoryWriter& w) { w.steps[1].checkpoint.clear(); },
     "trajectory artifact: step 1 checkpoint does not match its mode"},
    {"reused_with_events",
     [](TrajectoryWriter& w) { w.steps[0].events = w.steps[1].events; },
     "trajectory artifact: step 0 event count does not match its mode"},
    {"reused_measured_against_the_last_atlas",
     // The third step's weights equal the second's before: against the
     // initial atlas they carry no event, against the checkpoint they do.
     [](TrajectoryWriter& w) { w.steps[2].graph = w.steps[0].graph; },
     "trajectory artifact: step 2 events differ from the current atlas"},
    {"negative_zero_weight", [](TrajectoryWriter& w) { w.steps[0].graph.edges[6].d = -0.0; },
     "trajectory artifact: graph edge weight is not canonical and non-negative"},
    {"negative_zero_event_scalar",
     [](TrajectoryWriter& w) { w.steps[1].events[0].before = -0.0; },
     "trajectory artifact: event scalar is not a canonical number"},
    {"edges_out_of_order",
     [](TrajectoryWriter& w) { std::swap(w.initial.edges[0], w.initial.edges[1]); },
     "trajectory artifact: graph edges are not in strict canonical order"},
    {"event_edge_reversed",
     [](TrajectoryWriter& w) {
       auto& e = w.steps[1].events[0].edge;
       // Needs the first event to carry an edge; swapping its ends puts the larger vertex first.
       e = EdgeKey{e->v, e->u};
     },
     "trajectory artifact: event edge is not in canonical endpoint order"},
    {"empty_initial_atlas", [](TrajectoryWriter& w) { w.initial_atlas.clear(); },
     "trajectory artifact: atlas artifact: truncated at byte 0 while reading 8 bytes"},
    {"checkpoint_of_another_graph",
     [](TrajectoryWriter& w) { w.steps[1].checkpoint = w.initial_atlas; },
     "trajectory artifact: atlas artifact: complete input graph binding does not match"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Replay, testing::ValuesIn(replay_cases),
                         kyven::testing_support::CaseName());

struct HeaderCase {
  const char* name;
  std::function<void(Bytes&)> change;
  std::string message;
  TrajectoryLimits limits = standard_trajectory_limits;
};

class Header : public testing::TestWithParam<HeaderCase> {};

// Only decode runs here, so these refusals are made before verify is ever called.
TEST_P(Header, RefusesWithTheFirstFailingCheck) {
  Bytes bytes = sample_trajectory().bytes();
  GetParam().change(bytes);
  auto decoded = TrajectoryArtifact::decode(bytes, GetParam().limits);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, GetParam().message);
}

TrajectoryLimits trajectory_limits_with(std::function<void(TrajectoryLimits&)> change) {
  TrajectoryLimits limits = standard_trajectory_limits;
  change(limits);
  return limits;
}

// Byte 9 is the low half of the version and byte 35 starts the initial graph's edge count, where
// 16 is one more than the 6 * 5 / 2 = 15 pairs of six vertices. The edge limit is on the running
// total: nine in the initial graph and nine in the first step make 18. The event limit is passed
// at the second step, the first one with events.
const HeaderCase header_cases[] = {
    {"wrong_magic", [](Bytes& b) { b[0] = 'X'; }, "wrong magic bytes"},
    {"version_two", [](Bytes& b) { b[9] = 2; }, "unsupported wire version 2"},
    {"codec_zero", [](Bytes& b) { b[10] = 0; }, "unsupported scalar codec"},
    {"step_limit", [](Bytes&) {}, "step count 3 exceeds the decoder limit 2",
     trajectory_limits_with([](TrajectoryLimits& l) { l.max_steps = 2; })},
    {"initial_atlas_limit", [](Bytes&) {},
     "initial atlas byte count 1504 exceeds the decoder limit 1000",
     trajectory_limits_with([](TrajectoryLimits& l) { l.max_atlas_bytes = 1000; })},
    {"vertex_limit", [](Bytes&) {}, "graph vertex count 6 exceeds the decoder limit 5",
     trajectory_limits_with([](TrajectoryLimits& l) { l.max_vertices = 5; })},
    {"more_edges_than_pairs", [](Bytes& b) { overwrite_u64(b, 35, 16); },
     "graph edge count 16 exceeds the decoder limit 15"},
    {"edge_total", [](Bytes&) {}, "18 edges exceed the decoder limit 17",
     trajectory_limits_with([](TrajectoryLimits& l) { l.max_edges = 17; })},
    {"event_total", [](Bytes&) {}, "1 events exceed the decoder limit 0",
     trajectory_limits_with([](TrajectoryLimits& l) { l.max_events = 0; })},
    {"trailing_byte", [](Bytes& b) { b.push_back(0); }, "1 trailing bytes after the envelope"},
    {"byte_limit", [](Bytes&) {}, "4105 bytes exceed the decoder limit 10", trajectory_limits_with([](TrajectoryLimits& l) { l.max_bytes = 10; })},
};

INSTANTIATE_TEST_SUITE_P(Cases, Header, testing::ValuesIn(header_cases),
                         kyven::testing_support::CaseName());

// A changed byte is refused, or (the format has no digest) the trajectory it
// gives replays validly: each state's diagram is its own graph's.
TEST(Trajectory, ChangedBytesAreRefusedOrReplayValidly) {
  const Bytes bytes = sample_trajectory().bytes();
  int accepted = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // The lowest and the highest bit of the byte, each changed alone.
    for (std::uint8_t flip : {0x01, 0x80}) {
      Bytes changed = bytes;
      changed[at] ^= flip;
      auto decoded = TrajectoryArtifact::decode(changed, standard_trajectory_limits);
      if (!decoded) continue;
      auto verified = decoded->verify(standard_limits);
      if (!verified) continue;
      ++accepted;
      for (std::size_t k = 0; k < decoded->steps.size(); ++k) {
        const auto& graph = decoded->steps[k].graph;
        // The changed byte may have altered a weight or the threshold, so the expected diagram is
        // compiled from the decoded graph and threshold rather than from the sample.
        auto own = AtlasArtifact::compile(graph, kyven::atlas::fixtures::atlas_parameters(
                                                     decoded->initial_atlas.threshold),
                                          standard_limits);
        ASSERT_TRUE(own.has_value());
        auto evaluation = own->second.evaluate(graph);
        ASSERT_TRUE(evaluation.has_value());
        EXPECT_EQ(verified->steps[k].evaluation.bars, evaluation->bars) << at;
      }
    }
  }
  // Reported, not checked: the test asks that accepted changes replay validly, not how many there
  // are.
  RecordProperty("accepted_changes", accepted);
}

}  // namespace
