/*
 * Turns the degree 1 persistence of a sparse graph into formulas that name, for each endpoint of a
 * class space, the edges whose weight it equals, so that a graph with moved weights can be read
 * without a new reduction. Building runs two reductions, demands equal diagrams, derives the
 * formulas and then evaluates them on the same graph as a final check. Evaluation first scans for
 * events, meaning changes of vertices, edges, threshold side or weight order, and refuses if it
 * finds one. Otherwise it looks up weights, renews ids and scales, and evaluation_of combines
 * these values with the stored cocycles.
 */
#include "atlas/persistence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "atlas/support.hpp"
#include "bytes/digest.hpp"
#include "classes/canonical.hpp"
#include "classes/persistence.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "engine/solver.hpp"

namespace kyven::atlas {

namespace {

// Stands both for a threshold that was not given and for the death of an essential bar.
constexpr double atlas_infinity = std::numeric_limits<double>::infinity();

Result<void> check_dimension(const RipsParameters& parameters) {
  if (parameters.max_dim != 1) {
    return fail(Error::invalid_input("a persistence atlas requires max_dim equal to 1"));
  }
  return {};
}

// evaluate's refusal of a graph with events, naming the first.
Error region_ended(const TopologyEvent& event) {
  return Error::invalid_input("atlas validity region ended at {}", debug_name(event.kind));
}
// Edge positions scanned between two polls of the event scan.
constexpr std::uint64_t atlas_scan_block = 4096;

// The formula of a list of sources: ascending, without repeats.
EndpointFormula atlas_formula_of(std::vector<EdgeKey> sources) {
  // unique drops only adjacent repeats, so the sort must come first: sources b, a, b become a, b.
  // The repeats arise because several critical pairs of one space can share an edge.
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return EndpointFormula{std::move(sources)};
}

// A single controlling edge means the endpoint moves with that one weight. With several, they must
// keep moving together, which formula_value enforces, so the result is marked Tied.
EndpointSensitivity atlas_endpoint_sensitivity(const EndpointFormula& formula) {
  return EndpointSensitivity{formula.edges.size() == 1 ? EndpointSensitivity::Kind::Edge
                                                       : EndpointSensitivity::Kind::Tied,
                             formula.edges};
}

// "kyven-class-lineage-v1", the atlas graph digest, the space's position and
// its interval group.
LineageId atlas_lineage(const bytes::Digest& graph_digest, std::uint64_t index,
                        const classes::IntervalGroupId& group) {
  bytes::DigestBuilder builder("kyven-class-lineage-v1");
  builder.digest(graph_digest).u64(index).digest(group);
  return std::move(builder).finish();
}

// The formulas of one class space from its critical pairs.
Result<SpaceFormula> atlas_space_formula(const distances::SparseDistanceMatrix& graph,
                                         const classes::PersistentClassSpace& space) {
  // Sources of all critical pairs are pooled because the space has a single bar. Whether they
  // share one weight is not tested here; formula_value does that when atlas_assemble evaluates the
  // new atlas.
  std::vector<EdgeKey> births;
  std::vector<EdgeKey> deaths;
  for (const classes::CriticalPair& pair : space.critical_pairs) {
    core::cancel::poll();
    auto birth = support::critical_sources(graph, pair.birth_vertices, pair.birth_value);
    if (!birth) {
      return fail(std::move(birth.error()));
    }
    births.insert(births.end(), birth->begin(), birth->end());
    // A pair without death vertices adds a birth source only.
    if (pair.death_vertices) {
      auto death = support::critical_sources(graph, *pair.death_vertices, pair.death_value);
      if (!death) {
        return fail(std::move(death.error()));
      }
      deaths.insert(deaths.end(), death->begin(), death->end());
    }
  }
  if (births.empty()) {
    return fail(Error::invalid_input("class space has no birth-edge provenance"));
  }
  SpaceFormula formula;
  formula.birth = atlas_formula_of(std::move(births));
  // Bar and provenance must agree on whether the space dies: values_at reads a missing death
  // formula as infinity, so a finite space left without one would turn essential on evaluation.
  if (space.bar.death >= atlas_infinity) {
    if (!deaths.empty()) {
      return fail(Error::invalid_input("essential class space has death provenance"));
    }
  } else {
    if (deaths.empty()) {
      return fail(Error::invalid_input("finite class space has no death-edge provenance"));
    }
    formula.death = atlas_formula_of(std::move(deaths));
  }
  return formula;
}

// Fills the atlas field by field, then evaluates it on the graph it came from. The order matters:
// the graph digest precedes the lineages that hash it, and explained is moved into the atlas only
// after the loop over its spaces has finished.
Result<PersistenceAtlas> atlas_assemble(const distances::SparseDistanceMatrix& graph,
                                        const RipsParameters& parameters,
                                        classes::ExplainedDiagram explained,
                                        const Diagram& reference) {
  if (auto checked = core::model::check_threshold(parameters.threshold); !checked) {
    return fail(std::move(checked.error()));
  }
  const double t = parameters.threshold.value_or(atlas_infinity);
  auto listed = support::listed_edges(graph);
  if (!listed) {
    return fail(std::move(listed.error()));
  }
  const std::uint64_t m = listed->keys.size();
  // The three summands are one entry each of order, order_positions and ordered_weights. The keys
  // and weights themselves are moved from the listing and take no new room.
  if (auto room = core::memory::check_allocation(
          m, sizeof(EdgeKey) + sizeof(std::uint64_t) + sizeof(double), "atlas edge order");
      !room) {
    return fail(std::move(room.error()));
  }
  PersistenceAtlas atlas;
  atlas.edges = std::move(listed->keys);
  atlas.weights = std::move(listed->weights);
  atlas.order_positions.resize(m);
  std::iota(atlas.order_positions.begin(), atlas.order_positions.end(), std::uint64_t{0});
  // Afterwards order_positions[r] is the index in edges of the edge of rank r: weights 3, 1, 2
  // give positions 1, 2, 0 and ordered weights 1, 2, 3. Ties fall to the edge key, so equal
  // weights stand side by side and the event scan needs to compare neighbours only.
  std::stable_sort(atlas.order_positions.begin(), atlas.order_positions.end(),
                   [&](std::uint64_t a, std::uint64_t b) {
                     return std::tuple(core::order::total_key(atlas.weights[a]), atlas.edges[a]) <
                            std::tuple(core::order::total_key(atlas.weights[b]), atlas.edges[b]);
                   });
  atlas.order.reserve(m);
  atlas.ordered_weights.reserve(m);
  for (const std::uint64_t position : atlas.order_positions) {
    atlas.order.push_back(atlas.edges[position]);
    atlas.ordered_weights.push_back(atlas.weights[position]);
  }
  atlas.graph_digest =
      support::graph_digest(graph.n, parameters.threshold, atlas.edges, atlas.weights);

  atlas.space_formulas.reserve(explained.spaces.size());
  for (std::uint64_t i = 0; i < explained.spaces.size(); ++i) {
    core::cancel::poll();
    const classes::PersistentClassSpace& space = explained.spaces[i];
    auto formula = atlas_space_formula(graph, space);
    if (!formula) {
      return fail(std::move(formula.error()));
    }
    // The lineage is fixed by the graph the atlas was built from. evaluation_of copies it
    // unchanged, so it still identifies a space after moved weights have given that space a new
    // id.
    formula->lineage = atlas_lineage(atlas.graph_digest, i, space.id);
    atlas.space_formulas.push_back(std::move(*formula));
  }

  // Each forest edge later yields a degree 0 bar that dies at the edge's weight, and each
  // component yields one that never dies.
  auto forest = support::h0_provenance(graph, t);
  if (!forest) {
    return fail(std::move(forest.error()));
  }
  atlas.h0_provenance = std::move(forest->edges);
  atlas.components = forest->components;
  atlas.threshold = parameters.threshold;
  atlas.parameters = parameters;
  atlas.explained = std::move(explained);
  atlas.vertex_count = graph.n;

  // Needs every field above in place, since evaluation reads the edges, order, threshold,
  // parameters, spaces and vertex count. On its own graph the atlas must give back the reference
  // bit for bit, with no tolerance.
  auto evaluation = atlas.evaluate(graph);
  if (!evaluation) {
    return fail(std::move(evaluation.error()));
  }
  if (!core::model::diagram_bits_equal(evaluation->bars, reference)) {
    return fail(Error::invalid_input(
        "atlas endpoint formulas do not reproduce the input diagram: expected {}, got {}",
        core::model::debug_text(reference), core::model::debug_text(evaluation->bars)));
  }
  return atlas;
}

}  // namespace

// The name ends up in the message of region_ended. A value that no case lists gets the name of the
// type instead.
std::string_view debug_name(TopologyEventKind kind) {
  switch (kind) {
    case TopologyEventKind::VertexSetChanged:
      return "VertexSetChanged";
    case TopologyEventKind::EdgeSetChanged:
      return "EdgeSetChanged";
    case TopologyEventKind::ThresholdCrossing:
      return "ThresholdCrossing";
    case TopologyEventKind::EqualitySplit:
      return "EqualitySplit";
    case TopologyEventKind::EqualityMerge:
      return "EqualityMerge";
    case TopologyEventKind::OrderSwap:
      return "OrderSwap";
  }
  return "TopologyEventKind";
}

namespace {

// The common new value of a formula's edges, each found by position_of.
Result<double> formula_value(const EndpointFormula& formula, auto position_of,
                             std::span<const double> values) {
  if (formula.edges.empty()) {
    return fail(Error::invalid_input("atlas endpoint has no controlling edge"));
  }
  // The first edge sets the value and the others must match its bits: sources at 2.0 and 2.0 give
  // 2.0, while 2.0 and 2.5 fail. EndpointFormula::value runs no event scan beforehand, so a tie
  // that has come apart can surface here.
  std::optional<double> candidate;
  for (const EdgeKey& edge : formula.edges) {
    const auto position = position_of(edge);
    if (!position) {
      return fail(Error::invalid_input("atlas endpoint edge ({}, {}) is absent", edge.u, edge.v));
    }
    // The position is an index into the key list that position_of searches, so values must run
    // parallel to that list.
    const double value = values[*position];
    if (!candidate) {
      candidate = value;
    } else if (!core::order::same_bits(*candidate, value)) {
      return fail(Error::invalid_input("atlas tied endpoint sources no longer agree"));
    }
  }
  return *candidate;
}

// The lookup for values_at, which builds one index and reuses it for all the formulas of a call.
Result<double> endpoint_value(const EndpointFormula& formula, const support::EdgeIndex& index,
                              std::span<const double> values) {
  return formula_value(
      formula, [&](EdgeKey edge) { return index.position(edge); }, values);
}

}  // namespace

Result<double> EndpointFormula::value(std::span<const EdgeKey> keys,
                                      std::span<const double> values) const {
  return formula_value(
      *this, [&](EdgeKey edge) { return support::position_of(keys, edge); }, values);
}

namespace persistence {

// An essential space has no death formula, so its death sensitivity stays default-constructed.
ClassSensitivity sensitivity_of(const SpaceFormula& formula) {
  return ClassSensitivity{formula.lineage, atlas_endpoint_sensitivity(formula.birth),
                          formula.death ? atlas_endpoint_sensitivity(*formula.death)
                                        : EndpointSensitivity{}};
}

Result<void> check_request(std::uint64_t n, const RipsParameters& parameters) {
  if (auto dimension = check_dimension(parameters); !dimension) {
    return dimension;
  }
  // check_index_space takes the checked form that this call returns, not the raw parameters, which
  // fixes the order of the two tests.
  auto checked = engine::solver::check(parameters);
  if (!checked) {
    return fail(std::move(checked.error()));
  }
  return engine::solver::check_index_space(n, *checked);
}

Result<PersistenceAtlas> build(pipeline::Run& run, const distances::SparseDistanceMatrix& graph) {
  const RipsParameters& parameters = run.parameters();
  // Refused before the run is asked for a reference, so that an unsupported dimension costs no
  // reduction.
  if (auto dimension = check_dimension(parameters); !dimension) {
    return fail(std::move(dimension.error()));
  }
  return core::stop::guard([&]() -> Result<PersistenceAtlas> {
    // The reference by the optimized road: the collapse when asked, else the
    // engine block by block; the run keeps it for the call's other checks.
    const auto& reference = run.reference(graph);
    // The reference belongs to the run and is held by const reference, so its error is copied
    // here, while errors owned by this call are moved.
    if (!reference) {
      return fail(reference.error());
    }
    // Only this copy turns off collapse and factorization, so the explained reduction works on the
    // graph as given. atlas_assemble receives the caller's own parameters, and those are what the
    // atlas stores.
    RipsParameters explain = parameters;
    explain.max_dim = 1;
    explain.collapse_edges = false;
    explain.factorization = core::model::FactorizationMode::Off;
    auto explained =
        classes::persistence::rips_persistence_with_classes_sparse(graph, explain, run.pool());
    if (!explained) {
      return fail(std::move(explained.error()));
    }
    // The two reductions take different roads to the same diagram, so any differing bit ends the
    // build before a formula is derived.
    if (!core::model::diagram_bits_equal(explained->bars, *reference)) {
      return fail(
          Error::invalid_input("optimized and atlas reductions returned different diagrams"));
    }
    return atlas_assemble(graph, parameters, std::move(*explained), *reference);
  });
}

}  // namespace persistence

Result<PersistenceAtlas> PersistenceAtlas::build(const distances::SparseDistanceMatrix& graph,
                                                 const RipsParameters& parameters) {
  pipeline::Run run(parameters);
  return persistence::build(run, graph);
}

// Takes a reduction the caller already has. The checks on max_dim and on explained.bars belong to
// build and are not repeated here; what ties the result to the reference is the evaluation at the
// end of atlas_assemble.
Result<PersistenceAtlas> PersistenceAtlas::assemble(const distances::SparseDistanceMatrix& graph,
                                                    const RipsParameters& parameters,
                                                    classes::ExplainedDiagram explained,
                                                    const Diagram& reference) {
  return core::stop::guard(
      [&] { return atlas_assemble(graph, parameters, std::move(explained), reference); });
}

// Gives no event or exactly one. The graph scan and check_vertex_count share it, so both refuse a
// changed count with the same message.
std::vector<TopologyEvent> PersistenceAtlas::vertex_events(std::uint64_t n) const {
  std::vector<TopologyEvent> events;
  if (n != vertex_count) {
    TopologyEvent event;
    event.kind = TopologyEventKind::VertexSetChanged;
    event.before = static_cast<double>(vertex_count);
    event.after = static_cast<double>(n);
    events.push_back(event);
  }
  return events;
}

// Returns the new weights with the events found. The weights run parallel to edges only if the
// vertex and edge sets are unchanged: after a vertex event the list is empty, and after an edge
// event it follows the new graph's own edge list. Failures are raised rather than returned, so
// callers need a core::stop::guard around the call, as values_at has.
std::pair<std::vector<double>, std::vector<TopologyEvent>>
PersistenceAtlas::updated_values_and_events(const distances::SparseDistanceMatrix& graph) const {
  std::vector<TopologyEvent> events = vertex_events(graph.n);
  if (!events.empty()) {
    return {{}, std::move(events)};
  }
  // The usual case, the same edges, is read in one walk that keeps only the
  // weights; any difference sends the scan to the full edge list.
  std::vector<double> values;
  // Equal counts come first, as they keep the index into edges below in range. The walk then
  // compares by position, which relies on edges being stored in the walk's order.
  bool same_edges = graph.edge_count() == edges.size();
  if (same_edges) {
    if (auto room = core::memory::check_allocation(edges.size(), sizeof(double), "atlas weights");
        !room) {
      core::stop::raise(std::move(room.error()));
    }
    values.reserve(edges.size());
    graph.for_each_triplet([&](const distances::Triplet& edge) {
      same_edges = edges[values.size()] == EdgeKey{edge.i, edge.j};
      values.push_back(edge.d);
      // A false result ends the walk at the first difference. The weights gathered so far are then
      // replaced from the full listing.
      return same_edges;
    });
  }
  if (!same_edges) {
    auto listed = support::listed_edges(graph);
    if (!listed) {
      core::stop::raise(std::move(listed.error()));
    }
    values = std::move(listed->weights);
    const std::vector<EdgeKey>& keys = listed->keys;
    TopologyEvent event;
    event.kind = TopologyEventKind::EdgeSetChanged;
    // The first edge of `from` that `in` lacks, with its weight.
    const auto first_missing = [](std::span<const EdgeKey> from, std::span<const double> from_weights,
                                  std::span<const EdgeKey> in)
        -> std::optional<std::pair<EdgeKey, double>> {
      for (std::uint64_t k = 0; k < from.size(); ++k) {
        if (k % atlas_scan_block == 0) {
          core::cancel::poll();
        }
        if (!support::position_of(in, from[k])) {
          return std::pair{from[k], from_weights[k]};
        }
      }
      return std::nullopt;
    };
    // One event stands for the whole change, and a dropped edge goes before an added one. If edges
    // a, b become a, c, the event names b with its old weight and does not mention c.
    if (auto dropped = first_missing(edges, weights, keys)) {
      event.edge = dropped->first;
      event.before = dropped->second;
    } else if (auto added = first_missing(keys, values, edges)) {
      event.edge = added->first;
      event.after = added->second;
    }
    events.push_back(event);
    // Returns early because the scans below pair old and new weights by position, which has no
    // meaning once the edge lists differ.
    return {std::move(values), std::move(events)};
  }
  const double t = threshold.value_or(atlas_infinity);
  for (std::uint64_t j = 0; j < edges.size(); ++j) {
    if (j % atlas_scan_block == 0) {
      core::cancel::poll();
    }
    // The threshold itself counts as inside. With a threshold of 2, a move from 1.9 to 2.0 is no
    // event, but one from 2.0 to 2.1 is. These events precede the order events, so a refusal names
    // a crossing first.
    if ((weights[j] <= t) != (values[j] <= t)) {
      TopologyEvent event;
      event.kind = TopologyEventKind::ThresholdCrossing;
      event.edge = edges[j];
      event.before = weights[j];
      event.after = values[j];
      events.push_back(event);
    }
  }
  // Neighbours in the old order are enough: if every adjacent pair keeps its relation, the whole
  // order holds. Old weights 1, 2, 2 moving to 1, 3, 3 give no event, while 4, 3, 3 give one
  // OrderSwap for the first pair. Writing i + 1 on the left keeps an empty order from wrapping the
  // unsigned bound.
  for (std::uint64_t i = 0; i + 1 < order.size(); ++i) {
    if (i % atlas_scan_block == 0) {
      core::cancel::poll();
    }
    const double oa = ordered_weights[i];
    const double ob = ordered_weights[i + 1];
    const double na = values[order_positions[i]];
    const double nb = values[order_positions[i + 1]];
    std::optional<TopologyEventKind> kind;
    // Pairs that were equal can only split, in whichever direction. Pairs that were distinct can
    // merge or swap.
    if (core::order::same_bits(oa, ob)) {
      if (!core::order::same_bits(na, nb)) {
        kind = TopologyEventKind::EqualitySplit;
      }
    } else if (core::order::same_bits(na, nb)) {
      kind = TopologyEventKind::EqualityMerge;
    } else if (na > nb) {
      kind = TopologyEventKind::OrderSwap;
    }
    if (kind) {
      events.push_back(TopologyEvent{*kind, order[i], order[i + 1], oa, na, ob, nb});
    }
  }
  return {std::move(values), std::move(events)};
}

// Lets a caller test the vertex count before it has a graph to pass.
Result<void> PersistenceAtlas::check_vertex_count(std::uint64_t n) const {
  const std::vector<TopologyEvent> events = vertex_events(n);
  if (!events.empty()) {
    return fail(region_ended(events.front()));
  }
  return {};
}

// Reads the diagram, ids and scales for new weights, or fails with the first event. previous may
// be null; it only saves hashing for spaces whose numbers did not change and does not alter the
// result's layout.
Result<AtlasValues> PersistenceAtlas::values_at(const distances::SparseDistanceMatrix& graph,
                                                const AtlasValues* previous) const {
  return core::stop::guard([&]() -> Result<AtlasValues> {
    auto [values, events] = updated_values_and_events(graph);
    if (!events.empty()) {
      return fail(region_ended(events.front()));
    }
    // The index is over the stored edges, yet its positions also fit values, because the empty
    // event list has shown that the edge set is the same.
    auto index = support::EdgeIndex::of(edges);
    if (!index) {
      return fail(std::move(index.error()));
    }
    // An infinite threshold reads like none: a cocycle's scale is finite.
    double essential_scale = 0.0;
    // Without a finite threshold, essential classes take the largest current weight as their
    // scale: weights 1 and 2.5 give 2.5, and a graph without edges gives 0.
    if (threshold && std::isfinite(*threshold)) {
      essential_scale = *threshold;
    } else {
      for (const double value : values) {
        essential_scale = std::max(essential_scale, value);
      }
    }
    const std::size_t spaces = std::min(explained.spaces.size(), space_formulas.size());
    std::uint64_t class_count = 0;
    std::uint64_t pair_count = 0;
    for (std::size_t i = 0; i < spaces; ++i) {
      class_count += explained.spaces[i].classes.size();
      pair_count += explained.spaces[i].critical_pairs.size();
    }
    // Values made for another atlas (or none) lend nothing.
    if (previous != nullptr &&
        (previous->space_bars.size() != spaces || previous->scales.size() != spaces ||
         previous->space_ids.size() != spaces || previous->class_ids.size() != class_count)) {
      previous = nullptr;
    }
    AtlasValues out;
    out.space_bars.reserve(spaces);
    out.scales.reserve(spaces);
    out.space_ids.reserve(spaces);
    out.class_ids.reserve(class_count);
    out.critical_values.reserve(pair_count);
    for (std::size_t i = 0; i < spaces; ++i) {
      if (i % atlas_scan_block == 0) {
        core::cancel::poll();
      }
      const classes::PersistentClassSpace& space = explained.spaces[i];
      const SpaceFormula& formula = space_formulas[i];
      auto birth = endpoint_value(formula.birth, *index, values);
      if (!birth) {
        return fail(std::move(birth.error()));
      }
      // Stays infinite for a space without a death formula. For a positive finite death, taking
      // one from its bit pattern below gives the next smaller double, so a death of 1.0 yields a
      // scale of 1 - 2^-53.
      double death = atlas_infinity;
      if (formula.death) {
        auto value = endpoint_value(*formula.death, *index, values);
        if (!value) {
          return fail(std::move(value.error()));
        }
        death = *value;
      }
      // A finite space's classes live just below its death.
      const double scale =
          std::isfinite(death) ? std::bit_cast<double>(std::bit_cast<std::uint64_t>(death) - 1)
                               : essential_scale;
      const Bar bar{1, *birth, death};
      const std::size_t first_class = out.class_ids.size();
      // The ids are computed from the bar, the scale, the modulus and the classes, and the last
      // two are fixed in the atlas, so equal bits in the first two let the old ids stand. The
      // scale needs its own test: an essential bar can stay put while the largest weight, and with
      // it the scale, moves.
      if (previous != nullptr && core::order::same_bits(previous->space_bars[i].birth, bar.birth) &&
          core::order::same_bits(previous->space_bars[i].death, bar.death) &&
          core::order::same_bits(previous->scales[i], scale)) {
        out.space_ids.push_back(previous->space_ids[i]);
        out.class_ids.insert(out.class_ids.end(), previous->class_ids.begin() + first_class,
                             previous->class_ids.begin() + first_class + space.classes.size());
      } else {
        // A space without classes has no cocycle to ask, so the modulus comes from the parameters.
        const std::uint32_t modulus =
            space.classes.empty() ? parameters.modulus : space.classes.front().cocycle.modulus;
        const classes::IntervalGroupId id =
            classes::canonical::group_id(bar, modulus, space.classes, scale);
        out.space_ids.push_back(id);
        // Each class id is derived from the space's id and the class's place k, so the space's id
        // has to be known first.
        for (std::uint64_t k = 0; k < space.classes.size(); ++k) {
          out.class_ids.push_back(
              classes::canonical::basis_class_id(id, k, space.classes[k].cocycle, scale));
        }
      }
      // Pairs are valued from their own vertices and appended to one flat list across all spaces.
      // evaluation_of reads that list back in the same nested order, so the two loops must change
      // together.
      for (const classes::CriticalPair& pair : space.critical_pairs) {
        auto birth_value = support::evaluate_critical(pair.birth_vertices, *index, values);
        if (!birth_value) {
          return fail(std::move(birth_value.error()));
        }
        // A pair without death vertices keeps the death value stored in the atlas.
        double death_value = pair.death_value;
        if (pair.death_vertices) {
          auto evaluated = support::evaluate_critical(*pair.death_vertices, *index, values);
          if (!evaluated) {
            return fail(std::move(evaluated.error()));
          }
          death_value = *evaluated;
        }
        out.critical_values.emplace_back(*birth_value, death_value);
      }
      out.space_bars.push_back(bar);
      out.scales.push_back(scale);
    }
    // components comes from the atlas's holder (an artifact may carry any
    // count): the bars pass the memory gate.
    const std::uint64_t bar_count = h0_provenance.size() + class_count;
    // The sum saturates, so a huge component count cannot wrap round to a small one and pass the
    // gate.
    if (auto room = core::memory::check_allocation(core::checked::saturating_add(bar_count, components),
                                                   sizeof(Bar), "atlas diagram");
        !room) {
      return fail(std::move(room.error()));
    }
    out.bars.reserve(bar_count + components);
    for (const EdgeKey& edge : h0_provenance) {
      const auto position = index->position(edge);
      if (!position) {
        return fail(Error::invalid_input("atlas endpoint edge ({}, {}) is absent", edge.u, edge.v));
      }
      // A forest edge of weight 0 would give a bar that dies where it is born, so it is left out.
      // Edges of weight 0 and 0.5 with one component give the bars (0, 0.5) and (0, infinity).
      if (values[*position] > 0.0) {
        out.bars.push_back({0, 0.0, values[*position]});
      }
    }
    out.bars.insert(out.bars.end(), components, Bar{0, 0.0, atlas_infinity});
    for (std::size_t i = 0; i < spaces; ++i) {
      // The bar is repeated once for each class: a space with two classes on (1, 2) adds two equal
      // bars.
      out.bars.insert(out.bars.end(), explained.spaces[i].classes.size(), out.space_bars[i]);
    }
    // The bars were gathered by source: forest, components, then spaces. atlas_assemble compares
    // them with a diagram computed elsewhere, so they need a common form first.
    core::model::canonicalize(out.bars);
    return out;
  });
}

// Expects values that values_at of this same atlas made, since it indexes the stored spaces by
// their position. The bars are moved out of the argument, which is why it is taken by value.
AtlasEvaluation PersistenceAtlas::evaluation_of(AtlasValues values) const {
  AtlasEvaluation evaluation;
  evaluation.bars = std::move(values.bars);
  const std::size_t spaces = values.space_bars.size();
  evaluation.spaces.reserve(spaces);
  evaluation.sensitivities.reserve(spaces);
  // Cursors into the flat lists, never reset between spaces: if two spaces have two classes and
  // one, the first takes ids 0 and 1 and the second takes id 2.
  std::size_t next_class = 0;
  std::size_t next_pair = 0;
  for (std::size_t i = 0; i < spaces; ++i) {
    const classes::PersistentClassSpace& space = explained.spaces[i];
    EvaluatedClassSpace& evaluated = evaluation.spaces.emplace_back();
    evaluated.lineage = space_formulas[i].lineage;
    classes::PersistentClassSpace& out = evaluated.space;
    out.id = values.space_ids[i];
    out.bar = values.space_bars[i];
    out.classes.reserve(space.classes.size());
    for (std::uint64_t k = 0; k < space.classes.size(); ++k) {
      const classes::Cocycle& cocycle = space.classes[k].cocycle;
      classes::PersistentClass& basis_class = out.classes.emplace_back();
      basis_class.group_id = out.id;
      basis_class.id = values.class_ids[next_class++];
      basis_class.index = k;
      basis_class.bar = out.bar;
      // Terms and modulus carry over unchanged from the atlas; only the scale is new.
      basis_class.cocycle = {cocycle.terms, values.scales[i], cocycle.modulus};
    }
    out.critical_pairs.reserve(space.critical_pairs.size());
    for (const classes::CriticalPair& pair : space.critical_pairs) {
      // The copy keeps the pair's vertices, and the two values are then overwritten.
      classes::CriticalPair& revalued = out.critical_pairs.emplace_back(pair);
      std::tie(revalued.birth_value, revalued.death_value) = values.critical_values[next_pair++];
    }
    evaluation.sensitivities.push_back(persistence::sensitivity_of(space_formulas[i]));
  }
  return evaluation;
}

Result<AtlasEvaluation> PersistenceAtlas::evaluate(
    const distances::SparseDistanceMatrix& graph) const {
  auto values = values_at(graph);
  if (!values) {
    return fail(std::move(values.error()));
  }
  // evaluation_of returns no Result of its own, so it is wrapped here; values_at already brings
  // its own guard.
  return core::stop::guard([&]() -> Result<AtlasEvaluation> {
    return evaluation_of(std::move(*values));
  });
}

}  // namespace kyven::atlas
