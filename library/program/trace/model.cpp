/*
 * Builds a trace by compiling one program and driving it through the update graphs in order. The
 * live program is carried from step to step, so each update works from the state the last one
 * left, and the order of the graphs matters. The first failure ends the build and drops the steps
 * gathered so far; an empty update list gives a trace with no steps.
 */
#include "program/trace/model.hpp"

#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::program::trace {

namespace {

// The program artifact's message behind its family's prefix.
std::unexpected<ProgramTraceError> artifact_failure(const wire::ProgramArtifactError& error) {
  return trace_failure(error);
}

TraceResult<ProgramTraceArtifact> built(pipeline::Run& run,
                                        const distances::SparseDistanceMatrix& graph,
                                        std::span<const distances::SparseDistanceMatrix> updates,
                                        const certificate::CertificateLimits& limits) {
  auto compiled = wire::ProgramArtifact::compile(run, graph, limits);
  if (!compiled) {
    return artifact_failure(compiled.error());
  }
  // compile yields both the artifact, kept as the trace's start, and the live program that the
  // loop advances.
  PersistenceProgram program = std::move(compiled->second);
  ProgramTraceArtifact trace;
  trace.initial = std::move(compiled->first);
  core::memory::require(updates.size(), sizeof(ProgramTraceStep), "program trace steps");
  trace.steps.reserve(updates.size());
  for (const distances::SparseDistanceMatrix& update_graph : updates) {
    core::cancel::poll();
    auto update = program.advance_with(update_graph, false);
    if (!update) {
      return trace_failure(update.error());
    }
    ProgramTraceStep step;
    // The capture follows the advance, so it holds the state this update led to. Three updates
    // that are reused, recompiled and reused leave a checkpoint on the second step only.
    if (update->kind != ProgramUpdateKind::Reused) {
      auto checkpoint = wire::ProgramArtifact::capture(update_graph, program);
      if (!checkpoint) {
        return artifact_failure(checkpoint.error());
      }
      step.checkpoint = std::move(*checkpoint);
    }
    step.graph = update_graph;
    step.events = std::move(update->events);
    step.continuations = std::move(update->continuations);
    step.correspondences = std::move(update->correspondences);
    step.bars = std::move(update->explained.bars);
    step.work = update->work;
    step.mode = update->kind;
    trace.steps.push_back(std::move(step));
  }
  trace.graph = graph;
  return trace;
}

}  // namespace

TraceResult<ProgramTraceArtifact> ProgramTraceArtifact::build(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    std::span<const distances::SparseDistanceMatrix> updates,
    const certificate::CertificateLimits& limits) {
  return core::stop::guard([&] { return built(run, graph, updates, limits); });
}

TraceResult<ProgramTraceArtifact> ProgramTraceArtifact::build(
    const distances::SparseDistanceMatrix& graph,
    std::span<const distances::SparseDistanceMatrix> updates, const RipsParameters& parameters,
    const certificate::CertificateLimits& limits) {
  // The run is local and lives until build returns, so two calls of this overload share none.
  pipeline::Run run(parameters);
  return build(run, graph, updates, limits);
}

}  // namespace kyven::program::trace
