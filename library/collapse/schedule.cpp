#include "collapse/schedule.hpp"

#include <utility>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/ordered.hpp"
#include "collapse/parallel.hpp"
#include "collapse/preparation.hpp"

namespace kyven::collapse::schedule {

namespace {

template <class Matrix>
Result<model::CollapsedRips> run(const Matrix& matrix,
                                 const core::model::RipsParameters& parameters,
                                 core::pool::CallPool& pool) {
  using core::model::CollapseSchedule;
  const std::optional<double> threshold = parameters.threshold;
  switch (parameters.collapse_schedule) {
    case CollapseSchedule::Serial:
      return execution::collapse_impl(matrix, threshold);
    case CollapseSchedule::Ordered: {
      auto workers = pool.get();
      if (!workers) {
        return fail(std::move(workers.error()));
      }
      if (*workers == nullptr || (*workers)->threads() < 2) {
        return execution::collapse_impl(matrix, threshold);
      }
      auto prepared = preparation::prepare(matrix, threshold);
      if (!prepared) {
        return fail(std::move(prepared.error()));
      }
      return ordered::OrderedExecution(std::move(*prepared))
          .run(*workers, ordered::stage_size((*workers)->threads()));
    }
    case CollapseSchedule::Rounds: {
      auto workers = pool.get();
      if (!workers) {
        return fail(std::move(workers.error()));
      }
      auto prepared = preparation::prepare(matrix, threshold);
      if (!prepared) {
        return fail(std::move(prepared.error()));
      }
      return parallel::SnapshotExecution(std::move(*prepared)).run(*workers);
    }
    case CollapseSchedule::Adaptive: {
      auto prepared = preparation::prepare(matrix, threshold);
      if (!prepared) {
        return fail(std::move(prepared.error()));
      }
      return adaptive::AdaptiveExecution(std::move(*prepared), parameters.collapse_work_limit,
                                         parameters.collapse_objective)
          .run();
    }
  }
  return fail(Error::invalid_input("unknown collapse schedule"));
}

}  // namespace

Result<model::CollapsedRips> collapse(const distances::SparseDistanceMatrix& graph,
                                      const core::model::RipsParameters& parameters,
                                      core::pool::CallPool& pool) {
  return run(graph, parameters, pool);
}

Result<model::CollapsedRips> collapse(const distances::DistanceMatrix& matrix,
                                      const core::model::RipsParameters& parameters,
                                      core::pool::CallPool& pool) {
  return run(matrix, parameters, pool);
}

}  // namespace kyven::collapse::schedule
