/*
 * Decides whether a program still holds for a new graph, and computes the H0 forest and bars. The
 * topology checks rest on the listed edges being in row order: once the new graph's list agrees,
 * its k-th edge can be matched with the program's k-th membership flag and walked beside the old
 * graph. One entry point gathers events for a caller that wants to know what changed, the other
 * stops at a failed condition and otherwise returns the new weights. The H0 bars are read off the
 * spanning forest, and the critical pair order stands apart from both.
 */
#include "program/topology.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "engine/forest.hpp"

namespace kyven::program::topology {

namespace {

constexpr double topology_infinity = std::numeric_limits<double>::infinity();

double program_threshold(const PersistenceProgram& program) {
  // With no threshold, infinity lets every finite weight pass the test d <= t.
  return program.params.threshold.value_or(topology_infinity);
}

// Whether the new graph's edges, in row order, are the listed edges position
// by position; nothing is allocated.
bool same_listed_edges(const PersistenceProgram& program,
                       const distances::SparseDistanceMatrix& graph) {
  const std::vector<EdgeKey>& listed = program.listed_edges;
  // Equal counts keep listed[k] in range during the walk below, which ends at the first mismatch.
  if (graph.edge_count() != listed.size()) {
    return false;
  }
  std::uint64_t k = 0;
  bool same = true;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    same = listed[k] == EdgeKey{edge.i, edge.j};
    ++k;
    return same;
  });
  return same;
}

// The first edge of from, in its order, that the ascending in lacks.
std::optional<EdgeKey> first_missing(std::span<const EdgeKey> from, std::span<const EdgeKey> in) {
  for (std::uint64_t k = 0; k < from.size(); ++k) {
    if (k % engine::forest::scan_block == 0) {
      core::cancel::poll();
    }
    // The binary search needs the second list in ascending order; the first may be in any order.
    if (!std::binary_search(in.begin(), in.end(), from[k])) {
      return from[k];
    }
  }
  return std::nullopt;
}

// The edge that names an edge-set change: the first listed edge the new
// graph lacks, else the first new edge the program does not list.
std::optional<EdgeKey> changed_edge(const PersistenceProgram& program,
                                    const distances::SparseDistanceMatrix& graph) {
  std::vector<EdgeKey> edges;
  core::memory::require(graph.edge_count(), sizeof(EdgeKey), "program topology edges");
  edges.reserve(graph.edge_count());
  // Rows ascending and u < v: the list is ascending like the listed edges.
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    edges.push_back({edge.i, edge.j});
    return true;
  });
  // A dropped edge is named ahead of an added one: with (0,1), (1,2) listed and (0,1), (0,2) in
  // the new graph, the result is (1,2). The second search matters when edges were only added.
  if (auto dropped = first_missing(program.listed_edges, edges)) {
    return dropped;
  }
  return first_missing(edges, program.listed_edges);
}

// The contract of one separator pair: an edge of weight exactly +0.0. A
// vertex outside the graph has no edge.
bool separator_holds(const distances::SparseDistanceMatrix& graph, EdgeKey pair) {
  if (pair.u >= graph.n || pair.v >= graph.n) {
    return false;
  }
  // Comparing bits rejects -0.0, whose sign bit is set, as well as any nonzero weight.
  return std::bit_cast<std::uint64_t>(graph.get(pair.u, pair.v)) == 0;
}

bool exact_zero(double weight) { return std::bit_cast<std::uint64_t>(weight) == 0; }

// The listed edges that weigh exactly +0.0 in the new graph and did not in
// the program's: each can join a separator the block search would cut at, so
// the program's atoms need not be the new graph's blocks any more. The lists
// agree (checked before), so both graphs are walked row by row side by side.
template <class Visit>
void each_new_zero(const PersistenceProgram& program, const distances::SparseDistanceMatrix& graph,
                   Visit&& visit) {
  const distances::SparseDistanceMatrix& old_graph = program.graph;
  std::uint64_t m = 0;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    if (!exact_zero(edge.d)) {
      return true;
    }
    // m is a cursor into the old graph's rows. The max jumps to the start of a new row but never
    // steps back within the current one, and the loop then passes over entries other than edge.j.
    // It has no bound of its own: it ends because the old graph is known to hold this edge, so
    // callers must compare the edge lists first.
    m = std::max(m, old_graph.offsets[edge.i]);
    while (old_graph.neighbors[m] != edge.j) {
      ++m;
    }
    // True continues the walk, so an edge that was already +0.0 is passed over without a visit;
    // otherwise the visitor decides whether to go on.
    return exact_zero(old_graph.distances[m]) || visit(EdgeKey{edge.i, edge.j});
  });
}

ProgramEvent topology_event(AtomChangeReason reason, std::optional<EdgeKey> edge) {
  ProgramEvent event;
  event.edge = edge;
  event.reason = reason;
  return event;
}

Result<std::vector<double>> checked_weights(const PersistenceProgram& program,
                                            const distances::SparseDistanceMatrix& graph) {
  if (graph.n != program.graph.n) {
    return fail(Error::invalid_input("persistence program topology ended at VertexSetChanged"));
  }
  const std::vector<EdgeKey>& listed = program.listed_edges;
  if (graph.edge_count() != listed.size()) {
    return fail(Error::invalid_input("persistence program topology ended at EdgeSetChanged"));
  }
  if (auto room = core::memory::check_allocation(listed.size(), sizeof(double),
                                                 "program edge weights");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<double> weights;
  weights.reserve(listed.size());
  const double t = program_threshold(program);
  std::optional<std::string_view> ended;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    // Each earlier edge added one weight or ended the walk, so the size is also this edge's
    // position in the list.
    const std::uint64_t k = weights.size();
    if (listed[k] != EdgeKey{edge.i, edge.j}) {
      // A weight may move freely on its own side of the threshold. With t = 2.0 and membership
      // true, 2.0 still holds and 2.5 ends the topology; with membership false it is the other way
      // round.
      ended = "EdgeSetChanged";
    } else if ((edge.d <= t) != program.membership[k]) {
      ended = "ThresholdCrossing";
    } else {
      weights.push_back(edge.d);
    }
    return !ended;
  });
  // Must come before the zero search below, which relies on both graphs having the same edges.
  if (ended) {
    return fail(Error::invalid_input("persistence program topology ended at {}", *ended));
  }
  for (std::uint64_t k = 0; k < program.separator_edges.size(); ++k) {
    if (k % engine::forest::scan_block == 0) {
      core::cancel::poll();
    }
    if (!separator_holds(graph, program.separator_edges[k])) {
      return fail(
          Error::invalid_input("persistence program topology ended at SeparatorContractChanged"));
    }
  }
  bool new_zero = false;
  // One new zero settles the answer, so the visitor returns false to stop the walk.
  each_new_zero(program, graph, [&](EdgeKey) {
    new_zero = true;
    return false;
  });
  if (new_zero) {
    return fail(
        Error::invalid_input("persistence program topology ended at SeparatorContractChanged"));
  }
  return weights;
}

}  // namespace

// Conditions are tested in stages, and a stage that finds something returns before the next. A
// vertex or edge set change gives a single event, while threshold crossings and separator changes
// are listed one per edge.
std::vector<ProgramEvent> program_topology_events(const PersistenceProgram& program,
                                                  const distances::SparseDistanceMatrix& graph) {
  std::vector<ProgramEvent> events;
  if (graph.n != program.graph.n) {
    events.push_back(topology_event(AtomChangeReason::VertexSetChanged, std::nullopt));
    return events;
  }
  if (!same_listed_edges(program, graph)) {
    events.push_back(topology_event(AtomChangeReason::EdgeSetChanged, changed_edge(program, graph)));
    return events;
  }
  // The edge lists agree, so the new graph's k-th edge is the k-th listed one.
  const double t = program_threshold(program);
  std::uint64_t k = 0;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    if ((edge.d <= t) != program.membership[k]) {
      core::memory::make_room(events, 1, "program topology events");
      events.push_back(topology_event(AtomChangeReason::ThresholdCrossing, EdgeKey{edge.i, edge.j}));
    }
    ++k;
    return true;
  });
  // Crossings are reported alone; separators are examined only when no edge crossed.
  if (!events.empty()) {
    return events;
  }
  for (std::uint64_t s = 0; s < program.separator_edges.size(); ++s) {
    if (s % engine::forest::scan_block == 0) {
      core::cancel::poll();
    }
    const EdgeKey pair = program.separator_edges[s];
    if (!separator_holds(graph, pair)) {
      core::memory::make_room(events, 1, "program topology events");
      events.push_back(topology_event(AtomChangeReason::SeparatorContractChanged, pair));
    }
  }
  // No edge is reported twice: the loop above names pairs that do not weigh +0.0 in the new graph,
  // this walk names edges that do.
  each_new_zero(program, graph, [&](EdgeKey edge) {
    core::memory::make_room(events, 1, "program topology events");
    events.push_back(topology_event(AtomChangeReason::SeparatorContractChanged, edge));
    return true;
  });
  return events;
}

Result<std::vector<double>> check_program_topology(const PersistenceProgram& program,
                                                   const distances::SparseDistanceMatrix& graph) {
  return core::stop::guard([&] { return checked_weights(program, graph); });
}

Result<H0Provenance> h0_provenance(const distances::SparseDistanceMatrix& graph,
                                   std::optional<double> threshold) {
  return core::stop::guard([&]() -> Result<H0Provenance> {
    auto forest = engine::forest::spanning_forest<EdgeKey>(
        graph, threshold.value_or(topology_infinity), engine::forest::TieOrder::LargerIndexFirst,
        "program forest");
    if (!forest) {
      return fail(std::move(forest.error()));
    }
    return H0Provenance{std::move(forest->edges), forest->components, forest->scanned};
  });
}

Result<H0Diagram> h0_diagram(const distances::SparseDistanceMatrix& graph,
                             std::optional<double> threshold) {
  auto forest = h0_provenance(graph, threshold);
  if (!forest) {
    return fail(std::move(forest.error()));
  }
  // An upper bound, one bar per forest edge and one per component. Forest edges of weight 0, 1 and
  // 2 in one component ask for room for 4 bars and give 3: deaths at 1, 2 and infinity.
  if (auto room = core::memory::check_allocation(forest->edges.size() + forest->components,
                                                 sizeof(Bar), "program H0 bars");
      !room) {
    return fail(std::move(room.error()));
  }
  H0Diagram diagram;
  diagram.scanned = forest->scanned;
  diagram.bars.reserve(forest->edges.size() + forest->components);
  for (const EdgeKey& edge : forest->edges) {
    const double w = graph.get(edge.u, edge.v);
    // Components merged at 0 were never apart: no bar.
    if (w > 0.0) {
      diagram.bars.push_back(Bar{0, 0.0, w});
    }
  }
  for (std::uint64_t c = 0; c < forest->components; ++c) {
    diagram.bars.push_back(Bar{0, 0.0, topology_infinity});
  }
  return diagram;
}

double terminal_level(const distances::SparseDistanceMatrix& graph,
                      std::optional<double> threshold) {
  // A given threshold wins even when it exceeds the weights: threshold 5 with a largest weight of
  // 3 gives 5.
  if (threshold) {
    return *threshold;
  }
  double level = 0.0;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    level = std::max(level, edge.d);
    return true;
  });
  return level;
}

CriticalPairKey critical_pair_key(const core::model::CriticalPair& pair) {
  return CriticalPairKey{pair.birth_vertices, pair.death_vertices};
}

std::strong_ordering critical_pair_order(const core::model::CriticalPair& a,
                                         const core::model::CriticalPair& b) {
  if (const auto birth = a.birth_vertices <=> b.birth_vertices; birth != 0) {
    return birth;
  }
  // With at least one death absent, comparing has_value() puts the absent one first, as false
  // orders before true, and makes two absent ones equal. Past this test both lists exist and can
  // be dereferenced.
  if (!a.death_vertices || !b.death_vertices) {
    return a.death_vertices.has_value() <=> b.death_vertices.has_value();
  }
  return *a.death_vertices <=> *b.death_vertices;
}

}  // namespace kyven::program::topology
