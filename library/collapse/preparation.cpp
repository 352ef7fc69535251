/*
 * Prepares the input that the collapse schedules share and assembles their result. bound_of checks
 * the threshold and settles the working one, and prepare_within then turns the edges within it
 * into an edge list in fixed order plus adjacency arrays whose entries point back into that list
 * by index. A schedule is expected to clear live on the edges it removes and to log each through
 * record_removal. finish then takes the counts from the steps and the reduced graph from the live
 * flags, so the two have to agree.
 */
#include "collapse/preparation.hpp"

#include <cmath>
#include <utility>

#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"

namespace kyven::collapse::preparation {

namespace {

// An edge on its way into edge order, with its place in the order the input
// visits its edges (larger endpoint ascending, then smaller endpoint
// ascending), which is also the order that fills every adjacency list
// sorted.
struct Visited {
  double value;
  std::uint32_t v;
  std::uint32_t u;
  std::uint64_t visit;
};

// Longer first, then by larger endpoint, then by smaller endpoint.
template <class Edge>
bool precedes(const Edge& a, const Edge& b) {
  if (auto c = core::order::total_compare(a.value, b.value); c != 0) {
    return c > 0;
  }
  if (a.v != b.v) {
    return a.v < b.v;
  }
  return a.u < b.u;
}

// Walks the edges twice: once to count them, so that room is checked before the arrays are
// allocated, and once to store them. Both walks must visit the same edges.
template <class Matrix>
Result<PreparedCollapse> prepare_within(const Matrix& matrix, std::optional<double> threshold,
                                        double working) {
  const std::uint64_t n = matrix.n;
  // Vertices are stored as 32-bit neighbours, as in the reduced graph.
  if (n > distances::SparseDistanceMatrix::max_vertices) {
    return fail(Error::invalid_input("sparse matrix holds at most {} points, got {}",
                                     distances::SparseDistanceMatrix::max_vertices, n));
  }
  std::uint64_t count = 0;
  matrix.for_each_edge(working, [&](std::uint64_t, std::uint64_t, double) { ++count; });
  // Covers visited, prepared.edges and index_of, one entry of each per edge.
  if (auto room = core::memory::check_allocation(
          count, sizeof(Visited) + sizeof(EdgeRec) + sizeof(std::uint64_t), "collapse edge list");
      !room) {
    return fail(room.error());
  }
  if (auto room = core::memory::check_allocation(
          2 * count, sizeof(std::uint32_t) + sizeof(double) + sizeof(std::uint64_t),
          "collapse adjacency lists");
      !room) {
    return fail(room.error());
  }

  PreparedCollapse prepared;
  prepared.requested_threshold = threshold;
  prepared.vertex_count = n;
  Adjacency& adjacency = prepared.adjacency;
  // Degrees are counted one slot ahead, at x + 1, so that the running sum below leaves the start
  // of x's list at x. For the edges 01, 02, 12 the counts 0, 2, 2, 2 become 0, 2, 4, 6.
  adjacency.offsets.assign(n + 1, 0);
  std::vector<Visited> visited;
  visited.reserve(count);
  double largest = 0.0;
  matrix.for_each_edge(working, [&](std::uint64_t i, std::uint64_t j, double d) {
    visited.push_back({d, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j),
                       visited.size()});
    ++adjacency.offsets[i + 1];
    ++adjacency.offsets[j + 1];
    largest = std::fmax(largest, d);
  });
  // largest starts at 0.0, so an edgeless graph without a threshold gets level 0.0.
  prepared.terminal_level = std::isfinite(working) ? working : largest;

  for (std::uint64_t x = 0; x < n; ++x) {
    adjacency.offsets[x + 1] += adjacency.offsets[x];
  }
  adjacency.neighbours.resize(2 * count);
  adjacency.values.resize(2 * count);
  adjacency.edges.resize(2 * count);
  // A vertex's smaller neighbours arrive while its own row is visited, in
  // ascending order, and its larger ones afterwards, row by row: every list
  // comes out sorted by neighbour. The edge slot holds the visit number until
  // the edge order is known.
  std::vector<std::uint64_t> cursor(adjacency.offsets.begin(), adjacency.offsets.end() - 1);
  for (const Visited& edge : visited) {
    for (auto [x, y] : {std::pair{edge.v, edge.u}, std::pair{edge.u, edge.v}}) {
      // cursor[x] is the next free slot of x's list and finishes at offsets[x + 1].
      const std::uint64_t at = cursor[x]++;
      adjacency.neighbours[at] = y;
      adjacency.values[at] = edge.value;
      adjacency.edges[at] = edge.visit;
    }
  }

  // Sorting has to wait until the lists are filled, because the fill relies on visit order. Edges
  // 01, 02, 12 with values 2, 3, 2 become 02, 01, 12, and index_of then reads 1, 0, 2 by visit
  // number.
  std::sort(visited.begin(), visited.end(), precedes<Visited>);
  std::vector<std::uint64_t> index_of(count);
  prepared.edges.resize(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const Visited& edge = visited[k];
    index_of[edge.visit] = k;
    prepared.edges[k] = EdgeRec{edge.u, edge.v, edge.value, true};
  }
  // Replaces the visit numbers with positions in prepared.edges, so an adjacency entry leads
  // straight to its edge record.
  for (std::uint64_t& slot : adjacency.edges) {
    slot = index_of[slot];
  }
  // No entry is removed yet, so each live range starts out as the whole list; removals lower ends
  // and leave offsets alone.
  adjacency.ends.assign(adjacency.offsets.begin() + 1, adjacency.offsets.end());
  return prepared;
}

}  // namespace

// Shares the comparison used for the sort above, so edge records ordered with it match the indices
// in prepared.edges.
bool EdgeOrder::operator()(const EdgeRec& a, const EdgeRec& b) const { return precedes(a, b); }

Result<Bound> bound_of(const distances::SparseDistanceMatrix&, std::optional<double> threshold) {
  if (auto checked = core::model::check_threshold(threshold); !checked) {
    return fail(checked.error());
  }
  return Bound{threshold, threshold.value_or(std::numeric_limits<double>::infinity())};
}

Result<Bound> bound_of(const distances::DistanceMatrix& matrix, std::optional<double> threshold) {
  if (auto checked = core::model::check_threshold(threshold); !checked) {
    return fail(checked.error());
  }
  // The enclosing radius is worked out only when no threshold is given, and requested then stays
  // empty, so the radius is not passed off as the caller's choice.
  return Bound{threshold, threshold ? *threshold : matrix.enclosing_radius()};
}

Result<PreparedCollapse> prepare(const distances::SparseDistanceMatrix& graph, const Bound& bound) {
  return core::stop::guard([&] { return prepare_within(graph, bound.requested, bound.working); });
}

Result<PreparedCollapse> prepare(const distances::DistanceMatrix& matrix, const Bound& bound) {
  return core::stop::guard([&] { return prepare_within(matrix, bound.requested, bound.working); });
}

namespace {

template <class Matrix>
Result<PreparedCollapse> prepare_as_given(const Matrix& matrix, std::optional<double> threshold) {
  auto bound = bound_of(matrix, threshold);
  if (!bound) {
    return fail(bound.error());
  }
  // A Bound argument picks the overloads above that do the work, so this does not call back into
  // the threshold overloads below.
  return prepare(matrix, *bound);
}

}  // namespace

Result<PreparedCollapse> prepare(const distances::SparseDistanceMatrix& graph,
                                 std::optional<double> threshold) {
  return prepare_as_given(graph, threshold);
}

Result<PreparedCollapse> prepare(const distances::DistanceMatrix& matrix,
                                 std::optional<double> threshold) {
  return prepare_as_given(matrix, threshold);
}

Result<core::pool::WorkerPool> build_pool(std::uint64_t threads) {
  return core::pool::WorkerPool::build(threads);
}

model::CollapseStatistics starting_statistics(const PreparedCollapse& prepared) {
  model::CollapseStatistics statistics;
  statistics.input_edges = prepared.edges.size();
  // Provisional: finish overwrites it once the removals are known.
  statistics.kept_edges = prepared.edges.size();
  return statistics;
}

// Copies the witness into the step, so the caller may reuse its buffer. It touches neither the
// edge's live flag nor the adjacency lists; those are the caller's to update.
void record_removal(std::vector<model::RemovalStep>& steps, model::CollapseStatistics& statistics,
                    const EdgeRec& edge, model::SchedulePosition position,
                    std::span<const model::WitnessSegment> witness) {
  statistics.witness_segments += witness.size();
  steps.push_back({edge.u, edge.v, edge.value, position, {witness.begin(), witness.end()}});
}

Result<model::CollapsedRips> finish(std::optional<double> requested_threshold,
                                    std::uint64_t vertex_count, double terminal_level,
                                    const Outcome& outcome, std::vector<EdgeRec> edges,
                                    std::vector<model::RemovalStep> steps,
                                    model::CollapseStatistics statistics) {
  // Read before steps is moved into the certificate. There must be one step per edge that is no
  // longer live: 10 edges and 3 steps give 7 kept, the number the loop below has to collect.
  statistics.removed_edges = steps.size();
  statistics.kept_edges = edges.size() - statistics.removed_edges;

  model::CollapseCertificate certificate;
  certificate.requested_threshold = requested_threshold;
  certificate.terminal_level = terminal_level;
  certificate.vertex_count = vertex_count;
  certificate.input_edge_count = edges.size();
  certificate.output_edge_count = statistics.kept_edges;
  // The serial and ordered schedules record the same version, and only the adaptive one fills in
  // objective, completeness and work.
  switch (outcome.schedule) {
    case CollapseSchedule::Serial:
    case CollapseSchedule::Ordered:
      certificate.algorithm_version = model::serial_version;
      break;
    case CollapseSchedule::Rounds:
      certificate.algorithm_version = model::rounds_version;
      break;
    case CollapseSchedule::Adaptive:
      certificate.algorithm_version = model::adaptive_version;
      certificate.objective = outcome.objective;
      certificate.completeness = outcome.completeness;
      certificate.work_limit = outcome.work_limit;
      certificate.work = outcome.work;
      break;
  }

  if (auto room = core::memory::check_allocation(statistics.kept_edges,
                                                 sizeof(distances::Triplet),
                                                 "collapse reduced graph");
      !room) {
    return fail(room.error());
  }
  std::vector<distances::Triplet> kept;
  kept.reserve(statistics.kept_edges);
  for (const EdgeRec& edge : edges) {
    if (edge.live) {
      kept.push_back({edge.u, edge.v, edge.value});
    }
  }
  edges = {};
  auto reduced = distances::SparseDistanceMatrix::from_triplets(vertex_count, kept);
  if (!reduced) {
    return fail(std::move(reduced.error()));
  }
  certificate.steps = std::move(steps);
  return model::CollapsedRips{std::move(certificate), std::move(*reduced), statistics};
}

Result<model::CollapsedRips> finish(PreparedCollapse prepared, const Outcome& outcome,
                                    std::vector<model::RemovalStep> steps,
                                    model::CollapseStatistics statistics) {
  // finish reads no adjacency, so the lists, with two entries per edge, are released before the
  // reduced graph is allocated.
  prepared.adjacency = {};
  return finish(prepared.requested_threshold, prepared.vertex_count, prepared.terminal_level,
                outcome, std::move(prepared.edges), std::move(steps), statistics);
}

}  // namespace kyven::collapse::preparation
