#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes/model.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// Persistence atlases: a graph compiled once, so that at new weights its H0/H1
// bars, class spaces and endpoint sensitivities are read off the atlas without
// a reduction, until a topology event ends it. Here, the model of the graph
// atlas and of its evaluation; atlas/atlas.hpp lists the module's headers.
namespace kyven::atlas {

using core::model::Bar;
using core::model::Diagram;
using core::model::RipsParameters;

// A listed edge of a graph, u < v, ordered by u then v.
struct EdgeKey {
  std::uint64_t u = 0;
  std::uint64_t v = 0;

  friend auto operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

// The identity of one class space of one atlas; unlike the space's interval
// group it survives re-evaluation.
using LineageId = bytes::Digest;

// The controlling edges of one bar endpoint: the listed edges whose weight is
// the endpoint's value, ascending, never empty. Several edges are a tie, and
// the endpoint stays readable only while they keep one common weight.
struct EndpointFormula {
  std::vector<EdgeKey> edges;

  // The common new weight of the edges, values given in the order of keys
  // (the atlas's `edges`).
  Result<double> value(std::span<const EdgeKey> keys, std::span<const double> values) const;

  friend bool operator==(const EndpointFormula&, const EndpointFormula&) = default;
};

// The endpoint formulas of one H1 class space; death is absent exactly when
// the space is essential.
struct SpaceFormula {
  EndpointFormula birth;
  std::optional<EndpointFormula> death;
  LineageId lineage;

  friend bool operator==(const SpaceFormula&, const SpaceFormula&) = default;
};

// The codes are the event tags of trajectories; the names appear in messages.
enum class TopologyEventKind : std::uint8_t {
  VertexSetChanged = 0,
  EdgeSetChanged = 1,
  ThresholdCrossing = 2,
  EqualitySplit = 3,
  EqualityMerge = 4,
  OrderSwap = 5,
};

// "VertexSetChanged", "OrderSwap", ...
std::string_view debug_name(TopologyEventKind kind);

// One reason an atlas no longer describes a graph; what each kind fills is
// set out at PersistenceAtlas::updated_values_and_events.
struct TopologyEvent {
  TopologyEventKind kind = TopologyEventKind::VertexSetChanged;
  std::optional<EdgeKey> edge;
  std::optional<EdgeKey> other_edge;
  std::optional<double> before;
  std::optional<double> after;
  std::optional<double> other_before;
  std::optional<double> other_after;

  friend bool operator==(const TopologyEvent&, const TopologyEvent&) = default;
};

// Which edge weights one endpoint of a class space follows: one edge, two or
// more tied edges (in the formula's order), or none for an essential death.
struct EndpointSensitivity {
  enum class Kind : std::uint8_t { Edge = 0, Tied = 1, Essential = 2 };

  Kind kind = Kind::Essential;
  // One edge for Edge, the tied edges for Tied, none for Essential.
  std::vector<EdgeKey> edges;

  friend bool operator==(const EndpointSensitivity&, const EndpointSensitivity&) = default;
};

struct ClassSensitivity {
  LineageId lineage;
  // Never Essential.
  EndpointSensitivity birth;
  EndpointSensitivity death;

  friend bool operator==(const ClassSensitivity&, const ClassSensitivity&) = default;
};

// A class space at new weights: new interval, identities and critical values,
// no provenance; the lineage of the atlas space it came from.
struct EvaluatedClassSpace {
  classes::PersistentClassSpace space;
  LineageId lineage;

  friend bool operator==(const EvaluatedClassSpace&, const EvaluatedClassSpace&) = default;
};

// What an evaluation changes at new weights, without the parts the atlas
// keeps as they are (cocycle terms, critical vertices, sensitivities): the
// diagram; per class space in the atlas's order its interval, cocycle scale
// and identity; then the identities of every basis class and the new values
// of every critical pair, space after space in the atlas's order.
struct AtlasValues {
  // Canonical order.
  Diagram bars;
  std::vector<Bar> space_bars;
  std::vector<double> scales;
  std::vector<classes::IntervalGroupId> space_ids;
  std::vector<classes::BasisClassId> class_ids;
  // (birth value, death value) of each critical pair.
  std::vector<std::pair<double, double>> critical_values;
};

struct AtlasEvaluation {
  // Canonical order.
  Diagram bars;
  // In the order of the atlas's class spaces, as are the sensitivities.
  std::vector<EvaluatedClassSpace> spaces;
  std::vector<ClassSensitivity> sensitivities;

  friend bool operator==(const AtlasEvaluation&, const AtlasEvaluation&) = default;
};

// The compiled form of one graph at one optional threshold: its H0/H1
// explained diagram, the edges that control every bar endpoint, the order of
// all listed edges by weight and a digest binding it to the graph. Immutable
// once built; its operations are in atlas/persistence.cpp.
struct PersistenceAtlas {
  // As the parameters gave it; absent means +infinity.
  std::optional<double> threshold;
  RipsParameters parameters;
  // Every stored edge of the graph, also those above the threshold, ascending.
  std::vector<EdgeKey> edges;
  // The same edges by (weight in the total order of floats, u, v).
  std::vector<EdgeKey> order;
  // For each entry of order its position in edges, and its weight.
  std::vector<std::uint64_t> order_positions;
  std::vector<double> ordered_weights;
  // The weight of each entry of edges.
  std::vector<double> weights;
  classes::ExplainedDiagram explained;
  // One per class space of explained, same order.
  std::vector<SpaceFormula> space_formulas;
  // The minimum spanning forest of the thresholded graph in the order its
  // edges join components: each names the death of one finite H0 bar.
  std::vector<EdgeKey> h0_provenance;
  std::uint64_t vertex_count = 0;
  bytes::Digest graph_digest;
  // Connected components of the thresholded graph, isolated vertices
  // included: one essential H0 bar each.
  std::uint64_t components = 0;

  // The atlas of a graph: the reference diagram by the optimized road (the
  // collapse when asked, else the block-wise engine), the explained diagram
  // by the class computation, the two compared bit for bit, then assembled.
  // max_dim must be 1.
  static Result<PersistenceAtlas> build(const distances::SparseDistanceMatrix& graph,
                                        const RipsParameters& parameters);

  // The atlas of a graph from its explained diagram, checked at the end by
  // evaluating it at the graph: the result must be the reference bars.
  static Result<PersistenceAtlas> assemble(const distances::SparseDistanceMatrix& graph,
                                           const RipsParameters& parameters,
                                           classes::ExplainedDiagram explained,
                                           const Diagram& reference);

  // The graph's weights in the order of edges (none after a vertex change)
  // and every topology event between the atlas and the graph: a single
  // vertex or edge-set event, or any number of threshold crossings (by edge
  // position) followed by order events (by position in order). Never fails
  // on its own; the scan polls the call's cancellation, so a stop or a
  // refused allocation leaves it as core::stop::Stopped, which callers turn
  // into their Result with core::stop::guard (evaluate does).
  std::pair<std::vector<double>, std::vector<TopologyEvent>> updated_values_and_events(
      const distances::SparseDistanceMatrix& graph) const;

  // The events a graph of n vertices has whatever its edges: the vertex-set
  // event when n is not the atlas's vertex count (all that
  // updated_values_and_events gives such a graph), else none. A caller can
  // answer such a graph without building it.
  std::vector<TopologyEvent> vertex_events(std::uint64_t n) const;

  // The diagram, class spaces and sensitivities at the graph's weights, or
  // "atlas validity region ended at {}" naming the first event's kind.
  Result<AtlasEvaluation> evaluate(const distances::SparseDistanceMatrix& graph) const;
  // What evaluate refuses a graph of n vertices for before it reads the
  // graph: a vertex-set event.
  Result<void> check_vertex_count(std::uint64_t n) const;

  // What evaluate gives, before the atlas's fixed parts are copied in:
  // the same refusals in the same order. previous, when given, holds values
  // this atlas made before: a space whose interval and cocycle scale keep
  // their bit patterns takes its identities from there instead of hashing
  // its cocycles again (they depend on nothing else the weights move).
  Result<AtlasValues> values_at(const distances::SparseDistanceMatrix& graph,
                                const AtlasValues* previous = nullptr) const;
  // The evaluation of values made by values_at on this atlas.
  AtlasEvaluation evaluation_of(AtlasValues values) const;
};

}  // namespace kyven::atlas
