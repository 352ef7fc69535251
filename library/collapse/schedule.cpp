/*
 * Runs the collapse schedule named in the parameters over a sparse or dense matrix. Both public
 * overloads forward to one template, which wraps preparation in a lambda so that each schedule
 * decides when it happens. The prepared collapse is then moved into the chosen execution, whose
 * result is returned as it is. Errors from the bound, the pool or the preparation come back as
 * failed results.
 */
#include "collapse/schedule.hpp"

#include <utility>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/ordered.hpp"
#include "collapse/parallel.hpp"
#include "collapse/preparation.hpp"
#include "core/tally.hpp"

namespace kyven::collapse::schedule {

namespace {

template <class Matrix>
Result<model::CollapsedRips> run(const Matrix& matrix, const Result<preparation::Bound>& bound,
                                 const core::model::RipsParameters& parameters,
                                 core::pool::CallPool& pool) {
  using core::model::CollapseSchedule;
  // Counted before anything can fail, so a call that ends in an error is tallied too.
  core::tally::collapsed();
  // Does nothing until called, which lets a schedule ask for its pool first. The bound is const,
  // so its error is passed on without a move.
  auto prepare = [&]() -> Result<preparation::PreparedCollapse> {
    if (!bound) {
      return fail(bound.error());
    }
    return preparation::prepare(matrix, *bound);
  };
  auto serial = [&]() -> Result<model::CollapsedRips> {
    auto prepared = prepare();
    if (!prepared) {
      return fail(std::move(prepared.error()));
    }
    return execution::collapse_prepared(std::move(*prepared));
  };
  switch (parameters.collapse_schedule) {
    case CollapseSchedule::Serial:
      return serial();
    case CollapseSchedule::Ordered: {
      auto workers = pool.get();
      if (!workers) {
        return fail(std::move(workers.error()));
      }
      // Null is tested before threads() is called. A pool of one thread takes the serial path as
      // well, and nothing has been prepared yet, so serial() does that work once.
      if (*workers == nullptr || (*workers)->threads() < 2) {
        return serial();
      }
      auto prepared = prepare();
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
      auto prepared = prepare();
      if (!prepared) {
        return fail(std::move(prepared.error()));
      }
      return parallel::SnapshotExecution(std::move(*prepared)).run(*workers);
    }
    case CollapseSchedule::Adaptive: {
      auto prepared = prepare();
      if (!prepared) {
        return fail(std::move(prepared.error()));
      }
      return adaptive::AdaptiveExecution(std::move(*prepared), parameters.collapse_work_limit,
                                         parameters.collapse_objective)
          .run();
    }
  }
  // Each case returns, so this is reached only by a value outside the enumerators listed above.
  return fail(Error::invalid_input("unknown collapse schedule"));
}

}  // namespace

Result<model::CollapsedRips> collapse(const distances::SparseDistanceMatrix& graph,
                                      const Result<preparation::Bound>& bound,
                                      const core::model::RipsParameters& parameters,
                                      core::pool::CallPool& pool) {
  return run(graph, bound, parameters, pool);
}

Result<model::CollapsedRips> collapse(const distances::DistanceMatrix& matrix,
                                      const Result<preparation::Bound>& bound,
                                      const core::model::RipsParameters& parameters,
                                      core::pool::CallPool& pool) {
  return run(matrix, bound, parameters, pool);
}

}  // namespace kyven::collapse::schedule
