#include "collapse/ordered.hpp"

#include <algorithm>
#include <utility>

#include "collapse/execution.hpp"

namespace kyven::collapse::ordered {

std::uint64_t stage_size(std::uint64_t pool_threads) {
  return std::min<std::uint64_t>(32 * std::max<std::uint64_t>(pool_threads, 1), 4096);
}

OrderedExecution::OrderedExecution(preparation::PreparedCollapse prepared)
    : prepared_(std::move(prepared)), dirty_(prepared_.edges.size(), 0) {
  statistics_.input_edges = prepared_.edges.size();
  statistics_.kept_edges = prepared_.edges.size();
}

void OrderedExecution::test_stage(core::pool::WorkerPool* pool) {
  statistics_.edge_tests += staged_.size();
  tests_.run(pool, prepared_, staged_, scratch_);
  statistics_.largest_common_neighbourhood =
      std::max(statistics_.largest_common_neighbourhood, tests_.largest_common());
}

Result<model::CollapsedRips> OrderedExecution::run(core::pool::WorkerPool* pool,
                                                   std::uint64_t stage_size) && {
  stage_size = std::max<std::uint64_t>(stage_size, 1);
  std::vector<preparation::EdgeRec>& edges = prepared_.edges;
  preparation::Adjacency& adjacency = prepared_.adjacency;
  const std::uint64_t count = edges.size();
  bool full = true;
  for (;;) {
    ++statistics_.passes;
    bool next_full = false;
    bool removed = false;
    for (std::uint64_t start = 0;;) {
      staged_.clear();
      for (std::uint64_t e = start; e < count && staged_.size() < stage_size; ++e) {
        if (edges[e].live && (full || dirty_[e] != 0)) {
          staged_.push_back(e);
        }
      }
      if (staged_.empty()) {
        break;
      }
      const std::uint64_t last = staged_.back();
      test_stage(pool);
      const auto results = tests_.results();
      invalidated_.assign(staged_.size(), 0);

      // The serial walk over the stage's range, reading the flags as they
      // are at each edge: it may meet edges dirtied during the walk.
      std::size_t k = 0;
      for (std::uint64_t p = start; p <= last; ++p) {
        while (k < staged_.size() && staged_[k] < p) {
          ++k;
        }
        preparation::EdgeRec& edge = edges[p];
        if (!edge.live || (!full && dirty_[p] == 0)) {
          continue;
        }
        dirty_[p] = 0;
        const bool staged = k < staged_.size() && staged_[k] == p;
        domination::Witness witness;
        if (staged && invalidated_[k] == 0) {
          witness = results[k].proof();
        } else {
          ++statistics_.edge_tests;
          witness = domination::test_edge(adjacency, edge.u, edge.v, scratch_, edge.value,
                                          prepared_.terminal_level);
          statistics_.largest_common_neighbourhood = std::max<std::uint64_t>(
              statistics_.largest_common_neighbourhood, scratch_.common.size());
        }
        if (!witness) {
          continue;
        }
        edge.live = false;
        // A later staged result stays good unless both its endpoints lie in
        // the removal's closed common neighbourhood: exactly the live edges
        // the marking visits.
        const std::size_t later = staged ? k + 1 : k;
        const bool marked =
            domination::mark_dirty(adjacency, dirty_, edge.u, edge.v, scratch_,
                                   [&](std::uint64_t touched) {
                                     if (touched <= p || touched > last) {
                                       return;
                                     }
                                     auto at = std::lower_bound(staged_.begin() + later,
                                                                staged_.end(), touched);
                                     if (at != staged_.end() && *at == touched) {
                                       invalidated_[at - staged_.begin()] = 1;
                                     }
                                   });
        if (!marked) {
          next_full = true;
          std::fill(invalidated_.begin() + later, invalidated_.end(), 1);
        }
        adjacency.remove(edge.u, edge.v);
        preparation::record_removal(steps_, statistics_, edge,
                                    {model::PositionKind::Pass, statistics_.passes}, *witness);
        removed = true;
      }
      start = last + 1;
    }
    if (!removed) {
      break;
    }
    full = next_full;
  }
  return preparation::finish(std::move(prepared_),
                             preparation::Outcome::of(core::model::CollapseSchedule::Ordered),
                             std::move(steps_), statistics_);
}

Result<model::CollapsedRips> collapse_ordered_owned(const distances::SparseDistanceMatrix& graph,
                                                    std::optional<double> threshold,
                                                    std::uint64_t threads) {
  if (threads < 2) {
    return execution::collapse_impl(graph, threshold);
  }
  auto pool = preparation::build_pool(threads);
  if (!pool) {
    return fail(std::move(pool.error()));
  }
  auto prepared = preparation::prepare(graph, threshold);
  if (!prepared) {
    return fail(std::move(prepared.error()));
  }
  return OrderedExecution(std::move(*prepared)).run(&*pool, stage_size(pool->threads()));
}

}  // namespace kyven::collapse::ordered
