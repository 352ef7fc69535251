// A program moved and captured in one step: the caller's program is never
// changed, and what the step gives is what a move followed by a capture
// gives.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel.hpp"
#include "program/fixtures.hpp"
#include "program/update/update.hpp"
#include "program/wire/fixtures.hpp"
#include "program/wire/model.hpp"

namespace kyven::program_wire_test::advance_cases {

using program::wire::advance_captured;
using program::wire::CapturedAdvanceError;

std::string text_of(const CapturedAdvanceError& error) {
  return std::visit([](const auto& failure) { return failure.display(); }, error);
}

// The parts of a program a failed step must leave as they were.
void expect_same_program(const PersistenceProgram& actual, const PersistenceProgram& expected) {
  EXPECT_TRUE(program::fixtures::same_bars(actual.explained.bars, expected.explained.bars));
  EXPECT_TRUE(program::fixtures::same_spaces(actual.explained.spaces, expected.explained.spaces));
  EXPECT_EQ(actual.atoms, expected.atoms);
  EXPECT_EQ(actual.listed_edges, expected.listed_edges);
  EXPECT_EQ(actual.summary, expected.summary);
  auto left = ProgramArtifact::capture(actual.graph, actual);
  auto right = ProgramArtifact::capture(expected.graph, expected);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(*left, *right);
}

struct Moves {
  const char* name;
  std::vector<Graph> graphs;
};

class AdvanceCaptured : public testing::TestWithParam<Moves> {};

TEST_P(AdvanceCaptured, EqualsTheBatchThenTheCapture) {
  const Graph g = three_cycles();
  const auto [artifact, program] = artifact_of(g.matrix(), std::nullopt);
  std::vector<SparseDistanceMatrix> graphs;
  for (const Graph& next : GetParam().graphs) graphs.push_back(next.matrix());

  PersistenceProgram batch = program;
  auto expected = batch.advance_batch_with(graphs, false);
  ASSERT_TRUE(expected) << expected.error().display();
  auto expected_artifact = ProgramArtifact::capture(batch.graph, batch);
  ASSERT_TRUE(expected_artifact);

  auto advanced = advance_captured(program, graphs, false);
  ASSERT_TRUE(advanced) << text_of(advanced.error());
  ASSERT_EQ(advanced->updates.size(), expected->size());
  for (std::size_t k = 0; k < expected->size(); ++k) {
    EXPECT_EQ(advanced->updates[k].kind, (*expected)[k].kind);
    EXPECT_EQ(advanced->updates[k].work, (*expected)[k].work);
    EXPECT_EQ(advanced->updates[k].events, (*expected)[k].events);
    EXPECT_EQ(advanced->updates[k].continuations, (*expected)[k].continuations);
  }
  EXPECT_EQ(advanced->artifact, *expected_artifact);
  expect_same_program(advanced->program, batch);
  // The program given stays at the first graph, beside its artifact.
  auto kept = ProgramArtifact::capture(program.graph, program);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, artifact);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, AdvanceCaptured,
    testing::Values(Moves{"one_scaled", {scaled(three_cycles(), 1.5)}},
                    Moves{"one_swapped", {guard_swapped()}},
                    Moves{"three", {scaled(three_cycles(), 1.5), guard_swapped(), three_cycles()}}),
    [](const testing::TestParamInfo<Moves>& info) { return std::string(info.param.name); });

// A move the program makes but its artifact cannot hold (more vertices
// than an artifact admits), after a step that succeeded: the capture's
// refusal, and nothing of the given program changed.
TEST(AdvanceCapturedRefusals, ARefusedCaptureIsTheError) {
  const Graph g = three_cycles();
  const auto [artifact, program] = artifact_of(g.matrix(), std::nullopt);
  const PersistenceProgram before = program;
  Graph wide = g;
  wide.n = program::wire::standard_program_limits.max_vertices + 1;
  const std::vector<SparseDistanceMatrix> graphs{scaled(g, 1.5).matrix(), wide.matrix()};
  auto advanced = advance_captured(program, graphs, false);
  ASSERT_FALSE(advanced);
  ASSERT_TRUE(std::holds_alternative<program::wire::ProgramArtifactError>(advanced.error()));
  EXPECT_EQ(text_of(advanced.error()), "program artifact: 1000001 vertices exceed the limit 1000000");
  expect_same_program(program, before);
}

// A stop at any poll, those of the final capture included, ends the step
// with the interruption; the caller holds its program as it was.
TEST(AdvanceCapturedStops, EveryPollEndsTheStep) {
  namespace cancel = core::cancel;
  const Graph g = three_cycles();
  const auto [artifact, program] = artifact_of(g.matrix(), std::nullopt);
  const std::vector<SparseDistanceMatrix> graphs{guard_swapped().matrix()};
  std::uint64_t calls = 0;
  cancel::Token never([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
  {
    cancel::Scope scope(&never);
    ASSERT_TRUE(advance_captured(program, graphs, false));
  }
  const std::uint64_t polls = calls;
  // The capture alone polls once per atom: the last polls are its own.
  ASSERT_GT(polls, program.atom_states.size() + 1);
  for (std::uint64_t stop_at : {std::uint64_t{1}, polls / 2, polls - 1, polls}) {
    SCOPED_TRACE("stop at poll " + std::to_string(stop_at) + " of " + std::to_string(polls));
    calls = 0;
    cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    cancel::Scope scope(&token);
    auto stopped = advance_captured(program, graphs, false);
    ASSERT_FALSE(stopped);
    EXPECT_NE(text_of(stopped.error()).find("operation interrupted"), std::string::npos)
        << text_of(stopped.error());
  }
  auto kept = ProgramArtifact::capture(program.graph, program);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, artifact);
}

}  // namespace kyven::program_wire_test::advance_cases
