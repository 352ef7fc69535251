#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "classes/model.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "distances/sparse.hpp"
#include "engine/solver.hpp"

// The persistence pipeline: the one road from an input (points, a dense
// matrix or a graph) to its diagram, to its explained diagram and to its
// graph at a scale. It chooses the threshold, the engine, the storage and the
// collapse, and runs every step of a call on the call's one worker pool. Its
// model is the run configuration (core/model.hpp); its errors are those of
// the steps it runs; it has no format and no limits of its own.
namespace kyven::pipeline {

using core::model::Diagram;
using core::model::RipsParameters;

struct CollapsedGraph;

// The checks of a call's parameters (threshold, modulus) that a front end
// makes before it reads its input, so that a doomed call reads nothing; the
// same checks a Run makes (Run::checked), with the same refusals.
Result<engine::solver::Checked> check(const RipsParameters& parameters);

// What a caller may watch of a run: the steps with something to show between
// the input and the diagram. Hooks run on the call's thread, in the order of
// the steps; a failing hook ends the run with its error.
class Observer {
 public:
  virtual ~Observer() = default;

  // A point cloud's neighbourhood graph, built at the run's threshold.
  virtual void built(const distances::PointCloudGraph&) {}
  // A dense input about to be solved, with its working threshold.
  virtual void dense_input(const distances::DistanceMatrix&, double) {}
  // A graph input about to be solved (an input of a front end, not a graph
  // the run made).
  virtual void graph_input(const distances::SparseDistanceMatrix&) {}
  // A collapse finished; its graph is solved next.
  virtual Result<void> collapsed(const CollapsedGraph&) { return {}; }
};

// One persistence call. It reads the thread count once, owns the call's
// worker pool (which the readers, the neighbourhood graph, the collapse and
// every engine run borrow, so a call builds at most one pool), resolves the
// default threshold of its dense input once, solves the reference diagram of
// its graph once, and checks the parameters once, right before the first
// computation that needs them, so that the input's own errors come first.
// Every diagram a run gives is in the canonical order. A call's builds and
// cross-checks (certificates, interfaces, atlases) take the call's run.
class Run {
 public:
  explicit Run(const RipsParameters& parameters, Observer* observer = nullptr);
  // A run of other parameters inside host's call (the same thread count):
  // it borrows host's pool, so that the call still builds at most one.
  Run(const RipsParameters& parameters, Run& host);

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const RipsParameters& parameters() const { return parameters_; }
  core::pool::CallPool& pool() { return *pool_; }
  Observer& observer() { return *observer_; }

  // The parameters checked (threshold, modulus); the first call checks,
  // every later one gives the same outcome.
  const Result<engine::solver::Checked>& checked();

  // The working threshold of a dense input: the given threshold, else the
  // matrix's enclosing radius, computed once per matrix.
  double threshold_of(const distances::DistanceMatrix& matrix);

  // Where a collapse of the input works: the threshold as given, checked,
  // and the working threshold (threshold_of for a dense input; a graph's
  // every edge without a threshold).
  Result<collapse::preparation::Bound> collapse_bound(const distances::DistanceMatrix& matrix);
  Result<collapse::preparation::Bound> collapse_bound(const distances::SparseDistanceMatrix& graph);

  // The engine's diagram of a graph by the run's road (solve_graph: the
  // collapse when the parameters ask for it, else block by block), solved
  // once and kept, so that every cross-check of a call reads the one solve.
  // As threshold_of does for a matrix, the run takes a graph at one address
  // to be the same graph for as long as the run lasts.
  const Result<Diagram>& reference(const distances::SparseDistanceMatrix& graph);
  // Drops the reference diagram of a graph that is about to go away, so that
  // a later graph built at the same address is solved afresh: a call that
  // certifies many short-lived graphs on one run (the nodes of an index).
  void forget(const distances::SparseDistanceMatrix& graph);

 private:
  RipsParameters parameters_;
  core::pool::CallPool own_pool_;
  core::pool::CallPool* pool_;
  Observer unobserved_;
  Observer* observer_;
  std::optional<Result<engine::solver::Checked>> checked_;
  const distances::DistanceMatrix* radius_of_ = nullptr;
  double radius_ = 0.0;
  const distances::SparseDistanceMatrix* reference_of_ = nullptr;
  std::optional<Result<Diagram>> reference_;
};

// The engine-choice rule: a dense input of n >= 32 points is reduced as its
// thresholded graph when at most 80 % of all pairs are edges and the graph's
// 24 bytes per vertex and per edge stay below the larger of the condensed
// triangle and 32 MiB (exact arithmetic throughout).
bool sparse_path_pays(std::uint64_t n, std::uint64_t edges);

// The dense-storage rule: a square copy only for more than 1024 points and
// when it adds at most 256 MiB ...
bool square_size_allows(std::uint64_t n);
// ... and only when the edge work E * max(max_dim, 1) is at least three times
// the vertex count.
bool square_work_pays(std::uint64_t n, std::uint64_t edges, std::uint64_t max_dim);

// One entry per kind of input. The points are reduced as their neighbourhood
// graph when a threshold is given, else as their dense matrix; a dense matrix
// gets the threshold, the engine and the storage of the rules above; a graph
// is collapsed first when asked, else solved block by block.
Result<Diagram> rips_persistence(Run& run, const distances::Points& points);
Result<Diagram> rips_persistence(Run& run, const distances::DistanceMatrix& matrix);
Result<Diagram> solve_graph(Run& run, const distances::SparseDistanceMatrix& graph);

// The same, each as a call of its own.
Result<Diagram> rips_persistence(const distances::Points& points, const RipsParameters& parameters);
Result<Diagram> rips_persistence(const distances::DistanceMatrix& matrix,
                                 const RipsParameters& parameters);
Result<Diagram> solve_graph(const distances::SparseDistanceMatrix& graph,
                            const RipsParameters& parameters);

// The barcode explained by canonical H1 classes, by the same rules per kind
// of input: a point cloud as its neighbourhood graph when a threshold is
// given, else as its dense matrix; a dense matrix as the graph of its pairs
// within the working threshold, explained at that threshold; a graph as it
// is. With collapse_edges the input itself is collapsed first
// (execute_collapse; the observer sees the collapse), the reduced graph
// explained at the collapse's terminal level and its classes lifted back to
// the input. What the classes run refuses (max_dim 0) is refused before any
// work, except that a dense input's collapse comes first: a doomed collapse
// costs time, nothing else.
Result<classes::ExplainedDiagram> rips_persistence_with_classes(Run& run,
                                                                const distances::Points& points);
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    Run& run, const distances::DistanceMatrix& matrix);
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    Run& run, const distances::SparseDistanceMatrix& graph);

// The same, each as a call of its own.
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::Points& points, const RipsParameters& parameters);
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::DistanceMatrix& matrix, const RipsParameters& parameters);
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters);

// The graph of every pair of points within the run's threshold (which must be
// given), on the run's pool: what the persistence roads reduce a point cloud
// as, every pair at an infinite threshold.
Result<distances::PointCloudGraph> neighbourhood_graph(Run& run, const distances::Points& points);

// The point-cloud rule of every road: with a threshold a point cloud is taken
// as its neighbourhood graph (the observer sees it built), given to
// on_graph; without one as its dense matrix, given to on_matrix. Either
// gets a value it may move from.
template <class Out, class OnGraph, class OnMatrix>
Result<Out> by_point_cloud_rule(Run& run, const distances::Points& points, OnGraph&& on_graph,
                                OnMatrix&& on_matrix) {
  if (run.parameters().threshold) {
    auto graph = neighbourhood_graph(run, points);
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    run.observer().built(*graph);
    return on_graph(*graph);
  }
  auto matrix = distances::DistanceMatrix::from_points(points);
  if (!matrix) {
    return fail(std::move(matrix.error()));
  }
  return on_matrix(*matrix);
}

// The one road from an input to a graph at a scale, the run's threshold (a
// graph is one already, taken as it is): a point cloud as the graph of its
// pairs within the threshold (every pair at an infinite one; the observer
// sees it built), or without one as its dense matrix; a dense matrix as the
// graph of its pairs within its working threshold (the observer sees the
// dense input). The graph a computation at one scale reads, and the graph an
// atlas is compiled from and later checked against.
Result<distances::SparseDistanceMatrix> graph_at_threshold(Run& run,
                                                           const distances::Points& points);
Result<distances::SparseDistanceMatrix> graph_at_threshold(Run& run,
                                                           const distances::DistanceMatrix& matrix);

// An input as a front end reads it from a file: a point cloud, a dense
// matrix or a graph. The entries below apply the rules of its kind, so that a
// front end hands it on without looking at which it is.
using Input =
    std::variant<distances::Points, distances::DistanceMatrix, distances::SparseDistanceMatrix>;

// The input's vertex count: its points, the matrix's side or the graph's n.
std::uint64_t vertex_count(const Input& input);

// What a run computes on once the point-cloud rule is applied: a dense
// matrix or a graph.
using Metric = std::variant<distances::DistanceMatrix, distances::SparseDistanceMatrix>;
Result<Metric> metric_of(Run& run, Input input);

// The entries above for an input of any kind. A graph input is shown to the
// observer (graph_input) before anything is computed from it, as a point
// cloud's graph or a dense input is.
Result<Diagram> rips_persistence(Run& run, const Input& input);
Result<classes::ExplainedDiagram> rips_persistence_with_classes(Run& run, const Input& input);
Result<distances::SparseDistanceMatrix> graph_at_threshold(Run& run, Input input);

// The edge collapse of a run: the reduced graph with its certificate (whose
// terminal level is the level the solve that follows works at) and its
// statistics, which an observer may read before the solve.
struct CollapsedGraph {
  collapse::model::CollapsedRips rips;

  const distances::SparseDistanceMatrix& reduced() const { return rips.reduced; }
  double terminal_level() const { return rips.certificate.terminal_level; }
};

// The pool a collapse schedule and the solve after it run on: the call's own
// (none below two threads).
Result<core::pool::WorkerPool*> collapse_pool(Run& run);

// Collapses a dense input or a graph under the run's schedule, objective and
// work limit, with the run's threshold as given. The serial and adaptive
// schedules run on the calling thread; the ordered one on the call's pool
// (serially without one), the rounds one on the call's pool when there is
// one. The pool is built for the solve in any case, so a pool that cannot be
// built fails the collapse.
Result<CollapsedGraph> execute_collapse(Run& run, const distances::DistanceMatrix& matrix);
Result<CollapsedGraph> execute_collapse(Run& run, const distances::SparseDistanceMatrix& graph);

// The diagram of a collapsed graph at its terminal level.
Result<Diagram> solve_collapsed(Run& run, CollapsedGraph collapsed);

}  // namespace kyven::pipeline
