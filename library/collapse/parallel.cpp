#include "collapse/parallel.hpp"

#include <algorithm>
#include <utility>

namespace kyven::collapse::parallel {

SnapshotExecution::SnapshotExecution(preparation::PreparedCollapse prepared)
    : prepared_(std::move(prepared)),
      due_(prepared_.edges.size(), 0),
      stamps_(prepared_.edges.size(), 0) {
  statistics_.input_edges = prepared_.edges.size();
  statistics_.kept_edges = prepared_.edges.size();
}

void SnapshotExecution::test_due(core::pool::WorkerPool* pool) {
  statistics_.edge_tests += due_list_.size();
  tests_.run(pool, prepared_, due_list_, scratch_);
  statistics_.largest_common_neighbourhood =
      std::max(statistics_.largest_common_neighbourhood, tests_.largest_common());
}

Result<model::CollapsedRips> SnapshotExecution::run(core::pool::WorkerPool* pool) && {
  std::vector<preparation::EdgeRec>& edges = prepared_.edges;
  preparation::Adjacency& adjacency = prepared_.adjacency;
  const std::uint64_t count = edges.size();
  for (;;) {
    const std::uint64_t round = ++statistics_.passes;
    due_list_.clear();
    for (std::uint64_t e = 0; e < count; ++e) {
      if (edges[e].live && (all_due_ || due_[e] != 0)) {
        due_list_.push_back(e);
        due_[e] = 0;
      }
    }
    test_due(pool);
    if (due_list_.empty()) {
      break;
    }
    const auto results = tests_.results();

    // Acceptance on the snapshot: an edge both of whose endpoints lie in the
    // closed common neighbourhood of an edge accepted before it in this
    // round could see its test changed by that removal, so it waits.
    accepted_.clear();
    for (std::size_t k = 0; k < due_list_.size(); ++k) {
      const std::uint64_t e = due_list_[k];
      if (!results[k].removable || stamps_[e] == round) {
        continue;
      }
      accepted_.push_back(k);
      domination::closed_neighbourhood(adjacency, edges[e].u, edges[e].v, scratch_.closed);
      domination::for_each_live_pair(adjacency, scratch_.closed,
                                     [&](std::uint64_t edge) { stamps_[edge] = round; });
    }
    if (accepted_.empty()) {
      break;
    }

    bool gave_up = false;
    for (std::size_t k : accepted_) {
      preparation::EdgeRec& edge = edges[due_list_[k]];
      preparation::record_removal(steps_, statistics_, edge,
                                  {model::PositionKind::Round, round}, *results[k].proof());
      edge.live = false;
      if (!domination::mark_dirty(adjacency, due_, edge.u, edge.v, scratch_)) {
        gave_up = true;
      }
      adjacency.remove(edge.u, edge.v);
    }
    all_due_ = gave_up;
  }
  return preparation::finish(std::move(prepared_),
                             preparation::Outcome::of(core::model::CollapseSchedule::Rounds),
                             std::move(steps_), statistics_);
}

namespace {

template <class Matrix>
Result<model::CollapsedRips> rounds_owned(const Matrix& matrix, std::optional<double> threshold,
                                          std::uint64_t threads) {
  std::optional<core::pool::WorkerPool> pool;
  if (threads >= 2) {
    auto built = preparation::build_pool(threads);
    if (!built) {
      return fail(std::move(built.error()));
    }
    pool.emplace(std::move(*built));
  }
  auto prepared = preparation::prepare(matrix, threshold);
  if (!prepared) {
    return fail(std::move(prepared.error()));
  }
  return SnapshotExecution(std::move(*prepared)).run(pool ? &*pool : nullptr);
}

}  // namespace

Result<model::CollapsedRips> collapse_dense_rounds_parallel(const distances::DistanceMatrix& matrix,
                                                            std::optional<double> threshold,
                                                            std::uint64_t threads) {
  return rounds_owned(matrix, threshold, threads);
}

Result<model::CollapsedRips> collapse_sparse_rounds_parallel(
    const distances::SparseDistanceMatrix& graph, std::optional<double> threshold,
    std::uint64_t threads) {
  return rounds_owned(graph, threshold, threads);
}

}  // namespace kyven::collapse::parallel
