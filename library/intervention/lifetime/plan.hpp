#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "intervention/lifetime/artifact/model.hpp"
#include "intervention/lifetime/model.hpp"
#include "program/model.hpp"
#include "program/trace/model.hpp"

namespace kyven::pipeline {
class Run;
}

// The finite H1 lifetime intervention: edge-weight decreases after which
// every class of one finite H1 class space of a program, followed through
// the program's update, dies by a target scale. There is one plan and no
// search: every edge of a destroyer triangle heavier than the target is
// lowered to the target, so each destroyer enters at the target. The plan is
// certified by a one-step program trace replayed independently.
namespace kyven::intervention::lifetime {

// What kill_h1_before gives. upper_bound, artifact and diagram are present
// together: exactly when there is a certified intervention.
struct InterventionOutcome {
  std::optional<double> upper_bound;
  std::optional<InterventionArtifact> artifact;
  // A copy of the artifact's; empty without artifact.
  std::vector<EdgeWeightEdit> edits;
  // The edited graph's diagram, from the verified trace.
  std::optional<classes::ExplainedDiagram> diagram;
  IntervalGroupId space;
  double target = 0.0;
  double lower_bound = 0.0;
  InterventionStatus status = InterventionStatus::BudgetLimited;
};

// The planned edits of one class space, in (u, v) order: every edge of a
// destroyer triangle whose weight is above target, lowered to target.
Result<std::vector<EdgeWeightEdit>> destroyer_edits(
    const distances::SparseDistanceMatrix& graph,
    std::span<const core::model::CriticalPair> critical_pairs, double target);

// The graph with the listed edges re-weighted (a later edit of one pair
// wins); every listed pair must be an edge.
Result<distances::SparseDistanceMatrix> apply_edits(const distances::SparseDistanceMatrix& graph,
                                                    std::span<const EdgeWeightEdit> edits);

// Whether every class of the space, followed through the trace's first step,
// lies in a space that dies at or before target. Never an error: a space or
// step that is not there is false.
bool continued_space_dies_by(const program::trace::VerifiedProgramTrace& verified,
                             const IntervalGroupId& space, double target);

// The bounds, the status and the verified artifact of a traced plan.
Result<InterventionOutcome> finish_intervention(
    const program::PersistenceProgram& program, const classes::PersistentClassSpace& space,
    std::vector<EdgeWeightEdit> edits, program::trace::ProgramTraceArtifact trace,
    const program::trace::VerifiedProgramTrace& verified, double before);

// Plans, traces and certifies the intervention on the program's class space
// with identity space, on the caller's run (whose parameters are the
// program's). The program is only read.
Result<InterventionOutcome> kill_h1_before(pipeline::Run& run,
                                           const program::PersistenceProgram& program,
                                           const IntervalGroupId& space, std::uint64_t budget,
                                           double before);
// The same as a call of its own.
Result<InterventionOutcome> kill_h1_before(const program::PersistenceProgram& program,
                                           const IntervalGroupId& space, std::uint64_t budget,
                                           double before);

}  // namespace kyven::intervention::lifetime
