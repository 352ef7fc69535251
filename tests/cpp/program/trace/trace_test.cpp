// Program traces built, written, read back and replayed: random runs
// through every kind of update, and each way a recorded step can disagree
// with its independent replay.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "program/fixtures.hpp"
#include "program/trace/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/stops.hpp"

namespace kyven::program_trace_test::replay_cases {

using program::AtomChangeReason;
using program::ProgramUpdateKind;
using program::ProgramWork;
using program::trace::ProgramTraceStep;

// Random runs: built, encoded, read back to the same value and bytes, and
// replayed to the steps as built; every kind of step among them.
TEST(TraceRoundTrip, RandomRunsReplay) {
  // The seed is fixed and the fixtures draw with plain remainders of the generator, whose output
  // the standard fixes, so the same graphs and moves come up on each run. Changing the seed or
  // adding a draw changes every later graph, and with it the counts checked at the end.
  std::mt19937_64 random(55122);
  std::map<ProgramUpdateKind, int> kinds;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Odd rounds allow blocks that share a zero-weight edge instead of a single vertex, which is
    // what gives the SeparatorLeavesZero move something to change.
    const Graph g = random_program_graph(random, round % 2 == 1);
    // The threshold goes none, 2.5, 3.0 by round. The starting weights reach 3.0, so 2.5 can leave
    // some edges above it while 3.0 leaves none. The cast gives both branches a common type, which
    // nullopt and a bare double lack.
    const std::optional<double> threshold =
        round % 3 == 0 ? std::nullopt : std::optional<double>(round % 3 == 1 ? 2.5 : 3.0);
    std::vector<Graph> updates;
    Graph current = g;
    for (int step = 0; step < 3; ++step) {
      // Each move starts from the graph of the step before, not from g, so changes pile up over
      // the three steps. The remainder gives 0 to 8, one for each enumerator of Move; move_count
      // has to follow when a move is added.
      current = moved(current, static_cast<Move>(random() % move_count), threshold, random);
      updates.push_back(current);
    }
    // Rounds 3, 7, 11 and so on use modulus 3, ten of the forty. They are all odd, so modulus 3
    // meets only the wide graphs.
    const ProgramTraceArtifact trace = trace_of(g, updates, threshold, round % 4 == 3 ? 3 : 2);
    const Bytes bytes = trace_bytes(trace);
    auto decoded = ProgramTraceArtifact::decode(bytes, standard_trace_limits, standard_certificates);
    ASSERT_TRUE(decoded) << decoded.error().display();
    // Encoding the decoded trace again must give the very same bytes, which covers every encoded
    // field without comparing the fields one by one.
    EXPECT_EQ(trace_bytes(*decoded), bytes);
    EXPECT_EQ(decoded->initial, trace.initial);
    // The replay runs on the decoded trace, so it has only what survived the encoding to work
    // from.
    auto verified = decoded->verify(standard_certificates);
    ASSERT_TRUE(verified) << verified.error().display();
    // This has to stop the test on a mismatch, since the loop below indexes both step lists with
    // one counter.
    ASSERT_EQ(verified->steps.size(), trace.steps.size());
    for (std::size_t k = 0; k < trace.steps.size(); ++k) {
      const ProgramTraceStep& step = trace.steps[k];
      EXPECT_EQ(verified->steps[k].mode, step.mode);
      EXPECT_EQ(verified->steps[k].work, step.work);
      EXPECT_EQ(verified->steps[k].events, step.events);
      // A checkpoint is there exactly when the step was repaired or recompiled; a reused step
      // carries none.
      EXPECT_EQ(step.checkpoint.has_value(), step.mode != ProgramUpdateKind::Reused);
      ++kinds[step.mode];
    }
    // A check that does not lean on the trace: after three chained updates the replayed program
    // must have the same bars as one compiled from scratch for the last graph under the same
    // parameters.
    EXPECT_TRUE(program::fixtures::same_bars(verified->program.explained.bars,
                                             compiled(updates.back().matrix(),
                                                      verified->program.params)
                                                 .explained.bars));
  }
  // The forty rounds record 120 steps. These bounds fail the test if a changed seed, graph or move
  // leaves one kind of update nearly unexercised, which the loop alone would not show.
  EXPECT_GT(kinds[ProgramUpdateKind::Reused], 5);
  EXPECT_GT(kinds[ProgramUpdateKind::Repaired], 5);
  EXPECT_GT(kinds[ProgramUpdateKind::Recompiled], 5);
}

TEST(TraceBuild, NoUpdatesIsTheInitialProgram) {
  const ProgramTraceArtifact trace = trace_of(three_cycles(), {}, std::nullopt);
  EXPECT_TRUE(trace.steps.empty());
  auto verified = trace.verify(standard_certificates);
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_TRUE(verified->steps.empty());
  EXPECT_EQ(verified->initial.bars, trace.initial.bars);
}

TEST(TraceBuild, TheSameGraphIsAReuseWithoutEvents) {
  const ProgramTraceArtifact trace = trace_of(three_cycles(), {three_cycles()}, std::nullopt);
  ASSERT_EQ(trace.steps.size(), 1u);
  const ProgramTraceStep& step = trace.steps[0];
  EXPECT_EQ(step.mode, ProgramUpdateKind::Reused);
  EXPECT_FALSE(step.checkpoint);
  EXPECT_TRUE(step.events.empty());
  EXPECT_EQ(step.bars, trace.initial.bars);
  EXPECT_TRUE(trace.verify(standard_certificates));
}

// A recompiled step records the update's counters: every atom of the new
// program rebuilt, every one of its columns reduced; the replay reads the
// same off the verified checkpoint.
TEST(TraceBuild, ARecompiledStepVerifies) {
  // The added vertex has no edge, so the 13 edges and their weights stay as they were and the
  // vertex count alone, 12 instead of 11, forces the recompilation.
  const ProgramTraceArtifact trace = trace_of(three_cycles(), {one_more_vertex()}, std::nullopt);
  ASSERT_EQ(trace.steps.size(), 1u);
  const ProgramTraceStep& step = trace.steps[0];
  ASSERT_EQ(step.mode, ProgramUpdateKind::Recompiled);
  ASSERT_TRUE(step.checkpoint);
  ASSERT_EQ(step.events.size(), 1u);
  EXPECT_EQ(step.events[0].reason, AtomChangeReason::VertexSetChanged);
  const std::uint64_t edges = three_cycles().edges.size();
  EXPECT_EQ(step.work.edges_checked, edges);
  EXPECT_EQ(step.work.h0_edges_scanned, edges);
  // One atom for each cycle; the pendant edge and the lone vertex add none.
  EXPECT_EQ(step.work.atoms_touched, 3u);
  EXPECT_EQ(step.work.atoms_rebuilt, 3u);
  std::uint64_t columns = 0;
  for (const auto& atom : step.checkpoint->atoms) {
    columns += atom.atlas.certificate.edge_columns.size() + atom.atlas.certificate.triangle_columns.size();
  }
  EXPECT_EQ(step.work.reduction_columns_reduced, columns);
  // The counters are unsigned and cannot cancel out, so a sum of zero means that each of them is
  // zero.
  EXPECT_EQ(step.work.guards_checked + step.work.atoms_reused + step.work.atoms_repaired +
                step.work.reduction_columns_reused + step.work.reduction_column_additions,
            0u);
  auto verified = trace.verify(standard_certificates);
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->steps[0].work, step.work);
}

TEST(TraceBuild, AFailingUpdateFailsTheBuild) {
  Graph bad = three_cycles();
  bad.edges.push_back({0, 3, std::nan("")});
  // A valid scaled graph comes first, so the bad one is the second update and the build must fail
  // as a whole even with a good step before it.
  std::vector<SparseDistanceMatrix> graphs{scaled(three_cycles(), 1.5).matrix()};
  auto nan_graph = SparseDistanceMatrix::from_triplets(bad.n, bad.edges);
  if (!nan_graph) {
    GTEST_SKIP() << "the graph constructor refuses NaN itself";
  }
  graphs.push_back(*nan_graph);
  auto trace = ProgramTraceArtifact::build(three_cycles().matrix(), graphs,
                                           program_parameters(std::nullopt, 1), standard_certificates);
  ASSERT_FALSE(trace);
}

TEST(TraceBuild, ANegativeZeroThresholdIsRefusedByTheCapture) {
  // Negative zero compares equal to zero, so a plain less-than-zero test would let it through; the
  // sign itself has to be looked at.
  auto trace = ProgramTraceArtifact::build(three_cycles().matrix(), {},
                                           program_parameters(-0.0, 1), standard_certificates);
  ASSERT_FALSE(trace);
  EXPECT_EQ(trace.error().display(),
            "program trace: program artifact: threshold must be non-negative, got -0");
}

// Each way a recorded step can disagree with its replay, on the mixed run.
struct ReplayCase {
  const char* name;
  // Edits a trace that has already verified, in memory and without encoding it again, so verify
  // alone has to notice the change.
  std::function<void(ProgramTraceArtifact&)> change;
  // A string rather than a literal pointer, because the OneCounter case puts its text together at
  // run time.
  std::string message;
};

class TraceReplay : public testing::TestWithParam<ReplayCase> {};

TEST_P(TraceReplay, RefusesWithTheFirstDifference) {
  ProgramTraceArtifact trace = trace_of(three_cycles(), mixed_run(), std::nullopt);
  ASSERT_EQ(trace.steps.size(), 3u);
  // The cases below pick steps by position, so these three modes are their precondition: 0 is
  // reused, 1 repaired, 2 recompiled.
  ASSERT_EQ(trace.steps[0].mode, ProgramUpdateKind::Reused);
  ASSERT_EQ(trace.steps[1].mode, ProgramUpdateKind::Repaired);
  ASSERT_EQ(trace.steps[2].mode, ProgramUpdateKind::Recompiled);
  // The untouched trace must verify first; otherwise the refusal below could come from something
  // other than the change.
  ASSERT_TRUE(trace.verify(standard_certificates));
  GetParam().change(trace);
  auto verified = trace.verify(standard_certificates);
  ASSERT_FALSE(verified);
  // The exact text is compared, which shows that the intended check refused the trace and not an
  // earlier or later one. Steps are numbered from zero.
  EXPECT_EQ(verified.error().message, GetParam().message);
}

std::string work_text(ProgramWork work) { return program::debug_text(work); }

// Flips the lowest bit of the stored number, the smallest change a double can take: 1.5 becomes
// 1.5 plus 2 to the power of -52. A comparison with any tolerance would miss it.
void flip_last_bit(double& value) {
  value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ 1);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceReplay,
    testing::Values(
        ReplayCase{"RepairedRecordedAsRecompiled",
                   [](ProgramTraceArtifact& t) { t.steps[1].mode = ProgramUpdateKind::Recompiled; },
                   "step 1 mode in independent replay"},
        ReplayCase{"ReuseRecordedAsRepaired",
                   [](ProgramTraceArtifact& t) {
                     t.steps[0].mode = ProgramUpdateKind::Repaired;
                     // Changing the mode alone would be refused for the missing checkpoint.
                     // Compiling one for the step's own graph, with the parameters trace_of uses,
                     // leaves the mode as the difference to be found.
                     auto checkpoint = ProgramArtifact::compile(
                         t.steps[0].graph, program_parameters(std::nullopt, 1), standard_certificates);
                     t.steps[0].checkpoint = std::move(checkpoint->first);
                   },
                   "step 0 mode in independent replay"},
        ReplayCase{"OneCounter",
                   [](ProgramTraceArtifact& t) { ++t.steps[1].work.guards_checked; },
                   [] {
                     // This lambda is called on the spot, while the parameters are built. It
                     // repeats the same run to get the true counters, then adds one to
                     // guards_checked in a copy, just as the change does, so the text shows both
                     // sides.
                     ProgramTraceArtifact t = trace_of(three_cycles(), mixed_run(), std::nullopt);
                     ProgramWork declared = t.steps[1].work;
                     ++declared.guards_checked;
                     return "work counters differ: declared " + work_text(declared) +
                            ", replayed " + work_text(t.steps[1].work);
                   }()},
        ReplayCase{"EventsSwapped",
                   [](ProgramTraceArtifact& t) {
                     // Relies on the repaired step having at least two differing events; with a
                     // single one the swap would do nothing and the trace would still verify.
                     std::swap(t.steps[1].events.front(), t.steps[1].events.back());
                   },
                   "step 1 events in independent replay"},
        ReplayCase{"GuardTag",
                   [](ProgramTraceArtifact& t) {
                     // Whatever tag the event holds, the new one differs: Pivot turns into
                     // ChangeOfBasis and anything else into Pivot. The event must carry a guard,
                     // as it is dereferenced here.
                     auto& guard = t.steps[1].events.front().guard;
                     guard = *guard == certificate::ReductionGuardKind::Pivot
                                 ? certificate::ReductionGuardKind::ChangeOfBasis
                                 : certificate::ReductionGuardKind::Pivot;
                   },
                   "step 1 events in independent replay"},
        ReplayCase{"AContinuationLeftOut",
                   [](ProgramTraceArtifact& t) { t.steps[0].continuations.pop_back(); },
                   "step 0 class continuation in independent replay"},
        ReplayCase{"ACorrespondenceLeftOut",
                   [](ProgramTraceArtifact& t) { t.steps[0].correspondences.pop_back(); },
                   "step 0 class correspondence in independent replay"},
        ReplayCase{"ABarsLastBit",
                   [](ProgramTraceArtifact& t) { flip_last_bit(t.steps[0].bars.back().birth); },
                   "step 0 diagram in independent replay"},
        ReplayCase{"ReusedStepBreakingAGuard",
                   [](ProgramTraceArtifact& t) {
                     t.steps[1].mode = ProgramUpdateKind::Reused;
                     // The checkpoint has to go as well, or the step would be refused for a
                     // redundant checkpoint before its weights were tried. Edge 8-9 now outweighs
                     // edge 5-9, 5 against 4, which the old reduction does not allow.
                     t.steps[1].checkpoint.reset();
                   },
                   "invalid input: reduction certificate: certified region ended at GuardFailed"},
        ReplayCase{"ReusedStepWithAnotherEdge",
                   [](ProgramTraceArtifact& t) {
                     Graph more = scaled(three_cycles(), 1.5);
                     // Vertices 0 and 10 both exist already and were not joined, so the edge set
                     // changes while the vertex set does not.
                     more.edges.push_back({0, 10, 1.0});
                     t.steps[0].graph = more.matrix();
                   },
                   "invalid input: persistence program topology ended at EdgeSetChanged"},
        ReplayCase{"ReusedStepWithACheckpoint",
                   [](ProgramTraceArtifact& t) { t.steps[0].checkpoint = t.initial; },
                   "a reused step contains a redundant checkpoint"},
        ReplayCase{"RepairedStepWithoutACheckpoint",
                   [](ProgramTraceArtifact& t) { t.steps[1].checkpoint.reset(); },
                   "a repaired or recompiled step has no checkpoint"},
        ReplayCase{"CheckpointOfAnotherGraph",
                   [](ProgramTraceArtifact& t) { t.steps[1].checkpoint = t.initial; },
                   "program artifact: complete input graph binding does not match"},
        ReplayCase{"InitialProgramOfAnotherGraph",
                   [](ProgramTraceArtifact& t) { t.graph = t.steps[0].graph; },
                   "program artifact: complete input graph binding does not match"}),
    testing_support::CaseName());

TEST(TraceStops, EveryPollEndsTheReplayAndTheReading) {
  const ProgramTraceArtifact trace = trace_of(three_cycles(), mixed_run(), std::nullopt);
  testing_support::expect_stops_at_every_poll([&] { return trace.verify(standard_certificates); });
  // Encoded once, outside the lambda, so that only the decoding is run against the stops.
  const Bytes bytes = trace_bytes(trace);
  testing_support::expect_stops_at_every_poll([&] {
    return ProgramTraceArtifact::decode(bytes, standard_trace_limits, standard_certificates);
  });
}

}  // namespace kyven::program_trace_test::replay_cases
