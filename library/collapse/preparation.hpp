#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "collapse/model.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"

// What every collapse schedule starts from and ends with: the edges in their
// fixed order, the adjacency lists the domination test reads, and the
// assembly of the result.
namespace kyven::collapse::preparation {

using core::model::CollapseSchedule;

// Edges a schedule considers between two polls of the call's cancellation
// (core/cancel.hpp): a test costs up to a few microseconds.
inline constexpr std::uint64_t poll_edges = 256;

// One prepared edge, u < v; live until it is removed.
struct EdgeRec {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double value = 0.0;
  bool live = true;
};

// The edge order, fixed for a whole run (an edge's index is its position in
// it): value descending in the total order of floats, then v ascending, then
// u ascending. It has no ties, so every schedule looks at the longest edges
// first and any sort gives the same order.
struct EdgeOrder {
  bool operator()(const EdgeRec& a, const EdgeRec& b) const;
};

// The adjacency lists of all vertices in one compressed array, each list
// sorted by neighbour, every edge in the lists of both its endpoints with its
// value and its edge index. Lists never shrink: a removed edge keeps its two
// entries with the value +infinity, which every test reads as no edge, so a
// removal costs two binary searches and a list's length counts its removed
// entries too.
struct Adjacency {
  static constexpr double removed = std::numeric_limits<double>::infinity();

  // Where each list starts, as built; a list's length counts its removed
  // entries too.
  std::vector<std::uint64_t> offsets{0};
  // Where each list's live entries end. A removal takes its entries out of
  // both lists (the entries behind them move up), so walks over a list pass
  // no removed edge.
  std::vector<std::uint64_t> ends;
  std::vector<std::uint32_t> neighbours;
  std::vector<double> values;
  std::vector<std::uint64_t> edges;

  std::uint64_t vertex_count() const { return offsets.size() - 1; }
  std::uint64_t length(std::uint64_t x) const { return offsets[x + 1] - offsets[x]; }

  // Where y sits in the compressed array among x's live entries, if it is
  // there.
  std::optional<std::uint64_t> find(std::uint64_t x, std::uint64_t y) const {
    const std::uint32_t* first = neighbours.data() + offsets[x];
    const std::uint32_t* last = neighbours.data() + ends[x];
    const std::uint32_t* found = std::lower_bound(first, last, y);
    if (found == last || *found != y) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(found - neighbours.data());
  }

  // The value of the live edge xy, else +infinity.
  double distance(std::uint64_t x, std::uint64_t y) const {
    auto at = find(x, y);
    return at ? values[*at] : removed;
  }

  // Takes the live edge uv out of both lists.
  void remove(std::uint64_t u, std::uint64_t v) {
    erase(u, *find(u, v));
    erase(v, *find(v, u));
  }

 private:
  void erase(std::uint64_t x, std::uint64_t at) {
    const std::uint64_t end = ends[x]--;
    std::copy(neighbours.begin() + static_cast<std::ptrdiff_t>(at + 1),
              neighbours.begin() + static_cast<std::ptrdiff_t>(end),
              neighbours.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(values.begin() + static_cast<std::ptrdiff_t>(at + 1),
              values.begin() + static_cast<std::ptrdiff_t>(end),
              values.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(edges.begin() + static_cast<std::ptrdiff_t>(at + 1),
              edges.begin() + static_cast<std::ptrdiff_t>(end),
              edges.begin() + static_cast<std::ptrdiff_t>(at));
  }
};

// The input of every schedule.
struct PreparedCollapse {
  // Exactly as the caller gave it; absent also for dense input that used its
  // enclosing radius.
  std::optional<double> requested_threshold;
  std::uint64_t vertex_count = 0;
  double terminal_level = 0.0;
  // In edge order, all live.
  std::vector<EdgeRec> edges;
  Adjacency adjacency;
};

// Where a collapse works: the threshold as the caller gave it (checked), and
// the working threshold its edges are taken within.
struct Bound {
  std::optional<double> requested;
  double working = std::numeric_limits<double>::infinity();
};

// The bound of a threshold as given (a negative or NaN one is refused:
// "threshold must be non-negative, got {}"). Without a threshold a graph
// keeps all its edges and a dense matrix those within its enclosing radius.
Result<Bound> bound_of(const distances::SparseDistanceMatrix& graph,
                       std::optional<double> threshold);
Result<Bound> bound_of(const distances::DistanceMatrix& matrix, std::optional<double> threshold);

// The edges of a graph or dense matrix within the working threshold. The
// terminal level is the working threshold when finite, else the largest kept
// value (never below 0.0).
Result<PreparedCollapse> prepare(const distances::SparseDistanceMatrix& graph, const Bound& bound);
Result<PreparedCollapse> prepare(const distances::DistanceMatrix& matrix, const Bound& bound);

// The same under the bound of a threshold as given (bound_of).
Result<PreparedCollapse> prepare(const distances::SparseDistanceMatrix& graph,
                                 std::optional<double> threshold);
Result<PreparedCollapse> prepare(const distances::DistanceMatrix& matrix,
                                 std::optional<double> threshold);

// A pool of exactly that many workers, or Io "thread pool: {}".
Result<core::pool::WorkerPool> build_pool(std::uint64_t threads);

// The statistics of a run about to start: every prepared edge input and
// kept, nothing else counted yet.
model::CollapseStatistics starting_statistics(const PreparedCollapse& prepared);

// Appends the removal step of an edge and counts its witness segments.
void record_removal(std::vector<model::RemovalStep>& steps, model::CollapseStatistics& statistics,
                    const EdgeRec& edge, model::SchedulePosition position,
                    std::span<const model::WitnessSegment> witness);

// How a schedule ended, as its certificate records it.
struct Outcome {
  CollapseSchedule schedule = CollapseSchedule::Serial;
  // The adaptive schedule's objective, work limit as requested, work spent
  // and completeness; the others are complete and spend no work.
  core::model::CollapseObjective objective = core::model::CollapseObjective::H2;
  std::optional<std::uint64_t> work_limit;
  std::uint64_t work = 0;
  model::Completeness completeness = model::Completeness::CompleteFixedPoint;

  static Outcome of(CollapseSchedule schedule) {
    Outcome outcome;
    outcome.schedule = schedule;
    return outcome;
  }
  static Outcome adaptive(core::model::CollapseObjective objective,
                          std::optional<std::uint64_t> work_limit, std::uint64_t work,
                          model::Completeness completeness) {
    return Outcome{CollapseSchedule::Adaptive, objective, work_limit, work, completeness};
  }
};

// The result of a run: the reduced graph of the live edges, the certificate
// with the steps in the order the schedule made them, and the statistics with
// the kept and removed counts filled in.
Result<model::CollapsedRips> finish(std::optional<double> requested_threshold,
                                    std::uint64_t vertex_count, double terminal_level,
                                    const Outcome& outcome, std::vector<EdgeRec> edges,
                                    std::vector<model::RemovalStep> steps,
                                    model::CollapseStatistics statistics);

// finish with the prepared input's own fields.
Result<model::CollapsedRips> finish(PreparedCollapse prepared, const Outcome& outcome,
                                    std::vector<model::RemovalStep> steps,
                                    model::CollapseStatistics statistics);

}  // namespace kyven::collapse::preparation
