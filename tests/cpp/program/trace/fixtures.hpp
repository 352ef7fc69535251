#pragma once

// Traces of the small update programs, for the trace tests.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "program/trace/model.hpp"
#include "program/wire/fixtures.hpp"

namespace kyven::program_trace_test {

using namespace kyven::program_wire_test;
using program::trace::ProgramTraceArtifact;
using program::trace::standard_trace_limits;

inline ProgramTraceArtifact trace_of(const Graph& initial, const std::vector<Graph>& updates,
                                     std::optional<double> threshold, std::uint32_t modulus = 2) {
  std::vector<SparseDistanceMatrix> graphs;
  for (const Graph& g : updates) graphs.push_back(g.matrix());
  auto trace = ProgramTraceArtifact::build(initial.matrix(), graphs,
                                           program_parameters(threshold, 1, modulus),
                                           standard_certificates);
  EXPECT_TRUE(trace) << trace.error().display();
  return trace ? std::move(*trace) : ProgramTraceArtifact{};
}

inline Bytes trace_bytes(const ProgramTraceArtifact& trace) {
  auto bytes = trace.encode();
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? std::move(*bytes) : Bytes{};
}

// three_cycles with one more, isolated vertex: the vertex set changes.
inline Graph one_more_vertex() {
  Graph g = three_cycles();
  ++g.n;
  return g;
}

// The run of the replay cases: reused (every weight scaled), repaired (the
// last cycle's guard broken), recompiled (a vertex more).
inline std::vector<Graph> mixed_run() {
  return {scaled(three_cycles(), 1.5), guard_swapped(), one_more_vertex()};
}

}  // namespace kyven::program_trace_test
