#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/model.hpp"
#include "distances/sparse.hpp"

// The edge collapse's model (collapse/collapse.hpp lists the module's
// headers): the result of one collapse, with the reduced graph, the removal
// record that proves it keeps the diagram, and counters for progress reports.
namespace kyven::collapse::model {

using core::model::CollapseObjective;

// Where in its schedule a removal happened: the pass of the serial and
// ordered schedules, the round of the rounds schedule, or the removal's
// running number in the adaptive schedule (all 1-based).
enum class PositionKind : std::uint8_t { Pass = 0, Round = 1, Sequence = 2 };

struct SchedulePosition {
  PositionKind kind = PositionKind::Pass;
  std::uint64_t number = 0;

  friend bool operator==(const SchedulePosition&, const SchedulePosition&) = default;
};

// From its start level up to the next segment's start (the last one up to the
// terminal level), the apex is adjacent to both endpoints of the removed edge
// and to every other vertex adjacent to both.
struct WitnessSegment {
  double start = 0.0;
  std::uint64_t apex = 0;

  friend bool operator==(const WitnessSegment&, const WitnessSegment&) = default;
};

// One removed edge u < v with its proof: start levels strictly increase and
// the first equals the edge's value; never empty.
struct RemovalStep {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double value = 0.0;
  SchedulePosition position;
  std::vector<WitnessSegment> witness;

  friend bool operator==(const RemovalStep&, const RemovalStep&) = default;
};

// The serial and ordered schedules remove the same edges in the same order;
// the rounds and adaptive schedules each record their own.
inline constexpr std::uint32_t serial_version = 1;
inline constexpr std::uint32_t rounds_version = 2;
inline constexpr std::uint32_t adaptive_version = 3;

// Only an adaptive run stopped by its work limit is partial.
enum class Completeness : std::uint8_t { CompleteFixedPoint = 0, BudgetLimited = 1 };

struct CollapseCertificate {
  std::optional<double> requested_threshold;
  double terminal_level = 0.0;
  std::uint64_t vertex_count = 0;
  std::uint64_t input_edge_count = 0;
  std::uint64_t output_edge_count = 0;
  std::uint32_t algorithm_version = serial_version;
  // Adaptive only.
  std::optional<CollapseObjective> objective;
  Completeness completeness = Completeness::CompleteFixedPoint;
  // Adaptive only, as requested.
  std::optional<std::uint64_t> work_limit;
  // Adaptive work units spent; 0 for the other schedules.
  std::uint64_t work = 0;
  std::vector<RemovalStep> steps;

  friend bool operator==(const CollapseCertificate&, const CollapseCertificate&) = default;
};

// Counters for progress reports; part of no artifact. Passes count the final
// pass that removes nothing (for the rounds schedule: rounds); edge tests
// count every call of the domination test, repeated and parallel ones too.
struct CollapseStatistics {
  std::uint64_t input_edges = 0;
  std::uint64_t kept_edges = 0;
  std::uint64_t removed_edges = 0;
  std::uint64_t passes = 0;
  std::uint64_t edge_tests = 0;
  std::uint64_t witness_segments = 0;
  std::uint64_t largest_common_neighbourhood = 0;
  // Adaptive only.
  std::uint64_t score_evaluations = 0;

  friend bool operator==(const CollapseStatistics&, const CollapseStatistics&) = default;
};

// The reduced graph holds exactly the live edges, on the input's vertices;
// its edges and the steps' edges split the prepared edges.
struct CollapsedRips {
  CollapseCertificate certificate;
  distances::SparseDistanceMatrix reduced;
  CollapseStatistics statistics;
};

}  // namespace kyven::collapse::model
