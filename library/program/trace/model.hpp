#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes/contract.hpp"
#include "certificate/limits.hpp"
#include "classes/correspondence.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "program/continuation.hpp"
#include "program/model.hpp"
#include "program/update/update.hpp"
#include "program/wire/model.hpp"

namespace kyven::pipeline {
class Run;
}

// The program trace: one program driven through a sequence of graphs, with
// the initial program as an artifact, every graph whole, and per step what
// the update produced (mode, work, events, continuations, correspondences,
// bars) and, for a step that was not a pure reuse, the program after it.
// Written as "KYVENDLT" version 2 and checked by an independent replay that
// trusts nothing a step records but its graph.
//   program/trace/model.hpp    the model, its limits, build (model.cpp)
//   program/trace/codec.hpp    the family's reader, graph records, totals
//   program/trace/records.hpp  events, continuations, correspondences, bars
//   program/trace/envelope.cpp encode and decode
//   program/trace/replay.cpp   verify
// Failures are ProgramTraceError, shown behind "program trace: ".
namespace kyven::program::trace {

struct ProgramTraceTag {
  static constexpr std::string_view prefix = "program trace: ";
};

using ProgramTraceError = core::model::FamilyError<ProgramTraceTag>;

template <class T>
using TraceResult = std::expected<T, ProgramTraceError>;

template <class... Args>
std::unexpected<ProgramTraceError> trace_failure(fmt::format_string<Args...> format,
                                                 Args&&... args) {
  return core::model::family_failure<ProgramTraceTag>(format, std::forward<Args>(args)...);
}

// A library error or a nested family's error keeps its display text.
template <class Failure>
std::unexpected<ProgramTraceError> trace_failure(const Failure& error)
  requires requires { error.display(); }
{
  return std::unexpected(ProgramTraceError{error.display()});
}

// The decoder's limits. Every count limit but the step count and the
// vertices of one graph bounds a running total over the whole trace. A
// command sets max_bytes, max_program_bytes and the nested byte limits to
// its byte limit.
struct TraceLimits {
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_steps = 10000000;
  // Of each embedded graph.
  std::uint64_t max_graph_vertices = 1000000;
  std::uint64_t max_graph_edges = 200000000;
  std::uint64_t max_events = 100000000;
  std::uint64_t max_continuations = 100000000;
  std::uint64_t max_basis_transports = 200000000;
  std::uint64_t max_correspondences = 100000000;
  std::uint64_t max_correspondence_vectors = 200000000;
  // Both sides of every vector.
  std::uint64_t max_correspondence_terms = 400000000;
  std::uint64_t max_bars = 100000000;
  // The initial program and every checkpoint together.
  std::uint64_t max_program_bytes = bytes::default_max_bytes;
  // Of the initial program and of every checkpoint.
  wire::ProgramLimits program = wire::standard_program_limits;

  friend bool operator==(const TraceLimits&, const TraceLimits&) = default;
};

inline constexpr TraceLimits standard_trace_limits{};

constexpr TraceLimits trace_limits_for(std::uint64_t max_bytes) {
  TraceLimits limits;
  limits.max_bytes = max_bytes;
  limits.max_program_bytes = max_bytes;
  limits.program = wire::program_limits_for(max_bytes);
  return limits;
}

struct ProgramTraceStep {
  // The program after the step; exactly for a repaired or recompiled step.
  std::optional<wire::ProgramArtifact> checkpoint;
  // The update graph, whole.
  distances::SparseDistanceMatrix graph;
  std::vector<ProgramEvent> events;
  std::vector<ClassContinuation> continuations;
  std::vector<classes::ClassCorrespondence> correspondences;
  // Canonical order.
  std::vector<Bar> bars;
  ProgramWork work;
  ProgramUpdateKind mode = ProgramUpdateKind::Reused;
};

// What the replay recomputed of one step; equal to the recorded step once
// verified.
struct VerifiedProgramTraceStep {
  std::vector<ProgramEvent> events;
  std::vector<ClassContinuation> continuations;
  std::vector<classes::ClassCorrespondence> correspondences;
  std::vector<Bar> bars;
  ProgramWork work;
  ProgramUpdateKind mode = ProgramUpdateKind::Reused;
};

struct VerifiedProgramTrace {
  // After the last step.
  PersistenceProgram program;
  classes::ExplainedDiagram initial;
  std::vector<VerifiedProgramTraceStep> steps;
};

struct ProgramTraceArtifact {
  using Limits = TraceLimits;
  // "KYVENDLT" version 2.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENDLT"), 2};

  wire::ProgramArtifact initial;
  distances::SparseDistanceMatrix graph;
  std::vector<ProgramTraceStep> steps;

  // The program compiled on the caller's run and advanced to each update
  // graph, every step recorded; nothing is verified here.
  static TraceResult<ProgramTraceArtifact> build(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      std::span<const distances::SparseDistanceMatrix> updates,
      const certificate::CertificateLimits& limits);
  // The same as a call of its own.
  static TraceResult<ProgramTraceArtifact> build(
      const distances::SparseDistanceMatrix& graph,
      std::span<const distances::SparseDistanceMatrix> updates, const RipsParameters& parameters,
      const certificate::CertificateLimits& limits);

  // The "KYVENDLT" bytes: the nested programs pass the program writer's
  // structural check; the trace itself is neither verified nor bounded.
  TraceResult<std::vector<std::uint8_t>> encode(bytes::NoLimits = {}) const;

  // Reads "KYVENDLT" under the limits, the nested programs under the program
  // limits and the certificate limits; no relation between steps is judged.
  static TraceResult<ProgramTraceArtifact> decode(
      std::span<const std::uint8_t> bytes, const TraceLimits& limits,
      const certificate::CertificateLimits& certificate_limits);
  static TraceResult<ProgramTraceArtifact> decode(std::span<const std::uint8_t> bytes,
                                                  const TraceLimits& limits) {
    return decode(bytes, limits, limits.program.atlas.certificate);
  }

  // The independent replay: the initial program and every checkpoint
  // verified against their graphs, each step's mode, work, events,
  // continuations, correspondences and bars recomputed and compared.
  TraceResult<VerifiedProgramTrace> verify(const certificate::CertificateLimits& limits) const;
};

static_assert(bytes::Decodes<ProgramTraceArtifact>);

}  // namespace kyven::program::trace
