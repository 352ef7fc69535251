#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "zigzag/model.hpp"

// Kinetic filtrations (kinetic/kinetic.hpp lists the module's headers):
// graphs whose edge weights move affinely in time over [start, end], with
// their exact event schedules (order swaps of two weights and crossings of a
// threshold, at exact rational times published with certified float
// brackets), active and critical graphs, and the cohomology across every
// event with its zigzag. Every refusal is InvalidInput.
namespace kyven::kinetic {

using distances::SparseDistanceMatrix;

// Exact values: arbitrary-precision rationals.
using Exact = mpq_class;

// The size limits of kinetic schedules; every caller passes these values.
struct KineticLimits {
  std::uint64_t edges = 100000;
  // Unordered edge pairs m(m - 1)/2 an exact schedule may examine.
  std::uint64_t pairs = 20000000;
  // Distinct event times a schedule may hold.
  std::uint64_t events = 1000000;

  friend bool operator==(const KineticLimits&, const KineticLimits&) = default;
};

// Weight intercept + velocity × t.
struct KineticEdge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double intercept = 0.0;
  double velocity = 0.0;

  friend bool operator==(const KineticEdge&, const KineticEdge&) = default;
};

// (smaller endpoint, larger endpoint), ordered lexicographically.
struct KineticEdgeKey {
  std::uint64_t u = 0;
  std::uint64_t v = 0;

  friend auto operator<=>(const KineticEdgeKey&, const KineticEdgeKey&) = default;
};

struct ThresholdCrossing {
  KineticEdgeKey edge;

  friend auto operator<=>(const ThresholdCrossing&, const ThresholdCrossing&) = default;
};

// first is the smaller key.
struct OrderSwap {
  KineticEdgeKey first;
  KineticEdgeKey second;

  friend auto operator<=>(const OrderSwap&, const OrderSwap&) = default;
};

// Ordered by variant (every crossing before every swap), then by keys.
using KineticEventKind = std::variant<ThresholdCrossing, OrderSwap>;

struct ExactEventSchedule {
  // Ascending by exact time; each list non-empty, in kind order, no repeats.
  std::map<Exact, std::vector<KineticEventKind>> events;
  // Edge pairs with identical weight functions: tied throughout, no event.
  std::uint64_t persistent_ties = 0;
};

// The public form of one exact time: the nearest float (ties to even) and
// the floats just below and above, equal when the time is a float.
struct KineticEvent {
  double time = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  std::vector<KineticEventKind> kinds;

  friend bool operator==(const KineticEvent&, const KineticEvent&) = default;
};

struct KineticEventSchedule {
  std::vector<KineticEvent> events;
  double start = 0.0;
  double end = 0.0;
  std::uint64_t persistent_ties = 0;
};

struct SampleStart {
  friend bool operator==(const SampleStart&, const SampleStart&) = default;
};
struct SampleMidpoint {
  double time = 0.0;
  friend bool operator==(const SampleMidpoint&, const SampleMidpoint&) = default;
};
struct SampleEvent {
  KineticEvent event;
  friend bool operator==(const SampleEvent&, const SampleEvent&) = default;
};
struct SampleEnd {
  friend bool operator==(const SampleEnd&, const SampleEnd&) = default;
};
using KineticSample = std::variant<SampleStart, SampleMidpoint, SampleEvent, SampleEnd>;

struct KineticGraphState {
  SparseDistanceMatrix graph;
  KineticSample sample;
};

struct KineticCohomologyEvent {
  KineticEvent event;
  cohomology::model::CohomologyRelation relation;
  cohomology::model::CohomologySpaceId before_space_id;
  cohomology::model::CohomologySpaceId after_space_id;
  std::uint64_t before_rank = 0;
  std::uint64_t after_rank = 0;
};

// An open interval between consecutive event times (or an end and its
// nearest event), sampled at its exact midpoint: time is that midpoint
// rounded to the nearest float.
struct OpenNode {
  double time = 0.0;
  friend bool operator==(const OpenNode&, const OpenNode&) = default;
};
struct EventNode {
  KineticEvent event;
  friend bool operator==(const EventNode&, const EventNode&) = default;
};
using KineticZigzagNodeKind = std::variant<OpenNode, EventNode>;

// "open" and "event".
std::string_view node_label(const KineticZigzagNodeKind& kind);

struct KineticZigzagNode {
  KineticZigzagNodeKind kind;
  cohomology::model::CohomologySpaceId space_id;
  std::uint64_t rank = 0;
  std::uint64_t active_edges = 0;
};

// Arrow j joins nodes j and j + 1 and starts at the event node of the two.
struct KineticZigzagArrow {
  cohomology::model::CohomologyRestriction restriction;
  zigzag::ZigzagDirection direction = zigzag::ZigzagDirection::Forward;
};

struct KineticZigzag {
  std::vector<KineticZigzagNode> nodes;
  std::vector<KineticZigzagArrow> arrows;
  zigzag::ZigzagBarcode barcode;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint64_t persistent_ties = 0;
  std::uint32_t modulus = 2;
};

// Edges normalised to u < v, sorted by key, one per vertex pair; start and
// end finite with start < end. Immutable.
class KineticFiltration {
 public:
  static Result<KineticFiltration> create(std::uint64_t n, std::vector<KineticEdge> edges,
                                          const KineticLimits& limits, double start, double end);

  std::uint64_t n() const { return n_; }
  const std::vector<KineticEdge>& edges() const { return edges_; }
  double start() const { return start_; }
  double end() const { return end_; }
  const KineticLimits& limits() const { return limits_; }

  // m(m - 1)/2 against the pair limit.
  Result<void> check_pair_limit() const;

  // Every order swap strictly inside (start, end) and, with a threshold,
  // every crossing of it. Polls the call's cancellation per block of pairs.
  Result<ExactEventSchedule> exact_events(const std::optional<Exact>& threshold) const;

  Result<KineticEventSchedule> events(std::optional<double> threshold) const;

  // The edges whose exact weight at time is at most scale, each with
  // distance 0.0.
  Result<SparseDistanceMatrix> active_graph_at(const Exact& time, const Exact& scale) const;

  // Start, then a midpoint and an event for each crossing of scale, a last
  // midpoint, and end: 2k + 3 states for k crossing times.
  Result<std::vector<KineticGraphState>> critical_graphs(double scale) const;
  // What critical_graphs refuses, in its order, found without building a
  // graph: for a caller that refuses the vertex count.
  Result<void> check_critical_graphs(double scale) const;

  // The cohomology just before and just after every event time at scale.
  Result<std::vector<KineticCohomologyEvent>> cohomology_events(
      std::uint64_t dimension, std::uint32_t modulus,
      const cohomology::model::CohomologyLimits& limits, double scale) const;

  // The zigzag open, event, open, ..., event, open of cohomology spaces at
  // scale, joined by restrictions from each event node, and its barcode.
  Result<KineticZigzag> cohomology_zigzag(std::uint64_t dimension, std::uint32_t modulus,
                                          const cohomology::model::CohomologyLimits& limits,
                                          const zigzag::ZigzagLimits& zigzag_limits,
                                          double scale) const;

 private:
  KineticFiltration() = default;

  // critical_graphs, keeping the graphs in states when it is given.
  Result<void> walk_critical_graphs(double scale, std::vector<KineticGraphState>* states) const;

  std::uint64_t n_ = 0;
  std::vector<KineticEdge> edges_;
  double start_ = 0.0;
  double end_ = 0.0;
  KineticLimits limits_;
};

}  // namespace kyven::kinetic
