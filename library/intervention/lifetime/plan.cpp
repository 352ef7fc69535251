/*
 * Plans edge-weight decreases for one finite class space and certifies the result. Control runs
 * one way: refuse unusable input, collect the heavy edges of the destroyer triangles, build the
 * edited graph, trace and verify the update, check that the continued classes die in time, then
 * assemble and verify the artifact. A step that fails ends in an error, while a zero budget or a
 * continuation that lives too long gives a BudgetLimited outcome without an artifact.
 */
#include "intervention/lifetime/plan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "bytes/model.hpp"
#include "core/cancel.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::intervention::lifetime {

namespace {

using program::trace::ProgramTraceArtifact;
using program::trace::VerifiedProgramTrace;

// Scans linearly and returns the first match, or null when no space has the id. The pointer leads
// into the given vector, so it holds only while that vector stays alive and unchanged.
const classes::PersistentClassSpace* find_space(
    const std::vector<classes::PersistentClassSpace>& spaces, const IntervalGroupId& id) {
  for (const classes::PersistentClassSpace& space : spaces) {
    if (space.id == id) {
      return &space;
    }
  }
  return nullptr;
}

// No certified intervention: the plan is dropped with everything it made.
InterventionOutcome budget_limited(const IntervalGroupId& space, double target) {
  InterventionOutcome outcome;
  outcome.space = space;
  outcome.target = target;
  outcome.lower_bound = 0.0;
  outcome.status = InterventionStatus::BudgetLimited;
  return outcome;
}

Result<InterventionOutcome> planned(pipeline::Run& run, const program::PersistenceProgram& program,
                                    const IntervalGroupId& id, std::uint64_t budget,
                                    double before) {
  // NaN needs its own test, because it compares false with everything and would pass the check for
  // a negative value.
  if (std::isnan(before) || std::isinf(before) || before < 0.0) {
    return core::model::fail(core::model::Error::invalid_input(
        fmt::format("intervention target scale must be non-negative and finite, got {}",
                    core::float_text::display(before))));
  }
  const classes::PersistentClassSpace* space = find_space(program.explained.spaces, id);
  if (space == nullptr) {
    return core::model::fail(core::model::Error::invalid_input(
        fmt::format("unknown class space {}", bytes::to_hex(id))));
  }
  // An infinite death would satisfy the interval test below, so it has to be refused before it.
  if (std::isinf(space->bar.death) && space->bar.death > 0.0) {
    return core::model::fail(core::model::Error::invalid_input(
        "the finite-death intervention does not support an essential class space"));
  }
  // Both ends are excluded: for birth 1 and death 3, a target of 2 is accepted while 1 and 3 are
  // refused. The negated form also refuses a NaN at either end.
  if (!(space->bar.birth < before && before < space->bar.death)) {
    return core::model::fail(core::model::Error::invalid_input(
        fmt::format("target scale must lie strictly inside ({}, {})",
                    core::float_text::display(space->bar.birth),
                    core::float_text::display(space->bar.death))));
  }
  // The input checks come first, so a bad scale or an unknown space is an error even without a
  // budget.
  if (budget == 0) {
    return budget_limited(id, before);
  }
  auto edits = destroyer_edits(program.graph, space->critical_pairs, before);
  if (!edits) {
    return core::model::fail(std::move(edits.error()));
  }
  // An empty plan would leave the graph as it was and give no decrease to take an upper bound
  // from.
  if (edits->empty()) {
    return core::model::fail(
        core::model::Error::invalid_input("declared destroyer triangles need no edge edit"));
  }
  auto edited = apply_edits(program.graph, *edits);
  if (!edited) {
    return core::model::fail(std::move(edited.error()));
  }
  // Only one updated graph is handed to the trace, which is why the functions below look at no
  // step but the first.
  const distances::SparseDistanceMatrix updates[] = {std::move(*edited)};
  auto trace = ProgramTraceArtifact::build(run, program.graph, updates, program.limits);
  if (!trace) {
    return core::model::fail(core::cancel::unless_interrupted(trace.error().to_error()));
  }
  auto verified = trace->verify(program.limits);
  if (!verified) {
    return core::model::fail(core::cancel::unless_interrupted(verified.error().to_error()));
  }
  // Success is read from the verified update and not assumed from the edits. Missing the target is
  // a normal outcome here, not an error.
  if (!continued_space_dies_by(*verified, id, before)) {
    return budget_limited(id, before);
  }
  return finish_intervention(program, *space, std::move(*edits), std::move(*trace), *verified,
                             before);
}

}  // namespace

// BudgetLimited leaves the switch for the final return, so a value outside the enumerators also
// gets that text. Without a default label, compilers can still warn when a new enumerator has no
// case.
std::string_view status_name(InterventionStatus status) {
  switch (status) {
    case InterventionStatus::Optimal:
      return "Optimal";
    case InterventionStatus::BoundedGap:
      return "BoundedGap";
    case InterventionStatus::BudgetLimited:
      break;
  }
  return "BudgetLimited";
}

Result<std::vector<EdgeWeightEdit>> destroyer_edits(
    const distances::SparseDistanceMatrix& graph,
    std::span<const core::model::CriticalPair> critical_pairs, double target) {
  return core::stop::guard([&]() -> Result<std::vector<EdgeWeightEdit>> {
    // The set drops edges shared by several triangles and keeps the pairs in ascending order, as
    // the artifact's shape check demands. Triangles (0, 1, 2) and (1, 2, 3) both name (1, 2),
    // which yields at most one edit.
    std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const core::model::CriticalPair& pair : critical_pairs) {
      core::cancel::poll();
      // A pair without a recorded triangle fails the whole plan; skipping it would leave a class
      // whose death nothing moves.
      if (!pair.death_vertices) {
        return core::model::fail(
            core::model::Error::invalid_input("finite class space has no destroyer triangle"));
      }
      const std::vector<std::uint64_t>& triangle = *pair.death_vertices;
      if (triangle.size() != 3) {
        return core::model::fail(core::model::Error::invalid_input("destroyer is not a triangle"));
      }
      const std::pair<std::size_t, std::size_t> sides[] = {{0, 1}, {0, 2}, {1, 2}};
      for (auto [x, y] : sides) {
        // Ordering the two ends gives every edit u < v and lets the same edge from two triangles
        // meet in the set, whichever way each triangle lists it.
        const std::uint64_t a = std::min(triangle[x], triangle[y]);
        const std::uint64_t b = std::max(triangle[x], triangle[y]);
        // A vertex beyond the graph is no edge of it: its weight is +infinity.
        const double weight = a == b ? 0.0 : a < graph.n ? graph.get(a, b) : HUGE_VAL;
        // The comparison is strict, so an edge already at the target is left alone and each edit
        // is a real decrease. With target 2 and side weights 1, 2 and 3, only the side of weight 3
        // is taken.
        if (a != b && weight > target) {
          pairs.emplace(a, b);
        }
      }
    }
    std::vector<EdgeWeightEdit> edits;
    core::memory::require(pairs.size(), sizeof(EdgeWeightEdit), "intervention edits");
    edits.reserve(pairs.size());
    for (auto [u, v] : pairs) {
      // An absent edge is listed here with an infinite old weight and raises no error; apply_edits
      // is the step that refuses it.
      edits.push_back({u, v, u < graph.n ? graph.get(u, v) : HUGE_VAL, target});
    }
    return edits;
  });
}

Result<distances::SparseDistanceMatrix> apply_edits(const distances::SparseDistanceMatrix& graph,
                                                    std::span<const EdgeWeightEdit> edits) {
  return core::stop::guard([&]() -> Result<distances::SparseDistanceMatrix> {
    std::map<std::pair<std::uint64_t, std::uint64_t>, double> weights;
    std::vector<EdgeWeightEdit> sorted(edits.begin(), edits.end());
    // Stability keeps edits of one pair in their given order, so the assignments below leave the
    // last one standing: (0, 1) to 2.0 and then (0, 1) to 1.5 ends at 1.5.
    std::ranges::stable_sort(sorted, [](const EdgeWeightEdit& a, const EdgeWeightEdit& b) {
      return std::pair(a.u, a.v) < std::pair(b.u, b.v);
    });
    for (const EdgeWeightEdit& edit : sorted) {
      weights[{edit.u, edit.v}] = edit.new_weight;
    }
    for (const auto& [pair, weight] : weights) {
      core::cancel::poll();
      const auto [u, v] = pair;
      // The range tests come first so that get is asked only about vertices of the graph. This has
      // to be an explicit check, because the copy below walks existing edges only and would pass
      // over an edit of an absent one without a word.
      if (u >= graph.n || v >= graph.n || std::isinf(graph.get(u, v))) {
        return core::model::fail(
            core::model::Error::invalid_input("intervention edit names an absent edge"));
      }
    }
    std::vector<distances::Triplet> triplets;
    core::memory::require(graph.edge_count(), sizeof(distances::Triplet), "edited graph edges");
    triplets.reserve(graph.edge_count());
    graph.for_each_triplet([&](const distances::Triplet& edge) {
      // The lookup uses (i, j) as the graph lists it, so an edit takes effect only if it names its
      // pair in that same order.
      const auto found = weights.find({edge.i, edge.j});
      triplets.push_back({edge.i, edge.j, found == weights.end() ? edge.d : found->second});
      return true;
    });
    return distances::SparseDistanceMatrix::from_triplets(graph.n, triplets);
  });
}

// Joins two maps: old class to new class from the first step, and new class to the final space
// that holds it. Each class of the original space must get through both lookups and end in a space
// whose death is at most the target. A class carried into a space with death 2 passes for target 2
// and fails for 1.9.
bool continued_space_dies_by(const VerifiedProgramTrace& verified, const IntervalGroupId& id,
                             double target) {
  const classes::PersistentClassSpace* space = find_space(verified.initial.spaces, id);
  if (space == nullptr || verified.steps.empty()) {
    return false;
  }
  const std::vector<classes::PersistentClassSpace>& final_spaces =
      verified.program.explained.spaces;
  std::map<classes::BasisClassId, const classes::PersistentClassSpace*> holder;
  for (const classes::PersistentClassSpace& final_space : final_spaces) {
    for (const classes::PersistentClass& basis : final_space.classes) {
      // The stored pointers lead into verified, which outlives this map. If an id turned up twice,
      // emplace would keep the first holder.
      holder.emplace(basis.id, &final_space);
    }
  }
  std::map<classes::BasisClassId, classes::BasisClassId> transported;
  for (const program::ClassContinuation& continuation : verified.steps.front().continuations) {
    if (std::ranges::find(continuation.old_groups, id) == continuation.old_groups.end()) {
      continue;
    }
    // A continuation can cover several old groups, so classes of other spaces may be recorded too.
    // They do no harm, as only this space's own classes are looked up.
    for (const program::BasisTransport& transport : continuation.transports) {
      transported.emplace(transport.old_class, transport.new_class);
    }
  }
  // With either map empty no class can get through both lookups, so the answer is true only for a
  // space that has no classes.
  if (transported.empty() || holder.empty()) {
    return space->classes.empty();
  }
  for (const classes::PersistentClass& basis : space->classes) {
    const auto to = transported.find(basis.id);
    if (to == transported.end()) {
      return false;
    }
    const auto held = holder.find(to->second);
    if (held == holder.end()) {
      return false;
    }
    // A NaN death is not at most the target either.
    if (!(held->second->bar.death <= target)) {
      return false;
    }
  }
  return true;
}

Result<InterventionOutcome> finish_intervention(const program::PersistenceProgram& program,
                                                const classes::PersistentClassSpace& space,
                                                std::vector<EdgeWeightEdit> edits,
                                                ProgramTraceArtifact trace,
                                                const VerifiedProgramTrace& verified,
                                                double before) {
  const double upper = largest_decrease(edits);
  const bool reused = !verified.steps.empty() &&
                      verified.steps.front().mode == program::ProgramUpdateKind::Reused;
  double lower = 0.0;
  InterventionStatus status = InterventionStatus::BoundedGap;
  if (reused) {
    // With death 3 and target 2 the lower bound is 1. If the largest decrease is also 1 the plan
    // is Optimal; if another edge came down from 3.5, the upper bound is 1.5 and the status stays
    // BoundedGap. Without reuse the lower bound stays 0.
    lower = space.bar.death - before;
    // The bits are compared, so there is no tolerance: bounds that differ in the last place do not
    // count as optimal.
    if (std::bit_cast<std::uint64_t>(lower) == std::bit_cast<std::uint64_t>(upper)) {
      status = InterventionStatus::Optimal;
    }
  }
  InterventionArtifact artifact;
  artifact.trace = std::move(trace);
  // This is a copy, because the outcome takes the original list further down.
  artifact.edits = edits;
  artifact.space = space.id;
  artifact.target = before;
  artifact.lower_bound = lower;
  artifact.upper_bound = upper;
  artifact.status = status;
  // The finished artifact is verified before the outcome takes it over, so a refusal returns an
  // error and no half-filled outcome.
  auto checked = InterventionArtifact::verify(artifact, program.limits);
  if (!checked) {
    return core::model::fail(core::cancel::unless_interrupted(checked.error().to_error()));
  }
  InterventionOutcome outcome;
  outcome.upper_bound = upper;
  outcome.artifact = std::move(artifact);
  outcome.edits = std::move(edits);
  outcome.diagram = verified.program.explained;
  outcome.space = space.id;
  outcome.target = before;
  outcome.lower_bound = lower;
  outcome.status = status;
  return outcome;
}

Result<InterventionOutcome> kill_h1_before(pipeline::Run& run,
                                           const program::PersistenceProgram& program,
                                           const IntervalGroupId& space, std::uint64_t budget,
                                           double before) {
  return core::stop::guard([&] { return planned(run, program, space, budget, before); });
}

Result<InterventionOutcome> kill_h1_before(const program::PersistenceProgram& program,
                                           const IntervalGroupId& space, std::uint64_t budget,
                                           double before) {
  // Building the run from the program's own parameters meets the condition the other overload puts
  // on its caller. The run lasts just for this call.
  pipeline::Run run(program.params);
  return kill_h1_before(run, program, space, budget, before);
}

}  // namespace kyven::intervention::lifetime
