/*
 * Reads a trajectory from bytes: an envelope, a first graph with its atlas, then steps that each
 * hold a graph, an update mode, events and possibly a checkpoint atlas. The helpers share one
 * Sections cursor, so the order of the reads is the format itself. Edge and event counts are held
 * against the limits and the remaining bytes before their arrays are reserved, and their totals
 * run across all steps. The code after an in.fail call relies on that call not returning. Once the
 * bytes are read, check_shape compares each step's mode with what the step carries.
 */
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

namespace kyven::atlas::trajectory {

namespace {


// Two 64-bit vertices and one 64-bit weight.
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
  // The even factor is halved before multiplying, so the division is exact and only a result too
  // large for 64 bits overflows: n = 6 gives 3 * 5 = 15, n = 5 gives 5 * 2 = 10.
  const auto half = n % 2 == 0 ? core::checked::mul(n / 2, n - 1) : core::checked::mul(n, (n - 1) / 2);
  return half.value_or(std::numeric_limits<std::uint64_t>::max());
}

TopologyEvent decode_event(primitives::Sections& in) {
  const std::uint8_t kind = in.u8();
  // Checked before the cast. OrderSwap has to stay the largest enumerator: a kind added after it
  // is refused until this bound moves.
  if (kind > static_cast<std::uint8_t>(TopologyEventKind::OrderSwap)) {
    in.fail("unknown topology-event tag {}", kind);
  }
  TopologyEvent event;
  event.kind = static_cast<TopologyEventKind>(kind);
  // The order of these two lists is the wire order: both edges, then the four scalars.
  for (auto* edge : {&event.edge, &event.other_edge}) {
    *edge = primitives::optional_edge(in);
  }
  for (auto* scalar : {&event.before, &event.after, &event.other_before, &event.other_after}) {
    *scalar = primitives::optional_scalar(in);
  }
  return event;
}

std::vector<TopologyEvent> decode_events(primitives::Sections& in, std::uint64_t max_events,
                                         std::uint64_t& event_total) {
  const std::uint64_t count = in.u64();
  // event_total belongs to the caller and spans the steps: under a limit of 10, steps of 6 and 5
  // events reach 11, and the second is refused though each alone would fit.
  auto grown = core::checked::add(event_total, count);
  if (!grown) {
    in.fail("event count overflows usize");
  }
  event_total = *grown;
  if (event_total > max_events) {
    in.fail("{} events exceed the decoder limit {}", event_total, max_events);
  }
  // A lower bound, since present edges and scalars take more room. A count of 100 needs at least
  // 700 bytes left, which stops a short input from claiming a huge array.
  auto width = core::checked::mul(count, min_event_bytes);
  if (!width) {
    in.fail("event bytes overflow usize");
  }
  if (*width > in.remaining()) {
    in.fail("events exceed the remaining bytes");
  }
  std::vector<TopologyEvent> events;
  in.admit(count, sizeof(TopologyEvent), "trajectory events");
  events.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    if (k % trajectory_poll_edges == 0) {
      core::cancel::poll();
    }
    events.push_back(decode_event(in));
  }
  return events;
}

}  // namespace

namespace decode {

distances::SparseDistanceMatrix decode_graph(primitives::Sections& in, std::uint64_t max_vertices,
                                             std::uint64_t max_edges, std::uint64_t& edge_total) {
  const std::uint64_t n = in.count("graph vertex count", max_vertices);
  // Bounded by the pairs the vertices can form, so 4 vertices allow at most 6 edges.
  const std::uint64_t m = in.count("graph edge count", vertex_pairs(n));
  auto grown = core::checked::add(edge_total, m);
  if (!grown) {
    in.fail("total edge count overflows usize");
  }
  edge_total = *grown;
  if (edge_total > max_edges) {
    in.fail("{} edges exceed the decoder limit {}", edge_total, max_edges);
  }
  auto width = core::checked::mul(m, trajectory_edge_bytes);
  if (!width) {
    in.fail("graph edge bytes overflow usize");
  }
  if (*width > in.remaining()) {
    in.fail("graph edges exceed the remaining bytes");
  }
  in.admit(m, sizeof(distances::Triplet), "trajectory graph edges");
  std::vector<distances::Triplet> edges;
  edges.reserve(m);
  for (std::uint64_t k = 0; k < m; ++k) {
    if (k % trajectory_poll_edges == 0) {
      core::cancel::poll();
    }
    const std::uint64_t u = in.u64();
    const std::uint64_t v = in.u64();
    const double weight = in.f64();
    // Strict order rules out loops, reversed pairs and duplicates at once, and v < n bounds u as
    // well. After (1,4), the pair (2,3) passes, while (1,4), (1,3) and (4,1) fail.
    const bool ordered = u < v && v < n &&
                         (edges.empty() || std::tie(edges.back().i, edges.back().j) <
                                               std::tie(u, v));
    if (!ordered) {
      in.fail("graph edges are not in strict canonical order");
    }
    // The sign bit is tested rather than weight < 0, because -0.0 compares equal to 0.0 and would
    // give the same graph a second encoding.
    if (std::signbit(weight) || !std::isfinite(weight)) {
      in.fail("graph edge weight is not canonical and non-negative");
    }
    edges.push_back({u, v, weight});
  }
  auto graph = distances::SparseDistanceMatrix::from_triplets(n, edges);
  if (!graph) {
    in.fail(graph.error().display());
  }
  return std::move(*graph);
}

wire::AtlasArtifact decode_nested_atlas(primitives::Sections& in, std::uint64_t byte_count,
                                        const TrajectoryLimits& limits) {
  const std::span<const std::uint8_t> bytes = in.take(byte_count);
  wire::AtlasLimits lowered = limits.atlas;
  // Limits are only ever lowered, on a copy: 500 bytes with max_atlas_bytes 4096 and an atlas
  // limit of 300 leave 300.
  lowered.max_bytes = std::min({byte_count, limits.max_atlas_bytes, lowered.max_bytes});
  lowered.certificate.max_bytes = std::min(byte_count, lowered.certificate.max_bytes);
  auto atlas = wire::AtlasArtifact::decode(bytes, lowered);
  if (!atlas) {
    in.fail(atlas.error().display());
  }
  return std::move(*atlas);
}

}  // namespace decode

TrajectoryResult<TrajectoryArtifact> TrajectoryArtifact::decode(
    std::span<const std::uint8_t> bytes, const TrajectoryLimits& limits) {
  return bytes::read_sections<TrajectoryError>([&] {
    primitives::Sections in(bytes, primitives::wording);
    in.check_size(limits.max_bytes);
    in.envelope(envelope);
    const std::uint64_t step_count = in.count("step count", limits.max_steps);
    // This length stands ahead of the graph in the bytes, so it is held until the graph has been
    // read.
    const std::uint64_t initial_bytes =
        in.count("initial atlas byte count", limits.max_atlas_bytes);
    std::uint64_t edge_total = 0;
    std::uint64_t event_total = 0;
    TrajectoryArtifact trajectory;
    trajectory.initial_graph =
        decode::decode_graph(in, limits.max_vertices, limits.max_edges, edge_total);
    trajectory.initial_atlas = decode::decode_nested_atlas(in, initial_bytes, limits);
    // Only the steps the remaining bytes can hold; more as they arrive.
    trajectory.steps.reserve(std::min(step_count, in.remaining() / min_step_bytes));
    for (std::uint64_t k = 0; k < step_count; ++k) {
      core::cancel::poll();
      TrajectoryStep step;
      step.graph = decode::decode_graph(in, limits.max_vertices, limits.max_edges, edge_total);
      const std::uint8_t mode = in.u8();
      if (mode > 1) {
        in.fail("unknown update-mode tag {}", mode);
      }
      step.mode = static_cast<UpdateMode>(mode);
      step.events = decode_events(in, limits.max_events, event_total);
      const std::uint64_t checkpoint_bytes =
          in.count("checkpoint byte count", limits.max_atlas_bytes);
      // A length of zero is how an absent checkpoint is written; whether the mode permits that is
      // left to check_shape.
      if (checkpoint_bytes > 0) {
        step.checkpoint = decode::decode_nested_atlas(in, checkpoint_bytes, limits);
      }
      trajectory.steps.push_back(std::move(step));
    }
    in.finish();
    // Run after the whole input is read, so a malformed later step is reported before an earlier
    // step's mismatch.
    in.expect(check_shape(trajectory.steps));
    return trajectory;
  });
}

TrajectoryResult<void> TrajectoryArtifact::check_shape(std::span<const TrajectoryStep> steps) {
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    const bool recomputed = steps[k].mode == UpdateMode::Recomputed;
    // A recomputed step must have a checkpoint, and a step of the other mode must have none.
    if (steps[k].checkpoint.has_value() != recomputed) {
      return trajectory_failure("step {} checkpoint does not match its mode", k);
    }
    // Equality is the failing case: no events on a recomputed step (true, true), or some events on
    // a step that wasn't (false, false).
    if (steps[k].events.empty() == recomputed) {
      return trajectory_failure("step {} event count does not match its mode", k);
    }
  }
  return {};
}

}  // namespace kyven::atlas::trajectory
