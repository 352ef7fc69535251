/*
 * Answers two questions about a graph whose edge values change over a time span: which events
 * happen on the way, and what zigzag module they produce. Both Python functions work alike: the
 * body converts its arguments into a request, releases the lock, turns the request's Trajectory
 * into a filtration and flattens the result into positional tuples. The first failing step ends
 * the call and its error becomes the Python exception. The edges are moved into the filtration, so
 * a request serves one run.
 */
#include "kinetic.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bytes/contract.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "kinetic/artifact/model.hpp"
#include "kinetic/model.hpp"

namespace kyven::bindings::kinetic {

namespace {

using ::kyven::kinetic::KineticEdge;
using ::kyven::kinetic::KineticFiltration;
using common::arguments::Bound;
using common::arguments::Signature;
using common::records::hex_digest;
using common::records::List;
using common::records::Tuple;
using common::records::Value;

// threshold and dimension may both be left out, but dimension on its own is refused in
// events_body. The modulus default is repeated in EventsRequest.
const Signature events_signature("affine_events", {{"n"},
                                                   {"edges"},
                                                   {"start"},
                                                   {"end"},
                                                   {"threshold", "None"},
                                                   {"dimension", "None"},
                                                   {"modulus", "2"}});
const Signature zigzag_signature("kinetic_zigzag", {{"n"},
                                                    {"edges"},
                                                    {"start"},
                                                    {"end"},
                                                    {"dimension"},
                                                    {"scale"},
                                                    {"modulus", "2"}});

// The fixed limits of every kinetic call.
const ::kyven::kinetic::KineticLimits kinetic_call_limits{};
const cohomology::model::CohomologyLimits kinetic_cohomology_limits{};
// build_zigzag passes these limits to both build and encode, so the artifact is written under the
// same bounds it was made with.
const ::kyven::kinetic::artifact::KineticZigzagLimits kinetic_artifact_limits{
    kinetic_cohomology_limits, ::kyven::zigzag::ZigzagLimits{}, bytes::default_max_bytes,
    kinetic_call_limits};

// Visitor with one overload for each kind of event; a kind without an overload would not compile.
// A crossing of edge 2-5 gives "threshold:2:5", and a swap of edges 0-1 and 2-5 gives
// "order:0:1:2:5", with the edges in the order the swap stores them.
struct KineticLabel {
  std::string operator()(const ::kyven::kinetic::ThresholdCrossing& crossing) const {
    return fmt::format("threshold:{}:{}", crossing.edge.u, crossing.edge.v);
  }
  std::string operator()(const ::kyven::kinetic::OrderSwap& swap) const {
    return fmt::format("order:{}:{}:{}:{}", swap.first.u, swap.first.v, swap.second.u,
                       swap.second.v);
  }
};

// (time, lower, upper, labels), the labels in the event's kind order.
Value kinetic_event_record(const ::kyven::kinetic::KineticEvent& event) {
  List labels;
  labels.reserve(event.kinds.size());
  for (const auto& kind : event.kinds) {
    labels.emplace_back(std::visit(KineticLabel{}, kind));
  }
  return Tuple{{event.time, event.lower, event.upper, std::move(labels)}};
}

// The trajectory every kinetic call starts from, as converted.
struct Trajectory {
  std::uint64_t n = 0;
  std::vector<KineticEdge> edges;
  double start = 0.0;
  double end = 0.0;

  // Gives the edges away by move, so call it once per Trajectory; n, start and end are plain
  // copies.
  Result<KineticFiltration> filtration() {
    return KineticFiltration::create(n, std::move(edges), kinetic_call_limits, start, end);
  }
};

struct EventsRequest {
  Trajectory trajectory;
  std::optional<double> threshold;
  std::optional<std::uint64_t> dimension;
  std::uint32_t modulus = 2;
};

Result<Value> list_events(EventsRequest& request) {
  auto filtration = request.trajectory.filtration();
  if (!filtration) {
    return fail(std::move(filtration.error()));
  }
  auto schedule = filtration->events(request.threshold);
  if (!schedule) {
    return fail(std::move(schedule.error()));
  }
  List events;
  events.reserve(schedule->events.size());
  for (const auto& event : schedule->events) {
    events.push_back(kinetic_event_record(event));
  }
  // Stays an empty list when no dimension was asked for, so the result has three parts either way.
  List changes;
  if (request.dimension) {
    // Dereferences the threshold without testing it: a request with a dimension must have a
    // threshold by now, which events_body makes sure of.
    auto found = filtration->cohomology_events(*request.dimension, request.modulus,
                                               kinetic_cohomology_limits, *request.threshold);
    if (!found) {
      return fail(std::move(found.error()));
    }
    changes.reserve(found->size());
    for (const auto& change : *found) {
      // One row per change: time, rank before, rank after, and the rank of the relation between
      // the two sides.
      changes.emplace_back(Tuple{{change.event.time, change.before_rank, change.after_rank,
                                  change.relation.relation_rank}});
    }
  }
  return Tuple{{std::move(events), std::move(changes), schedule->persistent_ties}};
}

PyObject* events_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(events_signature, args, nargs, kwnames);
  EventsRequest request;
  Trajectory& trajectory = request.trajectory;
  if (!bound || !bound->convert(0, trajectory.n, trajectory.edges, trajectory.start,
                                trajectory.end, request.threshold, request.dimension,
                                request.modulus)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    // Cohomology across the events needs the scale they are taken at.
    if (request.dimension && !request.threshold) {
      // Checked before list_events, which relies on it, and inside the lambda, so that it is
      // reported along the same path as the library's errors.
      return std::unexpected(Failure::value_error("dimension requires a fixed threshold"));
    }
    return common::config::reported(list_events(request));
  }));
}

// dimension and scale have no default in zigzag_signature, so their zeros here are only starting
// values; the 2 for modulus matches the signature.
struct ZigzagRequest {
  Trajectory trajectory;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
};

// (kind, time, rank, active edges, space id).
Value zigzag_node_record(const ::kyven::kinetic::KineticZigzagNode& node) {
  const double time = std::visit(
      [](const auto& kind) {
        // An open node holds its time itself, while the other kinds hold an event that has one.
        // The test must be if constexpr, as the branch for one kind would not compile for the
        // other.
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, ::kyven::kinetic::OpenNode>) {
          return kind.time;
        } else {
          return kind.event.time;
        }
      },
      node.kind);
  return Tuple{{std::string(::kyven::kinetic::node_label(node.kind)), time, node.rank,
                node.active_edges, hex_digest(node.space_id)}};
}

// Builds the artifact and the zigzag together, encodes the artifact, then copies the zigzag into
// records. Encoding comes first, so a failure there costs no record building.
Result<Value> build_zigzag(ZigzagRequest& request) {
  using ::kyven::kinetic::artifact::KineticZigzagArtifact;
  auto filtration = request.trajectory.filtration();
  if (!filtration) {
    return fail(std::move(filtration.error()));
  }
  auto built = KineticZigzagArtifact::build(*filtration, request.dimension, request.modulus,
                                            kinetic_artifact_limits, request.scale);
  if (!built) {
    return fail(std::move(built.error()));
  }
  // References into built, not copies, so built has to outlive every use of artifact and zigzag
  // below.
  auto& [artifact, zigzag] = *built;
  auto encoded = artifact.encode(kinetic_artifact_limits);
  if (!encoded) {
    return fail(std::move(encoded.error()));
  }
  List nodes;
  nodes.reserve(zigzag.nodes.size());
  for (const auto& node : zigzag.nodes) {
    nodes.push_back(zigzag_node_record(node));
  }
  List arrows;
  arrows.reserve(zigzag.arrows.size());
  for (const auto& arrow : zigzag.arrows) {
    arrows.emplace_back(Tuple{{std::string(::kyven::zigzag::direction_name(arrow.direction)),
                               arrow.restriction.image_rank}});
  }
  List intervals;
  intervals.reserve(zigzag.barcode.intervals.size());
  for (const auto& interval : zigzag.barcode.intervals) {
    intervals.emplace_back(
        Tuple{{hex_digest(interval.id), interval.start, interval.end, interval.multiplicity}});
  }
  // Seven parts in fixed order: encoded artifact, module id, persistent ties, nodes, arrows,
  // intervals, ranks. The ranks are moved out of the barcode, so nothing may read them from zigzag
  // after this.
  return Tuple{{common::records::Bytes{std::move(*encoded)}, hex_digest(zigzag.barcode.module_id),
                zigzag.persistent_ties, std::move(nodes), std::move(arrows), std::move(intervals),
                std::move(zigzag.barcode.ranks)}};
}

PyObject* zigzag_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(zigzag_signature, args, nargs, kwnames);
  ZigzagRequest request;
  Trajectory& trajectory = request.trajectory;
  if (!bound || !bound->convert(0, trajectory.n, trajectory.edges, trajectory.start,
                                trajectory.end, request.dimension, request.scale,
                                request.modulus)) {
    return nullptr;
  }
  // build_zigzag fills its records with the lock released, so they have to stay native values;
  // result_object makes the Python objects afterwards.
  return common::records::result_object(
      unlocked([&]() -> Outcome<Value> { return common::config::reported(build_zigzag(request)); }));
}

}  // namespace

// Both definitions sit outside the unnamed namespace, so other files can link to them, and they
// live as long as the functions Python makes from them.
PyMethodDef affine_events = common::arguments::method<events_body>(events_signature);
PyMethodDef kinetic_zigzag = common::arguments::method<zigzag_body>(zigzag_signature);

}  // namespace kyven::bindings::kinetic
