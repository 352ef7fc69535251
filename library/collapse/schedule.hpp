#pragma once

#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"

// The one choice of a collapse schedule from a run's parameters, shared by
// every road of the pipeline that collapses before it computes.
namespace kyven::collapse::schedule {

// Collapses the input within a bound its caller resolved under the
// parameters' schedule, objective and work limit. The serial and adaptive
// schedules run on the calling thread; the ordered one on the call's pool
// (the serial schedule without one: they remove the same edges), the rounds
// one on the call's pool when there is one. A pool that cannot be built fails
// the schedules that need it, before a refused bound is reported.
Result<model::CollapsedRips> collapse(const distances::SparseDistanceMatrix& graph,
                                      const Result<preparation::Bound>& bound,
                                      const core::model::RipsParameters& parameters,
                                      core::pool::CallPool& pool);
Result<model::CollapsedRips> collapse(const distances::DistanceMatrix& matrix,
                                      const Result<preparation::Bound>& bound,
                                      const core::model::RipsParameters& parameters,
                                      core::pool::CallPool& pool);

}  // namespace kyven::collapse::schedule
