/*
 * Follows the cohomology of a moving filtration at one fixed scale. Both operations first obtain
 * an exact schedule of events, then sample the active graph at exact midpoints between
 * neighbouring events, where each sample pairs a graph with its cohomology space.
 * cohomology_events relates the samples on the two sides of an event. cohomology_zigzag also
 * samples at the event itself, links that node to both open neighbours and decomposes the
 * resulting module into a barcode. Samples are handed on from one event to the next, so a midpoint
 * shared by two events is computed once.
 */
#include <cmath>

#include "cohomology/api.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "kinetic/arithmetic.hpp"
#include "kinetic/model.hpp"
#include "kinetic/zigzag.hpp"
#include "zigzag/model.hpp"

namespace kyven::kinetic {

namespace {

using arithmetic::exact_value;
using cohomology::model::CohomologyLimits;
using cohomology::model::CohomologySpace;

// One sample of the filtration at the scale: its graph and its space.
struct KineticSpaceSample {
  // Kept beside the space because relations and arrows take both, and because the next sample
  // compares its graph with this one.
  SparseDistanceMatrix graph;
  CohomologySpace space;
};

// What the first graph and the first space would refuse, before any graph
// is built: a vertex count the graph type cannot hold, then the cohomology
// request.
Result<void> check_kinetic_request(std::uint64_t n, std::uint64_t dimension, double scale,
                                   std::uint32_t modulus, const CohomologyLimits& limits) {
  if (auto checked = SparseDistanceMatrix::check_triplets(n, {}); !checked) {
    return checked;
  }
  return cohomology::api::check_space_request(n, dimension, scale, modulus, limits);
}

// What both cohomology operations begin with: the scale ("{what} scale must
// be finite and non-negative"), the schedule with the scale's crossings, and,
// when a graph is to follow (always, or only around events), what the first
// graph and space would refuse, before any graph is built.
enum class KineticFirstGraph : std::uint8_t { Always, AroundEvents };

// The order of the checks decides which error a caller sees when several apply: scale, schedule,
// then the request for the first graph and space.
Result<ExactEventSchedule> kinetic_cohomology_schedule(const KineticFiltration& filtration,
                                                       std::string_view what,
                                                       KineticFirstGraph first_graph,
                                                       std::uint64_t dimension,
                                                       std::uint32_t modulus,
                                                       const CohomologyLimits& limits,
                                                       double scale) {
  // Has to precede exact_value, which throws std::logic_error on a value that is not finite
  // instead of returning an error.
  if (!std::isfinite(scale) || scale < 0.0) {
    return fail(Error::invalid_input("{} scale must be finite and non-negative", what));
  }
  auto schedule = filtration.exact_events(exact_value(scale));
  if (!schedule) {
    return fail(schedule.error());
  }
  // With no events cohomology_events samples nothing, so it returns an empty list even for a
  // dimension or modulus that the request check would refuse. The zigzag passes Always, since it
  // has one open node even without events.
  if (first_graph == KineticFirstGraph::AroundEvents && schedule->events.empty()) {
    return schedule;
  }
  if (auto checked = check_kinetic_request(filtration.n(), dimension, scale, modulus, limits);
      !checked) {
    return fail(checked.error());
  }
  return schedule;
}

// Distances count as well as adjacency: reusing a space is justified only when the cohomology call
// would receive the same input.
bool same_graph(const SparseDistanceMatrix& a, const SparseDistanceMatrix& b) {
  return a.n == b.n && a.offsets == b.offsets && a.neighbors == b.neighbors &&
         a.distances == b.distances;
}

// The active graph at (time, level) and its cohomology. A graph equal to the
// neighbouring sample's (across an order swap, which moves no edge across
// the scale) has that sample's space: the same call on the same graph.
Result<KineticSpaceSample> kinetic_space_sample(const KineticFiltration& filtration,
                                                const Exact& time, const Exact& level,
                                                std::uint64_t dimension, double scale,
                                                std::uint32_t modulus,
                                                const CohomologyLimits& limits,
                                                const KineticSpaceSample* neighbour) {
  // Polled once per sample, before the graph is built, so a cancelled run does not begin another
  // cohomology computation.
  core::cancel::poll();
  auto graph = filtration.active_graph_at(time, level);
  if (!graph) {
    return fail(graph.error());
  }
  if (neighbour != nullptr && same_graph(*graph, neighbour->graph)) {
    // The space is copied because the neighbour is still needed by the caller, while the new graph
    // can be moved.
    return KineticSpaceSample{std::move(*graph), neighbour->space};
  }
  auto space = cohomology::api::cohomology_space(*graph, dimension, scale, modulus, limits);
  if (!space) {
    return fail(space.error());
  }
  return KineticSpaceSample{std::move(*graph), std::move(*space)};
}

}  // namespace

Result<std::vector<KineticCohomologyEvent>> KineticFiltration::cohomology_events(
    std::uint64_t dimension, std::uint32_t modulus, const CohomologyLimits& limits,
    double scale) const {
  auto schedule =
      kinetic_cohomology_schedule(*this, "kinetic cohomology", KineticFirstGraph::AroundEvents,
                                  dimension, modulus, limits, scale);
  if (!schedule) {
    return fail(schedule.error());
  }
  const Exact level = exact_value(scale);
  return core::stop::guard([&]() -> Result<std::vector<KineticCohomologyEvent>> {
    auto sample_at = [&](const Exact& time, const KineticSpaceSample* neighbour) {
      return kinetic_space_sample(*this, time, level, dimension, scale, modulus, limits,
                                  neighbour);
    };
    // The window's ends are converted to exact values so that midpoints involve no rounding, even
    // when events lie closer together than neighbouring floats.
    const Exact start = exact_value(start_);
    const Exact end = exact_value(end_);
    std::vector<KineticCohomologyEvent> records;
    auto& events = schedule->events;
    const Exact* previous = &start;
    // The sample after one event is the sample before the next: the same
    // midpoint.
    std::optional<KineticSpaceSample> before;
    // With a window from 0 to 10 and events at 2 and 6, the samples lie at 1, 4 and 8: three
    // samples for two events. The midpoints need the events to come in rising order of time.
    for (auto at = events.begin(); at != events.end(); ++at) {
      const Exact& time = at->first;
      const auto following = std::next(at);
      const Exact& next = following == events.end() ? end : following->first;
      // True only on the first pass; later passes find the sample that the previous one moved in
      // at its end.
      if (!before) {
        auto sample = sample_at((*previous + time) / 2, nullptr);
        if (!sample) {
          return fail(sample.error());
        }
        before = std::move(*sample);
      }
      // Passing the earlier sample lets an event that leaves the graph unchanged reuse its space.
      auto after = sample_at((time + next) / 2, &*before);
      if (!after) {
        return fail(after.error());
      }
      auto relation = cohomology::api::cohomology_relation(before->graph, before->space,
                                                           after->graph, after->space, limits);
      if (!relation) {
        return fail(relation.error());
      }
      // The kinds are copied here, so the schedule keeps its own. The call fails when the time
      // does not fit a float.
      auto event = arithmetic::public_event(time, at->second);
      if (!event) {
        return fail(event.error());
      }
      core::memory::make_room(records, 1, "kinetic cohomology events");
      // Reads ids and class counts from both samples, so it must come before after is moved into
      // before.
      records.push_back(KineticCohomologyEvent{std::move(*event), std::move(*relation),
                                               before->space.id, after->space.id,
                                               before->space.classes.size(),
                                               after->space.classes.size()});
      before = std::move(*after);
      // Points at the key inside events, which the loop does not modify, so the pointer holds
      // through the next pass.
      previous = &time;
    }
    return records;
  });
}

Result<KineticZigzag> KineticFiltration::cohomology_zigzag(
    std::uint64_t dimension, std::uint32_t modulus, const CohomologyLimits& limits,
    const ::kyven::zigzag::ZigzagLimits& zigzag_limits, double scale) const {
  auto schedule =
      kinetic_cohomology_schedule(*this, "kinetic zigzag", KineticFirstGraph::Always,
                                  dimension, modulus, limits, scale);
  if (!schedule) {
    return fail(schedule.error());
  }
  const Exact level = exact_value(scale);
  // The module's node limit, known from the schedule alone: 2k + 1 nodes.
  const std::uint64_t k = schedule->events.size();
  // Written this way so that 2k + 1 cannot overflow; the zero test comes first because 0 - 1 would
  // wrap to a huge limit. A limit of 7 or 8 admits k = 3, which makes 7 nodes, and refuses k = 4,
  // which makes 9.
  if (zigzag_limits.nodes == 0 || k > (zigzag_limits.nodes - 1) / 2) {
    return fail(Error::invalid_input("zigzag node count must be in 1..={}", zigzag_limits.nodes));
  }
  return core::stop::guard([&]() -> Result<KineticZigzag> {
    auto sample_at = [&](const Exact& time, const KineticSpaceSample* neighbour) {
      return kinetic_space_sample(*this, time, level, dimension, scale, modulus, limits,
                                  neighbour);
    };
    // Samples the open interval between two times and appends its node to the list. Because it
    // appends, the order of calls is the order of nodes in the zigzag.
    auto open_at = [&](const Exact& from, const Exact& to, std::vector<KineticZigzagNode>& nodes,
                       const KineticSpaceSample* neighbour) -> Result<KineticSpaceSample> {
      // Declared as Exact and not auto, since GMP's operators return expression objects that refer
      // to their operands.
      const Exact midpoint = (from + to) / 2;
      // The float is only the time shown in the node. The sample uses the exact midpoint, because
      // the rounded one could fall on an event or beyond it when two events are very close.
      auto time = arithmetic::nearest_double(midpoint, "kinetic zigzag sample");
      if (!time) {
        return fail(time.error());
      }
      auto sample = sample_at(midpoint, neighbour);
      if (!sample) {
        return fail(sample.error());
      }
      core::memory::make_room(nodes, 1, "kinetic zigzag nodes");
      nodes.push_back(zigzag::zigzag_node(OpenNode{*time}, sample->space, sample->graph));
      return sample;
    };

    const Exact start = exact_value(start_);
    const Exact end = exact_value(end_);
    KineticZigzag result;
    std::vector<::kyven::zigzag::ZigzagMap> maps;
    // Only the open sample before the next event is held: each arrow joins
    // an event node to one of its two open neighbours.
    auto& events = schedule->events;
    // Without events this single node stands for the whole window, sampled at its middle, and the
    // loop below does not run.
    auto first_open =
        open_at(start, events.empty() ? end : events.begin()->first, result.nodes, nullptr);
    if (!first_open) {
      return fail(first_open.error());
    }
    KineticSpaceSample open = std::move(*first_open);
    // With a window from 0 to 10 and events at 2 and 6, the nodes are sampled at 1, 2, 4, 6 and 8.
    // The arrows run from 2 to 1 and 4, then from 6 to 4 and 8.
    for (auto at = events.begin(); at != events.end(); ++at) {
      const Exact& time = at->first;
      // Moves the kinds out of the schedule, which is not read for them again; the time is the key
      // and stays intact.
      auto event = arithmetic::public_event(time, std::move(at->second));
      if (!event) {
        return fail(event.error());
      }
      auto at_event = sample_at(time, &open);
      if (!at_event) {
        return fail(at_event.error());
      }
      core::memory::make_room(result.nodes, 1, "kinetic zigzag nodes");
      // Must be pushed before the next open_at call, which appends its own node. Swapping the two
      // would break the alternation of open and event nodes that the arrows assume.
      result.nodes.push_back(
          zigzag::zigzag_node(EventNode{std::move(*event)}, at_event->space, at_event->graph));
      const auto following = std::next(at);
      auto next_open = open_at(time, following == events.end() ? end : following->first,
                               result.nodes, &*at_event);
      if (!next_open) {
        return fail(next_open.error());
      }
      // Both arrows start at the event's sample. For the event with index i, counted from 0, they
      // join node 2i + 1 to node 2i and then to node 2i + 2, so the maps are pushed in the order
      // of the nodes.
      for (const auto& [direction, target] :
           {std::pair{::kyven::zigzag::ZigzagDirection::Backward, &open},
            std::pair{::kyven::zigzag::ZigzagDirection::Forward, &*next_open}}) {
        core::cancel::poll();
        if (auto pushed = zigzag::push_zigzag_arrow(direction, at_event->graph, at_event->space,
                                                    target->graph, target->space, maps,
                                                    result.arrows);
            !pushed) {
          return fail(pushed.error());
        }
      }
      // Done after both arrows, because the backward one still reads the old open sample through
      // its pointer.
      open = std::move(*next_open);
    }
    // The rank of each node's space, in node order, which is what the module takes as its vector
    // space dimensions. This is not the cohomological degree held in dimension.
    std::vector<std::uint64_t> dimensions;
    dimensions.reserve(result.nodes.size());
    for (const KineticZigzagNode& node : result.nodes) {
      dimensions.push_back(node.rank);
    }
    // Takes the maps by move, so they are gone afterwards; the arrows in result were recorded
    // separately and remain.
    auto module = ::kyven::zigzag::ZigzagModule::create(modulus, std::move(dimensions),
                                                        std::move(maps), zigzag_limits);
    if (!module) {
      return fail(module.error());
    }
    auto barcode = module->decompose();
    if (!barcode) {
      return fail(barcode.error());
    }
    result.barcode = std::move(*barcode);
    result.dimension = dimension;
    result.scale = scale;
    // Still valid here, since the loop moved only the kinds out of the schedule.
    result.persistent_ties = schedule->persistent_ties;
    result.modulus = modulus;
    return result;
  });
}

}  // namespace kyven::kinetic
