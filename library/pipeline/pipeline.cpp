#include "pipeline/pipeline.hpp"

#include <cmath>
#include <limits>

#include "factorization/compute.hpp"
#include "core/float_text.hpp"
#include "engine/solver.hpp"

namespace kyven::pipeline {

using core::float_text::Shown;
using core::model::DenseStorage;
using core::model::EngineChoice;
using u128 = unsigned __int128;

bool sparse_path_pays(std::uint64_t n, std::uint64_t edges) {
  const u128 pairs_twice = static_cast<u128>(n) * (n - 1);
  const u128 dense_bytes = 4 * pairs_twice;
  const u128 budget = std::max<u128>(dense_bytes, 33554432);
  return 5 * static_cast<u128>(edges) <= 2 * pairs_twice &&
         24 * (static_cast<u128>(n) + edges) < budget;
}

bool square_size_allows(std::uint64_t n) {
  return static_cast<u128>(n) * (n == 0 ? 0 : n - 1) >= 1048576 &&
         4 * static_cast<u128>(n) * (n + 1) <= 268435456;
}

bool square_work_pays(std::uint64_t n, std::uint64_t edges, std::uint64_t max_dim) {
  const u128 m = std::max<std::uint64_t>(max_dim, 1);
  return static_cast<u128>(n) * (static_cast<u128>(edges) * m + n) >= 4 * static_cast<u128>(n) * n;
}

namespace {

Result<Diagram> solve_dense(const distances::DistanceMatrix& matrix,
                            const RipsParameters& parameters, std::optional<std::uint64_t> edges,
                            double t) {
  bool square = false;
  switch (parameters.dense_storage) {
    case DenseStorage::Compact:
      break;
    case DenseStorage::Square:
      square = true;
      break;
    case DenseStorage::Auto:
      if (square_size_allows(matrix.n)) {
        if (!edges) {
          edges = matrix.count_edges_at(t);
        }
        square = square_work_pays(matrix.n, *edges, parameters.max_dim);
      }
      break;
  }
  if (!square || matrix.square) {
    return engine::solver::compute(matrix, parameters);
  }
  auto copy = matrix.to_square();
  if (!copy) {
    return fail(copy.error());
  }
  return engine::solver::compute(*copy, parameters);
}

Result<Diagram> solve_thresholded(const distances::DistanceMatrix& matrix,
                                  const RipsParameters& parameters, double t) {
  auto graph = matrix.to_sparse_at(t);
  if (!graph) {
    return fail(graph.error());
  }
  RipsParameters thresholded = parameters;
  thresholded.threshold = t;
  return factorization::compute_sparse(*graph, thresholded);
}

Result<void> check_collapse_threshold(const RipsParameters& parameters) {
  if (parameters.threshold && !(*parameters.threshold >= 0.0)) {
    return fail(Error::invalid_input("threshold must be non-negative, got {}",
                                     Shown{*parameters.threshold}));
  }
  return {};
}

}  // namespace

Result<std::optional<core::pool::WorkerPool>> collapse_pool(std::uint64_t threads) {
  if (threads < 2) {
    return std::optional<core::pool::WorkerPool>{};
  }
  auto pool = core::pool::WorkerPool::build(threads);
  if (!pool) {
    return fail(pool.error());
  }
  return std::optional<core::pool::WorkerPool>(std::move(*pool));
}

Result<Diagram> rips_persistence(const distances::DistanceMatrix& matrix,
                                 const RipsParameters& parameters) {
  if (parameters.collapse_edges) {
    auto run = execute_collapse(matrix, parameters);
    if (!run) {
      return fail(run.error());
    }
    return solve_collapsed(std::move(*run), parameters);
  }
  const double t = parameters.threshold ? *parameters.threshold : matrix.enclosing_radius();
  RipsParameters filled = parameters;
  filled.threshold = t;
  filled.collapse_edges = false;
  switch (parameters.engine) {
    case EngineChoice::Dense:
      return solve_dense(matrix, filled, std::nullopt, t);
    case EngineChoice::Sparse:
      return solve_thresholded(matrix, filled, t);
    case EngineChoice::Auto:
      break;
  }
  const std::uint64_t n = matrix.n;
  if (n >= 32 && t >= 0.0) {
    const std::uint64_t edges = matrix.count_edges_at(t);
    if (sparse_path_pays(n, edges)) {
      return solve_thresholded(matrix, filled, t);
    }
    return solve_dense(matrix, filled, edges, t);
  }
  return solve_dense(matrix, filled, std::nullopt, t);
}

// Edge collapse is not part of this build: the request is refused after the
// threshold check every collapse road makes first.
Result<CollapseRun> execute_collapse(const distances::DistanceMatrix&,
                                     const RipsParameters& parameters) {
  if (auto checked = check_collapse_threshold(parameters); !checked) {
    return fail(checked.error());
  }
  return fail(Error::invalid_input("edge collapse is not available in this build"));
}

Result<CollapseRun> execute_collapse(const distances::SparseDistanceMatrix&,
                                     const RipsParameters& parameters) {
  if (auto checked = check_collapse_threshold(parameters); !checked) {
    return fail(checked.error());
  }
  return fail(Error::invalid_input("edge collapse is not available in this build"));
}

Result<Diagram> solve_collapsed(CollapseRun run, const RipsParameters& parameters) {
  RipsParameters reduced = parameters;
  reduced.threshold = run.terminal_level;
  reduced.collapse_edges = false;
  if (parameters.factorization == core::model::FactorizationMode::Off) {
    return engine::solver::compute_in(run.reduced, reduced, std::move(run.pool));
  }
  run.pool.reset();
  return factorization::compute_sparse(run.reduced, reduced);
}

}  // namespace kyven::pipeline
