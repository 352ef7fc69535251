/*
 * Takes points, a dense matrix or a graph to a persistence diagram, an explained diagram or a
 * graph at the working threshold. A Run passed from step to step holds what they share: the
 * parameters, the worker pool, the observer, and the cached check, radius and reference diagram.
 * Points first become a graph or a dense matrix; a dense matrix is then solved as it is or turned
 * into a graph, and with collapse_edges the input is collapsed before the reduced graph is solved.
 * The diagram roads ask for the checked parameters just before solving, so a failed point-cloud
 * graph or collapse is reported ahead of a refused parameter.
 */
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "classes/persistence.hpp"
#include "collapse/schedule.hpp"
#include "core/float_text.hpp"
#include "core/overloaded.hpp"
#include "core/tally.hpp"
#include "factorization/compute.hpp"

namespace kyven::pipeline {

using core::model::DenseStorage;
using core::model::EngineChoice;
using engine::solver::Checked;
using core::Overloaded;
using u128 = unsigned __int128;

Result<Checked> check(const RipsParameters& parameters) {
  return engine::solver::check(parameters);
}

// pool_ and observer_ may point at this object's own members, which is why a Run cannot be copied.
// Without an observer the do-nothing unobserved_ stands in, so the steps call hooks without a null
// test.
Run::Run(const RipsParameters& parameters, Observer* observer)
    : parameters_(parameters),
      own_pool_(parameters.threads),
      pool_(&own_pool_),
      observer_(observer != nullptr ? observer : &unobserved_) {
  // The pool's own count replaces the requested one, so later readers of parameters() see the
  // number of threads the pool reports.
  parameters_.threads = pool_->threads();
}

// The host must outlive this run, whose pool_ points into the host's call; own_pool_ is only a
// one-thread placeholder that pool() does not hand out. The host's observer is not taken over, so
// steps of the inner run are not shown to it.
Run::Run(const RipsParameters& parameters, Run& host)
    : parameters_(parameters), own_pool_(1), pool_(&host.pool()), observer_(&unobserved_) {
  parameters_.threads = pool_->threads();
}

// A refusal is kept just like a success, so asking again repeats the same error without a second
// check. The returned reference stays valid as long as the run.
const Result<Checked>& Run::checked() {
  if (!checked_) {
    checked_.emplace(check(parameters_));
  }
  return *checked_;
}

double Run::threshold_of(const distances::DistanceMatrix& matrix) {
  if (parameters_.threshold) {
    return *parameters_.threshold;
  }
  // The cache holds one matrix and compares addresses, not contents: a matrix changed in place
  // keeps its old radius, and alternating between two matrices computes the radius each time.
  if (radius_of_ != &matrix) {
    radius_ = matrix.enclosing_radius();
    radius_of_ = &matrix;
  }
  return radius_;
}

// A failed solve is kept too and is not retried for the same graph. The returned reference ends
// with the next call for another graph or with forget on this one, so a caller that needs the
// diagram longer must copy it.
const Result<Diagram>& Run::reference(const distances::SparseDistanceMatrix& graph) {
  if (!reference_ || reference_of_ != &graph) {
    // The diagram of another graph goes before the new one is solved.
    reference_.reset();
    reference_of_ = nullptr;
    // solve_graph follows the run's parameters, so with collapse_edges this solve collapses the
    // graph and the observer's collapsed hook fires here as well. The address is recorded only
    // after the solve has returned, so a solve left by an exception leaves the slot empty.
    reference_.emplace(solve_graph(*this, graph));
    reference_of_ = &graph;
  }
  return *reference_;
}

// Must be called while the graph still has its address; for a graph other than the cached one it
// does nothing.
void Run::forget(const distances::SparseDistanceMatrix& graph) {
  if (reference_of_ == &graph) {
    reference_.reset();
    reference_of_ = nullptr;
  }
}

Result<collapse::preparation::Bound> Run::collapse_bound(const distances::DistanceMatrix& matrix) {
  if (auto checked = core::model::check_threshold(parameters_.threshold); !checked) {
    return fail(checked.error());
  }
  return collapse::preparation::Bound{parameters_.threshold, threshold_of(matrix)};
}

// Without a threshold the working bound is infinity, which admits each stored edge; no radius is
// computed for a graph.
Result<collapse::preparation::Bound> Run::collapse_bound(const distances::SparseDistanceMatrix&) {
  if (auto checked = core::model::check_threshold(parameters_.threshold); !checked) {
    return fail(checked.error());
  }
  return collapse::preparation::Bound{
      parameters_.threshold,
      parameters_.threshold.value_or(std::numeric_limits<double>::infinity())};
}

bool sparse_path_pays(std::uint64_t n, std::uint64_t edges) {
  // This is n(n-1), twice the number of pairs, which avoids a division. For n = 0 the wrapped n -
  // 1 is multiplied by zero, so the result is still 0.
  const u128 pairs_twice = static_cast<u128>(n) * (n - 1);
  // Four bytes per doubled pair are the eight bytes per pair of the condensed triangle.
  const u128 dense_bytes = 4 * pairs_twice;
  const u128 budget = std::max<u128>(dense_bytes, 33554432);
  // The first test is edges <= 80 % of pairs without rounding: 100 points have 4950 pairs, and
  // 3960 edges just pass since 5 * 3960 = 2 * 9900. The byte test can be the tighter one: for 2000
  // points the budget is 32 MiB, so at most 1,396,101 of the 1,999,000 pairs may be edges, about
  // 70 %. Once the triangle itself exceeds 32 MiB, the limit falls to just under a third of the
  // pairs, 24 bytes against 8.
  return 5 * static_cast<u128>(edges) <= 2 * pairs_twice &&
         24 * (static_cast<u128>(n) + edges) < budget;
}

bool square_size_allows(std::uint64_t n) {
  // Admits n from 1025 to 8191: 1024 * 1023 falls short of 1048576 while 1025 * 1024 reaches it,
  // and 8191 * 8192 * 4 still fits in 268435456 while 8192 * 8193 * 4 does not. The upper test
  // measures the extra bytes of a square, 8n² less the triangle's 4n(n-1), which is 4n(n+1).
  return static_cast<u128>(n) * (n == 0 ? 0 : n - 1) >= 1048576 &&
         4 * static_cast<u128>(n) * (n + 1) <= 268435456;
}

bool square_work_pays(std::uint64_t n, std::uint64_t edges, std::uint64_t max_dim) {
  // max_dim 0 counts as 1, otherwise the edge work would vanish.
  const u128 m = std::max<std::uint64_t>(max_dim, 1);
  // For n > 0, dividing by n leaves edges * m >= 3n. With 2000 points and max_dim 2 the limit is
  // 3000 edges: 2000 * (6000 + 2000) equals 4 * 2000 * 2000.
  return static_cast<u128>(n) * (static_cast<u128>(edges) * m + n) >= 4 * static_cast<u128>(n) * n;
}

namespace {

// The dense engine on the condensed triangle or on a square copy, by the
// storage rule; the edge count comes along when the engine rule had it.
Result<Diagram> solve_dense(Run& run, const distances::DistanceMatrix& matrix,
                            const Checked& checked, std::optional<std::uint64_t> edges, double t) {
  bool square = false;
  switch (checked.parameters.dense_storage) {
    case DenseStorage::Compact:
      break;
    case DenseStorage::Square:
      square = true;
      break;
    case DenseStorage::Auto:
      // The size test comes first because counting edges reads the matrix; outside the admitted
      // sizes the count is not needed. A count already made by the engine rule is reused.
      if (square_size_allows(matrix.n)) {
        if (!edges) {
          edges = matrix.count_edges_at(t);
        }
        square = square_work_pays(matrix.n, *edges, checked.parameters.max_dim);
      }
      break;
  }
  core::tally::solved();
  // A matrix that is already square is solved as it stands, even when Compact was asked for: the
  // choice here only decides whether to make a copy.
  if (!square || matrix.square) {
    return engine::solver::compute(matrix, checked, run.pool());
  }
  auto copy = matrix.to_square(run.pool().try_get());
  if (!copy) {
    return fail(copy.error());
  }
  return engine::solver::compute(*copy, checked, run.pool());
}

// The dense input reduced as its graph at the working threshold.
Result<Diagram> solve_thresholded(Run& run, const distances::DistanceMatrix& matrix,
                                  const Checked& checked, double t) {
  // The graph lives only for this solve. The caller has already written t into checked, so the
  // solver works at the same threshold the graph was cut at.
  auto graph = matrix.to_sparse_at(t);
  if (!graph) {
    return fail(graph.error());
  }
  core::tally::solved();
  return factorization::compute_sparse(*graph, checked, run.pool());
}

template <class Matrix>
Result<Diagram> collapse_then_solve(Run& run, const Matrix& matrix) {
  // The run's full parameter check is first consulted in solve_collapsed, after this collapse;
  // collapse_bound beforehand checks only the threshold.
  auto collapsed = execute_collapse(run, matrix);
  if (!collapsed) {
    return fail(std::move(collapsed.error()));
  }
  // The observer must look before the move below gives the collapsed graph away, and its error
  // stops the run before the solve.
  if (auto watched = run.observer().collapsed(*collapsed); !watched) {
    return fail(std::move(watched.error()));
  }
  return solve_collapsed(run, std::move(*collapsed));
}

// The edge collapse of both kinds of matrix, by the run's schedule.
template <class Matrix>
Result<CollapsedGraph> collapse(Run& run, const Matrix& matrix) {
  auto collapsed =
      collapse::schedule::collapse(matrix, run.collapse_bound(matrix), run.parameters(), run.pool());
  if (!collapsed) {
    return fail(std::move(collapsed.error()));
  }
  // The solve that follows runs on the call's pool: one that cannot be built
  // fails here, and the finished collapse is dropped.
  if (auto pool = collapse_pool(run); !pool) {
    return fail(std::move(pool.error()));
  }
  return CollapsedGraph{std::move(*collapsed)};
}

// Collapse first, then explain the reduced graph and lift its classes back.
template <class Matrix>
Result<classes::ExplainedDiagram> explain_through_collapse(Run& run, const Matrix& matrix) {
  auto collapsed = execute_collapse(run, matrix);
  if (!collapsed) {
    return fail(std::move(collapsed.error()));
  }
  if (auto watched = run.observer().collapsed(*collapsed); !watched) {
    return fail(std::move(watched.error()));
  }
  // The whole collapse result goes in, not just the reduced graph, because lifting the classes
  // back to the input needs more than the reduced graph.
  return classes::persistence::explain_collapsed(collapsed->rips, run.parameters(), run.pool());
}

}  // namespace

Result<Diagram> rips_persistence(Run& run, const distances::DistanceMatrix& matrix) {
  const double t = run.threshold_of(matrix);
  run.observer().dense_input(matrix, t);
  if (run.parameters().collapse_edges) {
    return collapse_then_solve(run, matrix);
  }
  // Checked only on the road without a collapse; by now the radius may have been computed and the
  // observer has seen the input.
  const auto& checked = run.checked();
  if (!checked) {
    return fail(checked.error());
  }
  // The threshold is filled in on a copy, so the engines get the enclosing radius as an explicit
  // threshold while the run's own parameters keep it unset.
  Checked filled = *checked;
  filled.parameters.threshold = t;
  switch (filled.parameters.engine) {
    case EngineChoice::Dense:
      return solve_dense(run, matrix, filled, std::nullopt, t);
    case EngineChoice::Sparse:
      return solve_thresholded(run, matrix, filled, t);
    case EngineChoice::Auto:
      break;
  }
  const std::uint64_t n = matrix.n;
  // Small inputs, and a t that is negative or NaN, go to the dense engine without an edge count
  // here.
  if (n >= 32 && t >= 0.0) {
    const std::uint64_t edges = matrix.count_edges_at(t);
    if (sparse_path_pays(n, edges)) {
      return solve_thresholded(run, matrix, filled, t);
    }
    // The count is handed on so that the storage rule need not scan the matrix a second time.
    return solve_dense(run, matrix, filled, edges, t);
  }
  return solve_dense(run, matrix, filled, std::nullopt, t);
}

// Unlike the dense road, this passes the threshold on as given, possibly unset. The observer's
// graph_input hook is not called here, since reference and the point-cloud road also come through
// with graphs that are not front-end input.
Result<Diagram> solve_graph(Run& run, const distances::SparseDistanceMatrix& graph) {
  if (run.parameters().collapse_edges) {
    return collapse_then_solve(run, graph);
  }
  const auto& checked = run.checked();
  if (!checked) {
    return fail(checked.error());
  }
  core::tally::solved();
  return factorization::compute_sparse(graph, *checked, run.pool());
}

// With a threshold the points go to solve_graph, so the engine and storage choices of the dense
// road are not consulted; without one they go through the dense road in full.
Result<Diagram> rips_persistence(Run& run, const distances::Points& points) {
  return by_point_cloud_rule<Diagram>(
      run, points,
      [&](const distances::PointCloudGraph& graph) { return solve_graph(run, graph.matrix); },
      [&](const distances::DistanceMatrix& matrix) { return rips_persistence(run, matrix); });
}

Result<Diagram> rips_persistence(const distances::Points& points, const RipsParameters& parameters) {
  Run run(parameters);
  return rips_persistence(run, points);
}

Result<Diagram> rips_persistence(const distances::DistanceMatrix& matrix,
                                 const RipsParameters& parameters) {
  Run run(parameters);
  return rips_persistence(run, matrix);
}

Result<Diagram> solve_graph(const distances::SparseDistanceMatrix& graph,
                            const RipsParameters& parameters) {
  Run run(parameters);
  return solve_graph(run, graph);
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(Run& run,
                                                                const distances::Points& points) {
  return by_point_cloud_rule<classes::ExplainedDiagram>(
      run, points,
      [&](const distances::PointCloudGraph& graph) {
        return rips_persistence_with_classes(run, graph.matrix);
      },
      [&](const distances::DistanceMatrix& matrix) {
        return rips_persistence_with_classes(run, matrix);
      });
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    Run& run, const distances::DistanceMatrix& matrix) {
  if (run.parameters().collapse_edges) {
    // The collapse comes first, also when the classes run will refuse the
    // request: a doomed collapse costs time, nothing else.
    run.observer().dense_input(matrix, run.threshold_of(matrix));
    return explain_through_collapse(run, matrix);
  }
  // The request is refused before the radius is computed or the graph built.
  if (auto request = classes::persistence::check_request(run.parameters()); !request) {
    return fail(std::move(request.error()));
  }
  const double t = run.threshold_of(matrix);
  // graph_at_threshold reports dense_input itself, so this branch must not report it again. It
  // asks threshold_of for the same matrix and so cuts the graph at the same t.
  auto graph = graph_at_threshold(run, matrix);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  // The explanation runs at t even when the caller gave no threshold; only this copy carries it.
  RipsParameters at_threshold = run.parameters();
  at_threshold.threshold = t;
  return classes::persistence::rips_persistence_with_classes_sparse(*graph, at_threshold,
                                                                    run.pool());
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    Run& run, const distances::SparseDistanceMatrix& graph) {
  // Tested before the collapse, unlike the dense overload, so a refused request costs no collapse.
  if (auto request = classes::persistence::check_request(run.parameters()); !request) {
    return fail(std::move(request.error()));
  }
  if (run.parameters().collapse_edges) {
    return explain_through_collapse(run, graph);
  }
  return classes::persistence::rips_persistence_with_classes_sparse(graph, run.parameters(),
                                                                    run.pool());
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::Points& points, const RipsParameters& parameters) {
  Run run(parameters);
  return rips_persistence_with_classes(run, points);
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::DistanceMatrix& matrix, const RipsParameters& parameters) {
  Run run(parameters);
  return rips_persistence_with_classes(run, matrix);
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters) {
  Run run(parameters);
  return rips_persistence_with_classes(run, graph);
}

// value() throws when no threshold is set; by_point_cloud_rule calls this only after testing for
// one.
Result<distances::PointCloudGraph> neighbourhood_graph(Run& run, const distances::Points& points) {
  return distances::PointCloudGraph::build(points, run.parameters().threshold.value(),
                                           distances::PointCloudStrategy::Auto, run.pool());
}

Result<distances::SparseDistanceMatrix> graph_at_threshold(Run& run,
                                                           const distances::DistanceMatrix& matrix) {
  const double t = run.threshold_of(matrix);
  run.observer().dense_input(matrix, t);
  return matrix.to_sparse_at(t);
}

Result<distances::SparseDistanceMatrix> graph_at_threshold(Run& run,
                                                           const distances::Points& points) {
  return by_point_cloud_rule<distances::SparseDistanceMatrix>(
      run, points,
      [](distances::PointCloudGraph& graph) -> Result<distances::SparseDistanceMatrix> {
        // Only the matrix is moved out; the rest of the point-cloud graph is dropped with the
        // local object.
        return std::move(graph.matrix);
      },
      [&](const distances::DistanceMatrix& matrix) { return graph_at_threshold(run, matrix); });
}

std::uint64_t vertex_count(const Input& input) {
  return std::visit(Overloaded{[](const distances::Points& points) { return points.size(); },
                               [](const distances::DistanceMatrix& matrix) { return matrix.n; },
                               [](const distances::SparseDistanceMatrix& graph) { return graph.n; }},
                    input);
}

// The input is taken by value so that its matrix or graph can be moved into the result. The
// threshold is applied only to points: a dense matrix or a graph passes through unchanged, and
// neither dense_input nor graph_input is reported.
Result<Metric> metric_of(Run& run, Input input) {
  return std::visit(
      Overloaded{[&](distances::Points& points) -> Result<Metric> {
                   return by_point_cloud_rule<Metric>(
                       run, points,
                       [](distances::PointCloudGraph& graph) -> Result<Metric> {
                         return Metric{std::move(graph.matrix)};
                       },
                       [](distances::DistanceMatrix& matrix) -> Result<Metric> {
                         return Metric{std::move(matrix)};
                       });
                 },
                 [](distances::DistanceMatrix& matrix) -> Result<Metric> {
                   return Metric{std::move(matrix)};
                 },
                 [](distances::SparseDistanceMatrix& graph) -> Result<Metric> {
                   return Metric{std::move(graph)};
                 }},
      input);
}

Result<Diagram> rips_persistence(Run& run, const Input& input) {
  // The graph lambda wins over the generic one for a graph, so the latter sees points or a dense
  // matrix, whose own overloads match exactly and do not lead back to this one.
  return std::visit(Overloaded{[&](const distances::SparseDistanceMatrix& graph) {
                                 run.observer().graph_input(graph);
                                 return solve_graph(run, graph);
                               },
                               [&](const auto& points_or_matrix) {
                                 return rips_persistence(run, points_or_matrix);
                               }},
                    input);
}

Result<classes::ExplainedDiagram> rips_persistence_with_classes(Run& run, const Input& input) {
  return std::visit(Overloaded{[&](const distances::SparseDistanceMatrix& graph) {
                                 run.observer().graph_input(graph);
                                 return rips_persistence_with_classes(run, graph);
                               },
                               [&](const auto& points_or_matrix) {
                                 return rips_persistence_with_classes(run, points_or_matrix);
                               }},
                    input);
}

Result<distances::SparseDistanceMatrix> graph_at_threshold(Run& run, Input input) {
  // std::visit needs one return type from both lambdas, hence the spelled-out Result on the first.
  return std::visit(
      Overloaded{[&](distances::SparseDistanceMatrix& graph)
                     -> Result<distances::SparseDistanceMatrix> {
                   run.observer().graph_input(graph);
                   // The graph is moved out as it is: edges above the run's threshold are not
                   // removed.
                   return std::move(graph);
                 },
                 [&](const auto& points_or_matrix) {
                   return graph_at_threshold(run, points_or_matrix);
                 }},
      input);
}

// A null pool below two threads is a success, so callers test the Result for failure and not the
// pointer.
Result<core::pool::WorkerPool*> collapse_pool(Run& run) { return run.pool().get(); }

Result<CollapsedGraph> execute_collapse(Run& run, const distances::DistanceMatrix& matrix) {
  return collapse(run, matrix);
}

Result<CollapsedGraph> execute_collapse(Run& run, const distances::SparseDistanceMatrix& graph) {
  return collapse(run, graph);
}

Result<Diagram> solve_collapsed(Run& run, CollapsedGraph collapsed) {
  const auto& checked = run.checked();
  if (!checked) {
    return fail(checked.error());
  }
  // The terminal level is a level the collapse reached, never negative: the
  // copy stays checked. With the factorization off this is the engine on the
  // reduced graph, on the pool the collapse ran on.
  Checked reduced = *checked;
  reduced.parameters.threshold = collapsed.terminal_level();
  // The collapse is already done, so the solver must not be asked for another on the reduced
  // graph.
  reduced.parameters.collapse_edges = false;
  core::tally::solved();
  return factorization::compute_sparse(collapsed.reduced(), reduced, run.pool());
}

}  // namespace kyven::pipeline
