/*
 * Carries one PersistenceProgram through the recorded steps, starting from the verified initial
 * certificate. Each step is dispatched on its declared mode, replayed into a
 * VerifiedProgramTraceStep and compared with the record before the next one starts. A reused step
 * changes the program atom by atom, while any other mode replaces it with the step's verified
 * checkpoint. Since a step is judged against the program its predecessor left, steps have to be
 * replayed in order, and the first failure or mismatch ends the run.
 */
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "classes/correspondence.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "program/composition.hpp"
#include "program/continuation.hpp"
#include "program/topology.hpp"
#include "program/trace/model.hpp"
#include "program/update/atom.hpp"
#include "program/update/update.hpp"

// The replay of a trace, built from the library's parts (region evaluation,
// rebinding, repair, composition, continuation, correspondence) and never
// from the update it checks: each step's record is recomputed from the
// program in force and the step graph, and must equal what the step says.
namespace kyven::program::trace {

namespace {

// A failure of a called operation, unless the call was stopped: the stop
// met inside a family is then the call's outcome.
template <class Failure>
std::unexpected<ProgramTraceError> step_failure(const Failure& error) {
  if (core::cancel::requested()) {
    core::stop::raise(core::cancel::interrupted());
  }
  return trace_failure(error);
}

bool touched(const ProgramAtomState& atom, const std::vector<EdgeKey>& changed) {
  return std::any_of(atom.edges.begin(), atom.edges.end(),
                     [&](const EdgeKey& edge) { return update::contains(changed, edge); });
}

// The atom's edge order decides, not the order of the changed list: with atom edges (0,1), (1,2)
// and both changed, the answer is (0,1). The edge goes into a repair event that is compared with
// the recorded one, so this has to pick the same edge as the update does. After touched() has
// returned true the result is never empty.
std::optional<EdgeKey> first_changed(const ProgramAtomState& atom,
                                     const std::vector<EdgeKey>& changed) {
  for (const EdgeKey& edge : atom.edges) {
    if (update::contains(changed, edge)) {
      return edge;
    }
  }
  return std::nullopt;
}

// The step graph's edges within the program's threshold (every edge without
// one): what the spanning forest scans.
std::uint64_t edges_within(const distances::SparseDistanceMatrix& graph,
                           std::optional<double> threshold) {
  // An infinite threshold lets one comparison serve both cases. The bound is inclusive: with
  // threshold 2.0 and weights 1.0, 2.0 and 2.5 the count is 2.
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  std::uint64_t count = 0;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    count += edge.d <= t ? 1 : 0;
    return true;
  });
  return count;
}

// A step recorded as reused: the program in force moved in place, every
// touched atom required to hold its region and carry its classes over.
TraceResult<VerifiedProgramTraceStep> replay_reused(PersistenceProgram& program,
                                                    const ProgramTraceStep& step) {
  // Nothing on this path would verify a checkpoint, so one that is present is refused rather than
  // ignored.
  if (step.checkpoint) {
    return trace_failure("a reused step contains a redundant checkpoint");
  }
  // The atoms keep their vertices, edges and regions across a reused step, which makes sense only
  // while the topology stands. The check therefore comes before any atom is moved.
  if (auto topology = topology::check_program_topology(program, step.graph); !topology) {
    return step_failure(topology.error());
  }
  VerifiedProgramTraceStep replayed;
  ProgramWork& work = replayed.work;
  const std::vector<classes::PersistentClassSpace> old_spaces = program.explained.spaces;
  // Compares the program in force with the step graph, so it must run before program.graph is
  // replaced below.
  const std::vector<EdgeKey> changed = update::changed_edges(program, step.graph);
  for (ProgramAtomState& atom : program.atom_states) {
    core::cancel::poll();
    if (!touched(atom, changed)) {
      continue;
    }
    // Counts the guards of the whole region before judging it, as the update does, whatever the
    // verdict turns out to be.
    work.guards_checked += atom.region.guards.size();
    auto local = composition::local_matrix(atom.vertices, atom.edges, step.graph);
    if (!local) {
      return step_failure(local.error());
    }
    std::vector<ProgramEvent> violations;
    auto explanation =
        update::atom::reusable_explanation(atom, *local, program.params.modulus, violations);
    if (!explanation) {
      return step_failure(explanation.error());
    }
    // An empty explanation has two causes, told apart by the violations. If there are some, the
    // region refused the new weights and is evaluated again just to obtain its error. If there are
    // none, the region held but the classes did not carry over, which a reused step cannot
    // express.
    if (!*explanation) {
      if (!violations.empty()) {
        // The region's own refusal, in the certificate family's words.
        auto evaluation = atom.region.evaluate(*local);
        if (!evaluation) {
          return step_failure(evaluation.error().to_error());
        }
      }
      return trace_failure("program class-space state requires a checked checkpoint");
    }
    auto rebound = atom.atlas.rebind(atom.local_graph, *local, **explanation, program.limits);
    if (!rebound) {
      return step_failure(rebound.error());
    }
    // The new parts go in only after rebind has read the old local graph, the new one and the
    // explanation. A failure in a later atom leaves earlier ones already moved, which is harmless
    // here because the caller then drops the whole program.
    atom.atlas = std::move(*rebound);
    atom.local_graph = std::move(*local);
    atom.explained = std::move(**explanation);
    ++work.atoms_reused;
    ++work.atoms_touched;
  }
  // The old graph is kept aside because the correspondences below need the weights from before and
  // after the step. All touched atoms must have been moved by now, since the composed result is
  // built from the atom states and the new graph.
  distances::SparseDistanceMatrix old_graph = std::move(program.graph);
  program.graph = step.graph;
  auto explained = composition::compose_result(program.graph, program.params, program.atom_states);
  if (!explained) {
    return step_failure(explained.error());
  }
  auto forest = topology::h0_provenance(program.graph, program.params.threshold);
  if (!forest) {
    return step_failure(forest.error());
  }
  work.h0_edges_scanned = forest->scanned;
  work.edges_checked = program.listed_edges.size();
  replayed.continuations = continuation::class_continuation(old_spaces, explained->spaces);
  auto correspondences = classes::correspondence::class_correspondences(
      old_graph, old_spaces, program.graph, explained->spaces, program.params.modulus);
  if (!correspondences) {
    return step_failure(correspondences.error());
  }
  replayed.correspondences = std::move(*correspondences);
  replayed.bars = explained->bars;
  // The events are left empty, so compare refuses a reused step that records any.
  replayed.mode = ProgramUpdateKind::Reused;
  std::uint64_t guards = 0;
  for (const ProgramAtomState& atom : program.atom_states) {
    guards += atom.region.guards.size();
  }
  // The sum runs over all atoms, untouched ones included, so the summary describes the whole
  // program and not just this step's work.
  program.summary.guards = guards;
  program.explained = std::move(*explained);
  program.h0_edges = std::move(forest->edges);
  program.components = forest->components;
  return replayed;
}

// A step recorded as repaired or recompiled: its checkpoint verified against
// the step graph becomes the program in force; what the update did is
// recomputed from the program before it.
TraceResult<VerifiedProgramTraceStep> replay_checkpointed(
    PersistenceProgram& program, const ProgramTraceStep& step,
    const certificate::CertificateLimits& limits) {
  if (!step.checkpoint) {
    return trace_failure("a repaired or recompiled step has no checkpoint");
  }
  auto verified = step.checkpoint->verify(step.graph, limits);
  if (!verified) {
    return step_failure(verified.error());
  }
  // From here to the final move, program is the state before the step and next the state after it.
  // Everything the step did is worked out between the two, so program must not be overwritten
  // earlier.
  PersistenceProgram& next = *verified;
  VerifiedProgramTraceStep replayed;
  ProgramWork& work = replayed.work;
  std::vector<ProgramEvent> events = topology::program_topology_events(program, step.graph);
  // Any topology event means the old atoms cannot be carried over, so the step counts as
  // recompiled whatever mode it declared; compare then settles whether the two agree.
  if (!events.empty()) {
    replayed.mode = ProgramUpdateKind::Recompiled;
    replayed.events = std::move(events);
    // The larger of the two edge counts: a step graph with 10 edges against 12 listed ones gives
    // 12.
    work.edges_checked = std::max<std::uint64_t>(step.graph.edge_count(), program.listed_edges.size());
    work.h0_edges_scanned = edges_within(step.graph, program.params.threshold);
    // A recompiled program builds every atom anew: its atoms are the
    // checkpoint's, each rebuilt, with every edge and triangle column
    // reduced.
    work.atoms_touched = next.atom_states.size();
    work.atoms_rebuilt = next.atom_states.size();
    for (const ProgramAtomState& atom : next.atom_states) {
      work.reduction_columns_reduced +=
          atom.atlas.certificate.edge_columns.size() + atom.atlas.certificate.triangle_columns.size();
    }
  } else {
    const std::vector<EdgeKey> changed = update::changed_edges(program, step.graph);
    for (const ProgramAtomState& atom : program.atom_states) {
      core::cancel::poll();
      if (!touched(atom, changed)) {
        continue;
      }
      work.guards_checked += atom.region.guards.size();
      auto local = composition::local_matrix(atom.vertices, atom.edges, step.graph);
      if (!local) {
        return step_failure(local.error());
      }
      // Violations are appended straight to the step's events, so they come before the repair
      // event pushed below. The recorded list is compared in order, and the update appends in this
      // same sequence.
      auto explanation = update::atom::reusable_explanation(atom, *local, program.params.modulus,
                                                            replayed.events);
      if (!explanation) {
        return step_failure(explanation.error());
      }
      if (*explanation) {
        ++work.atoms_reused;
      } else {
        // The repair serves only the count of what it kept and redid.
        auto repaired = atom.atlas.repair(atom.local_graph, *local, program.limits);
        if (!repaired) {
          return step_failure(repaired.error());
        }
        // Mode 1 is counted as a repaired suffix and any other mode as a rebuilt atom; the event's
        // reason below follows the same choice.
        const bool suffix = repaired->mode == 1;
        ++(suffix ? work.atoms_repaired : work.atoms_rebuilt);
        work.reduction_columns_reused +=
            repaired->edge_reused_columns + repaired->triangle_reused_columns;
        work.reduction_columns_reduced +=
            repaired->edge_reduced_columns + repaired->triangle_reduced_columns;
        work.reduction_column_additions += repaired->column_additions;
        core::memory::make_room(replayed.events, 1, "replayed program events");
        replayed.events.push_back({atom.atom, first_changed(atom, changed), std::nullopt,
                                   suffix ? AtomChangeReason::ReductionSuffixRepaired
                                          : AtomChangeReason::AtomRebuilt});
      }
      ++work.atoms_touched;
    }
    work.edges_checked = program.listed_edges.size();
    work.h0_edges_scanned = edges_within(step.graph, program.params.threshold);
    // With no atom repaired or rebuilt the mode comes out as Reused. This function runs only for
    // steps that declare another mode, so compare then refuses the step: a checkpoint is not
    // accepted where every touched atom could have been reused.
    replayed.mode = work.atoms_repaired + work.atoms_rebuilt > 0 ? ProgramUpdateKind::Repaired
                                                                 : ProgramUpdateKind::Reused;
  }
  replayed.continuations =
      continuation::class_continuation(program.explained.spaces, next.explained.spaces);
  auto correspondences = classes::correspondence::class_correspondences(
      program.graph, program.explained.spaces, step.graph, next.explained.spaces,
      next.params.modulus);
  if (!correspondences) {
    return step_failure(correspondences.error());
  }
  replayed.correspondences = std::move(*correspondences);
  replayed.bars = next.explained.bars;
  // Comes last because the continuations, correspondences and bars above still read both programs.
  program = std::move(next);
  return replayed;
}

// The first difference between the recorded step and its replay.
TraceResult<void> compare(std::uint64_t i, const ProgramTraceStep& step,
                          const VerifiedProgramTraceStep& replayed) {
  auto differs = [i](std::string_view what) {
    return trace_failure("step {} {} in independent replay", i, what);
  };
  // The checks run from the broadest field to the most detailed, and a wrong mode would usually
  // upset the counters and events too, so it is reported first.
  if (step.mode != replayed.mode) {
    return differs("mode");
  }
  if (step.work != replayed.work) {
    return trace_failure("work counters differ: declared {}, replayed {}", debug_text(step.work),
                         debug_text(replayed.work));
  }
  if (step.events != replayed.events) {
    return differs("events");
  }
  if (step.continuations != replayed.continuations) {
    return differs("class continuation");
  }
  if (step.correspondences != replayed.correspondences) {
    return differs("class correspondence");
  }
  if (!core::model::diagram_bits_equal(step.bars, replayed.bars)) {
    return differs("diagram");
  }
  return {};
}

TraceResult<VerifiedProgramTrace> replayed(const ProgramTraceArtifact& trace,
                                           const certificate::CertificateLimits& limits) {
  auto initial = trace.initial.verify(trace.graph, limits);
  if (!initial) {
    return step_failure(initial.error());
  }
  VerifiedProgramTrace result;
  result.program = std::move(*initial);
  // A copy taken before the first step, since the steps go on to change result.program.
  result.initial = result.program.explained;
  result.steps.reserve(trace.steps.size());
  for (std::uint64_t i = 0; i < trace.steps.size(); ++i) {
    core::cancel::poll();
    const ProgramTraceStep& step = trace.steps[i];
    // The declared mode only selects the path. Each path sets the mode it arrives at itself, and
    // compare checks that against the declaration.
    auto replayed = step.mode == ProgramUpdateKind::Reused
                        ? replay_reused(result.program, step)
                        : replay_checkpointed(result.program, step, limits);
    if (!replayed) {
      return std::unexpected(std::move(replayed.error()));
    }
    // The program has already moved on when the comparison runs. That is sound because a mismatch
    // discards result as a whole, so no partly replayed trace is returned.
    if (auto same = compare(i, step, *replayed); !same) {
      return std::unexpected(std::move(same.error()));
    }
    result.steps.push_back(std::move(*replayed));
  }
  return result;
}

}  // namespace

TraceResult<VerifiedProgramTrace> ProgramTraceArtifact::verify(
    const certificate::CertificateLimits& limits) const {
  // The guard encloses the whole replay, so a stop raised by a poll or by step_failure at any
  // depth ends here as the call's result.
  return core::stop::guard([&] { return replayed(*this, limits); });
}

}  // namespace kyven::program::trace
