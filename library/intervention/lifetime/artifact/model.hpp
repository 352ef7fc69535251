#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "certificate/limits.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "intervention/lifetime/model.hpp"
#include "program/trace/model.hpp"

// The lifetime intervention artifact "KYVENINT" version 1: the edits, the
// target space and scale, the bounds and the status, and the whole one-step
// program trace that replays the edit. There is no digest: the verifier
// re-derives every claim from the nested trace alone.
//   artifact/wire.cpp    encode, decode and the shape check
//   artifact/verify.cpp  verify and its four checks
// Failures are InterventionError, shown behind "intervention artifact: ".
namespace kyven::intervention::lifetime {

struct InterventionTag {
  static constexpr std::string_view prefix = "intervention artifact: ";
};

using InterventionError = core::model::FamilyError<InterventionTag>;

template <class T>
using InterventionResult = std::expected<T, InterventionError>;

template <class... Args>
std::unexpected<InterventionError> intervention_failure(fmt::format_string<Args...> format,
                                                        Args&&... args) {
  return core::model::family_failure<InterventionTag>(format, std::forward<Args>(args)...);
}

// A library error or a nested family's error keeps its display text.
template <class Failure>
std::unexpected<InterventionError> intervention_failure(const Failure& error)
  requires requires { error.display(); }
{
  return std::unexpected(InterventionError{error.display()});
}

// The decoder's limits. A command sets max_bytes, max_trace_bytes and the
// nested trace's byte limits to its byte limit.
struct InterventionLimits {
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_edits = 100000000;
  std::uint64_t max_trace_bytes = bytes::default_max_bytes;
  program::trace::TraceLimits trace = program::trace::standard_trace_limits;

  friend bool operator==(const InterventionLimits&, const InterventionLimits&) = default;
};

inline constexpr InterventionLimits standard_intervention_limits{};

constexpr InterventionLimits intervention_limits_for(std::uint64_t max_bytes) {
  InterventionLimits limits;
  limits.max_bytes = max_bytes;
  limits.max_trace_bytes = max_bytes;
  limits.trace = program::trace::trace_limits_for(max_bytes);
  return limits;
}

// What verify certifies.
struct VerifiedIntervention {
  std::vector<EdgeWeightEdit> edits;
  // The traced graph's diagram after the update, from the replay.
  classes::ExplainedDiagram diagram;
  IntervalGroupId space;
  double target = 0.0;
  double lower_bound = 0.0;
  double upper_bound = 0.0;
  InterventionStatus status = InterventionStatus::BudgetLimited;
};

struct InterventionArtifact {
  using Limits = InterventionLimits;
  // "KYVENINT" version 1, with the scalar codec byte.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENINT"), 1};
  // Magic, version, codec and the space: where target starts.
  static constexpr std::uint64_t head_bytes = 43;
  static constexpr std::uint64_t edit_bytes = 32;

  // Initial graph the program's, exactly one update: the edited graph.
  program::trace::ProgramTraceArtifact trace;
  // Strictly increasing in (u, v), each a strict decrease.
  std::vector<EdgeWeightEdit> edits;
  IntervalGroupId space;
  double target = 0.0;
  double lower_bound = 0.0;
  double upper_bound = 0.0;
  InterventionStatus status = InterventionStatus::BudgetLimited;

  // Shape-checked, then the trace encoded and everything written.
  InterventionResult<std::vector<std::uint8_t>> encode(bytes::NoLimits = {}) const;

  // Read under the limits (the nested trace under limits.trace and the
  // certificate limits) and shape-checked; not verified.
  static InterventionResult<InterventionArtifact> decode(
      std::span<const std::uint8_t> bytes, const InterventionLimits& limits,
      const certificate::CertificateLimits& certificate_limits);
  static InterventionResult<InterventionArtifact> decode(std::span<const std::uint8_t> bytes,
                                                         const InterventionLimits& limits) {
    return decode(bytes, limits, limits.trace.program.atlas.certificate);
  }

  // The canonical shape of the target, the bounds and the edits.
  static InterventionResult<void> check_shape(const InterventionArtifact& artifact);

  // Every claim re-derived from the nested trace's independent replay.
  static InterventionResult<VerifiedIntervention> verify(
      const InterventionArtifact& artifact, const certificate::CertificateLimits& limits);
};

static_assert(bytes::Decodes<InterventionArtifact>);

// The four checks of verify, each the first failing claim's error.
InterventionResult<void> check_target_interval(double birth, double death, double target);
InterventionResult<void> check_target_death(const program::trace::VerifiedProgramTrace& verified,
                                            const IntervalGroupId& space, double target);
InterventionResult<void> check_upper_bound(std::span<const EdgeWeightEdit> edits,
                                           double upper_bound);
InterventionResult<void> check_intervention_status(
    const InterventionArtifact& artifact,
    std::span<const program::trace::VerifiedProgramTraceStep> steps,
    const distances::SparseDistanceMatrix& initial_graph,
    const classes::PersistentClassSpace& initial_space);

// The largest old - new weight over the edits, from 0.0, NaN differences
// ignored: the cost of a plan.
double largest_decrease(std::span<const EdgeWeightEdit> edits);

// Same length, same pairs and the same bit patterns of both weights.
bool same_edit_bits(std::span<const EdgeWeightEdit> a, std::span<const EdgeWeightEdit> b);

}  // namespace kyven::intervention::lifetime
