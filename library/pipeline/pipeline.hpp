#pragma once

#include <cstdint>
#include <optional>

#include "classes/model.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "distances/sparse.hpp"
#include "engine/solver.hpp"

// The persistence pipeline: the one road from an input to its diagram. It
// chooses the threshold, the engine, the storage and the collapse, and runs
// every step of a call on the call's one worker pool.
namespace kyven::pipeline {

using core::model::Diagram;
using core::model::RipsParameters;

struct CollapsedGraph;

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
  // A collapse finished; its graph is solved next.
  virtual Result<void> collapsed(const CollapsedGraph&) { return {}; }
};

// One persistence call. It reads the thread count once, owns the call's
// worker pool (which the readers, the neighbourhood graph, the collapse and
// every engine run borrow, so a call builds at most one pool), resolves the
// default threshold of its dense input once, and checks the parameters once,
// right before the first computation that needs them, so that the input's
// own errors come first. Every diagram a run gives is in the canonical order.
class Run {
 public:
  explicit Run(const RipsParameters& parameters, Observer* observer = nullptr);

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const RipsParameters& parameters() const { return parameters_; }
  core::pool::CallPool& pool() { return pool_; }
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

 private:
  RipsParameters parameters_;
  core::pool::CallPool pool_;
  Observer unobserved_;
  Observer* observer_;
  std::optional<Result<engine::solver::Checked>> checked_;
  const distances::DistanceMatrix* radius_of_ = nullptr;
  double radius_ = 0.0;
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

// The barcode of a dense input explained by canonical H1 classes: the graph
// of its pairs within the run's working threshold (the given threshold, else
// the enclosing radius), explained as a graph. With collapse_edges the matrix
// is collapsed first (execute_collapse) and the collapse explained on the
// call's pool.
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    Run& run, const distances::DistanceMatrix& matrix);
Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::DistanceMatrix& matrix, const RipsParameters& parameters);

// The graph of every pair of points within the run's threshold (which must be
// given), on the run's pool.
Result<distances::PointCloudGraph> neighbourhood_graph(Run& run, const distances::Points& points);

// A dense input as the graph of its pairs within the run's working threshold.
Result<distances::SparseDistanceMatrix> thresholded_graph(Run& run,
                                                          const distances::DistanceMatrix& matrix);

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
