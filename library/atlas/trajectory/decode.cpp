#include "atlas/trajectory/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "atlas/trajectory/primitives.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"

namespace kyven::atlas::trajectory {

namespace {

using bytes::ByteReader;
using primitives::read_failure;

constexpr std::uint64_t trajectory_edge_bytes = 24;
// An event is at least its kind and six absent tags.
constexpr std::uint64_t min_event_bytes = 7;
// A step is at least an empty graph, its mode and its two counts.
constexpr std::uint64_t min_step_bytes = 16 + 1 + 8 + 8;
// Edges between two polls of the call's cancellation.
constexpr std::uint64_t trajectory_poll_edges = 1 << 16;

// The pairs n vertices have, saturating at the largest 64-bit value.
std::uint64_t vertex_pairs(std::uint64_t n) {
  if (n < 2) {
    return 0;
  }
  const auto half = n % 2 == 0 ? core::checked::mul(n / 2, n - 1) : core::checked::mul(n, (n - 1) / 2);
  return half.value_or(std::numeric_limits<std::uint64_t>::max());
}

TrajectoryResult<TopologyEvent> decode_event(ByteReader& reader) {
  auto kind = reader.u8();
  if (!kind) {
    return read_failure(std::move(kind));
  }
  if (*kind > static_cast<std::uint8_t>(TopologyEventKind::OrderSwap)) {
    return trajectory_failure("unknown topology-event tag {}", *kind);
  }
  TopologyEvent event;
  event.kind = static_cast<TopologyEventKind>(*kind);
  for (auto* edge : {&event.edge, &event.other_edge}) {
    auto read = primitives::optional_edge(reader);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    *edge = *read;
  }
  for (auto* scalar : {&event.before, &event.after, &event.other_before, &event.other_after}) {
    auto read = primitives::optional_scalar(reader);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    *scalar = *read;
  }
  return event;
}

TrajectoryResult<std::vector<TopologyEvent>> decode_events(ByteReader& reader,
                                                           std::uint64_t max_events,
                                                           std::uint64_t& event_total) {
  auto count = reader.u64();
  if (!count) {
    return read_failure(std::move(count));
  }
  auto grown = core::checked::add(event_total, *count);
  if (!grown) {
    return trajectory_failure("event count overflows usize");
  }
  event_total = *grown;
  if (event_total > max_events) {
    return trajectory_failure("{} events exceed the decoder limit {}", event_total, max_events);
  }
  auto width = core::checked::mul(*count, min_event_bytes);
  if (!width) {
    return trajectory_failure("event bytes overflow usize");
  }
  if (*width > reader.remaining()) {
    return trajectory_failure("events exceed the remaining bytes");
  }
  std::vector<TopologyEvent> events;
  if (auto gate = core::memory::check_allocation(*count, sizeof(TopologyEvent),
                                                 "trajectory events");
      !gate) {
    return trajectory_failure(gate.error());
  }
  events.reserve(*count);
  for (std::uint64_t k = 0; k < *count; ++k) {
    if (k % trajectory_poll_edges == 0) {
      core::cancel::poll();
    }
    auto event = decode_event(reader);
    if (!event) {
      return std::unexpected(std::move(event.error()));
    }
    events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace

namespace decode {

TrajectoryResult<distances::SparseDistanceMatrix> decode_graph(ByteReader& reader,
                                                               std::uint64_t max_vertices,
                                                               std::uint64_t max_edges,
                                                               std::uint64_t& edge_total) {
  auto n = reader.count("graph vertex count", max_vertices);
  if (!n) {
    return read_failure(std::move(n));
  }
  auto m = reader.count("graph edge count", vertex_pairs(*n));
  if (!m) {
    return read_failure(std::move(m));
  }
  auto grown = core::checked::add(edge_total, *m);
  if (!grown) {
    return trajectory_failure("total edge count overflows usize");
  }
  edge_total = *grown;
  if (edge_total > max_edges) {
    return trajectory_failure("{} edges exceed the decoder limit {}", edge_total, max_edges);
  }
  auto width = core::checked::mul(*m, trajectory_edge_bytes);
  if (!width) {
    return trajectory_failure("graph edge bytes overflow usize");
  }
  if (*width > reader.remaining()) {
    return trajectory_failure("graph edges exceed the remaining bytes");
  }
  if (auto gate = core::memory::check_allocation(*m, sizeof(distances::Triplet),
                                                 "trajectory graph edges");
      !gate) {
    return trajectory_failure(gate.error());
  }
  std::vector<distances::Triplet> edges;
  edges.reserve(*m);
  for (std::uint64_t k = 0; k < *m; ++k) {
    if (k % trajectory_poll_edges == 0) {
      core::cancel::poll();
    }
    // Counted above: the three fields are there.
    const std::uint64_t u = *reader.u64();
    const std::uint64_t v = *reader.u64();
    const double weight = *reader.f64();
    const bool ordered = u < v && v < *n &&
                         (edges.empty() || std::tie(edges.back().i, edges.back().j) <
                                               std::tie(u, v));
    if (!ordered) {
      return trajectory_failure("graph edges are not in strict canonical order");
    }
    if (std::signbit(weight) || !std::isfinite(weight)) {
      return trajectory_failure("graph edge weight is not canonical and non-negative");
    }
    edges.push_back({u, v, weight});
  }
  auto graph = distances::SparseDistanceMatrix::from_triplets(*n, edges);
  if (!graph) {
    return trajectory_failure(graph.error());
  }
  return std::move(*graph);
}

TrajectoryResult<wire::AtlasArtifact> decode_nested_atlas(
    ByteReader& reader, std::uint64_t byte_count, std::uint64_t max_atlas_bytes,
    const wire::AtlasLimits& atlas_limits,
    const certificate::CertificateLimits& certificate_limits) {
  auto bytes = reader.take(byte_count);
  if (!bytes) {
    return read_failure(std::move(bytes));
  }
  wire::AtlasLimits lowered = atlas_limits;
  lowered.max_bytes = std::min({byte_count, max_atlas_bytes, lowered.max_bytes});
  certificate::CertificateLimits lowered_certificate = certificate_limits;
  lowered_certificate.max_bytes = std::min(byte_count, lowered_certificate.max_bytes);
  auto atlas = wire::AtlasArtifact::decode(*bytes, lowered, lowered_certificate);
  if (!atlas) {
    return trajectory_failure(atlas.error());
  }
  return std::move(*atlas);
}

}  // namespace decode

TrajectoryResult<TrajectoryArtifact> TrajectoryArtifact::decode(
    std::span<const std::uint8_t> bytes, const TrajectoryLimits& limits,
    const wire::AtlasLimits& atlas_limits,
    const certificate::CertificateLimits& certificate_limits) {
  ByteReader reader(bytes, primitives::wording);
  if (auto size = reader.check_size(limits.max_bytes); !size) {
    return read_failure(std::move(size));
  }
  if (auto opened = reader.envelope(primitives::envelope); !opened) {
    return read_failure(std::move(opened));
  }
  auto step_count = reader.count("step count", limits.max_steps);
  if (!step_count) {
    return read_failure(std::move(step_count));
  }
  auto initial_bytes = reader.count("initial atlas byte count", limits.max_atlas_bytes);
  if (!initial_bytes) {
    return read_failure(std::move(initial_bytes));
  }
  std::uint64_t edge_total = 0;
  std::uint64_t event_total = 0;
  TrajectoryArtifact trajectory;
  auto graph = decode::decode_graph(reader, limits.max_vertices, limits.max_edges, edge_total);
  if (!graph) {
    return std::unexpected(std::move(graph.error()));
  }
  trajectory.initial_graph = std::move(*graph);
  auto initial = decode::decode_nested_atlas(reader, *initial_bytes, limits.max_atlas_bytes,
                                             atlas_limits, certificate_limits);
  if (!initial) {
    return std::unexpected(std::move(initial.error()));
  }
  trajectory.initial_atlas = std::move(*initial);
  // Only the steps the remaining bytes can hold; more as they arrive.
  trajectory.steps.reserve(std::min(*step_count, reader.remaining() / min_step_bytes));
  for (std::uint64_t k = 0; k < *step_count; ++k) {
    core::cancel::poll();
    TrajectoryStep step;
    auto step_graph =
        decode::decode_graph(reader, limits.max_vertices, limits.max_edges, edge_total);
    if (!step_graph) {
      return std::unexpected(std::move(step_graph.error()));
    }
    step.graph = std::move(*step_graph);
    auto mode = reader.u8();
    if (!mode) {
      return read_failure(std::move(mode));
    }
    if (*mode > 1) {
      return trajectory_failure("unknown update-mode tag {}", *mode);
    }
    step.mode = static_cast<UpdateMode>(*mode);
    auto events = decode_events(reader, limits.max_events, event_total);
    if (!events) {
      return std::unexpected(std::move(events.error()));
    }
    step.events = std::move(*events);
    auto checkpoint_bytes = reader.count("checkpoint byte count", limits.max_atlas_bytes);
    if (!checkpoint_bytes) {
      return read_failure(std::move(checkpoint_bytes));
    }
    if (*checkpoint_bytes > 0) {
      auto checkpoint = decode::decode_nested_atlas(reader, *checkpoint_bytes,
                                                    limits.max_atlas_bytes, atlas_limits,
                                                    certificate_limits);
      if (!checkpoint) {
        return std::unexpected(std::move(checkpoint.error()));
      }
      step.checkpoint = std::move(*checkpoint);
    }
    trajectory.steps.push_back(std::move(step));
  }
  if (auto end = reader.finish(); !end) {
    return read_failure(std::move(end));
  }
  if (auto shape = check_shape(trajectory.steps); !shape) {
    return std::unexpected(std::move(shape.error()));
  }
  return trajectory;
}

TrajectoryResult<void> TrajectoryArtifact::check_shape(std::span<const TrajectoryStep> steps) {
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    const bool recomputed = steps[k].mode == UpdateMode::Recomputed;
    if (steps[k].checkpoint.has_value() != recomputed) {
      return trajectory_failure("step {} checkpoint does not match its mode", k);
    }
    if (steps[k].events.empty() == recomputed) {
      return trajectory_failure("step {} event count does not match its mode", k);
    }
  }
  return {};
}

}  // namespace kyven::atlas::trajectory
