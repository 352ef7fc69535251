#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atlas/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "bytes/contract.hpp"
#include "certificate/limits.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// Persistence trajectories: how one weighted graph moved step by step and how
// its atlas followed, recorded as "KYVENTRC" version 1 by another program and
// here read (atlas/trajectory/decode.cpp) and replayed
// (atlas/trajectory/verification.cpp). Nothing here writes one. Failures are
// TrajectoryError, shown behind "trajectory artifact: ".
namespace kyven::atlas::trajectory {

struct TrajectoryTag {
  static constexpr std::string_view prefix = "trajectory artifact: ";
};

using TrajectoryError = core::model::FamilyError<TrajectoryTag>;

template <class T>
using TrajectoryResult = std::expected<T, TrajectoryError>;

template <class... Args>
std::unexpected<TrajectoryError> trajectory_failure(fmt::format_string<Args...> format,
                                                    Args&&... args) {
  return core::model::family_failure<TrajectoryTag>(format, std::forward<Args>(args)...);
}

// A library error or a nested family's error keeps its display text.
template <class Failure>
std::unexpected<TrajectoryError> trajectory_failure(const Failure& error)
  requires requires { error.display(); }
{
  return std::unexpected(TrajectoryError{error.display()});
}

// The decoder's limits; the command fills max_bytes, max_atlas_bytes and the
// nested atlases' limits with its byte limit. The running totals bound the
// whole input.
struct TrajectoryLimits {
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_steps = 10000000;
  // Of each graph.
  std::uint64_t max_vertices = 1000000;
  // Over all graphs together.
  std::uint64_t max_edges = 200000000;
  // Over all steps together.
  std::uint64_t max_events = 100000000;
  // Of each nested atlas.
  std::uint64_t max_atlas_bytes = bytes::default_max_bytes;
  // Each nested atlas's, its byte limits lowered to the atlas's byte count.
  wire::AtlasLimits atlas = wire::standard_atlas_limits;
};

inline constexpr TrajectoryLimits standard_trajectory_limits{};

// How a step left the atlas: still describing the new graph, or ended by
// events and replaced by a checkpoint.
enum class UpdateMode : std::uint8_t { Reused = 0, Recomputed = 1 };

struct TrajectoryStep {
  distances::SparseDistanceMatrix graph;
  UpdateMode mode = UpdateMode::Reused;
  std::vector<TopologyEvent> events;
  // The atlas artifact of the step's graph, when the step recomputed it.
  std::optional<wire::AtlasArtifact> checkpoint;
};

struct VerifiedTrajectoryStep {
  std::vector<TopologyEvent> events;
  // By the atlas in force after the step.
  AtlasEvaluation evaluation;
  bool recomputed = false;
};

struct VerifiedTrajectory {
  AtlasEvaluation initial;
  std::vector<VerifiedTrajectoryStep> steps;
};

struct TrajectoryArtifact {
  using Limits = TrajectoryLimits;
  // "KYVENTRC" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENTRC"), 1};

  wire::AtlasArtifact initial_atlas;
  distances::SparseDistanceMatrix initial_graph;
  std::vector<TrajectoryStep> steps;

  // Reads "KYVENTRC" under the limits, its nested atlases under their atlas
  // and certificate limits lowered to their byte counts; ends with
  // check_shape.
  static TrajectoryResult<TrajectoryArtifact> decode(std::span<const std::uint8_t> bytes,
                                                     const TrajectoryLimits& limits);

  // A recomputed step has events and a checkpoint, a reused one neither.
  static TrajectoryResult<void> check_shape(std::span<const TrajectoryStep> steps);

  // Replays the trajectory: every atlas verified against its graph, each
  // step's events recomputed from the atlas in force and compared with the
  // recorded ones, every state evaluated.
  TrajectoryResult<VerifiedTrajectory> verify(
      const certificate::CertificateLimits& certificate_limits) const;
};

// Written only by its tests.
static_assert(bytes::Decodes<TrajectoryArtifact>);

}  // namespace kyven::atlas::trajectory
