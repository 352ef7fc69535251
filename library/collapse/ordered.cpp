/*
 * Reaches the serial schedule's removals while making many of the tests in parallel. Each pass is
 * cut into stages: the edges due next are tested together on an unchanging graph, then one thread
 * walks the same range in edge order and decides every removal. A removal invalidates the staged
 * results that depend on its endpoints, and the walk tests those edges again on the current graph.
 * The dirty flags, the scratch and the statistics last for the whole run, while results and watch
 * lists are rebuilt for each stage.
 */
#include "collapse/ordered.hpp"

#include <algorithm>
#include <utility>

#include "collapse/execution.hpp"
#include "core/cancel.hpp"
#include "core/stop.hpp"

namespace kyven::collapse::ordered {

namespace {

// Marks both a vertex without watchers and the end of a watch list.
constexpr std::size_t no_watcher = static_cast<std::size_t>(-1);

}  // namespace

// 32 edges per thread, counting zero threads as one, up to 4096: 4 threads give 128, and the cap
// is reached at 128 threads.
std::uint64_t stage_size(std::uint64_t pool_threads) {
  return std::min<std::uint64_t>(32 * std::max<std::uint64_t>(pool_threads, 1), 4096);
}

// The flags and watch heads are sized from the member, as the parameter has been moved from by
// then; prepared_ must therefore be initialised first.
OrderedExecution::OrderedExecution(preparation::PreparedCollapse prepared)
    : prepared_(std::move(prepared)),
      dirty_(prepared_.vertex_count, prepared_.edges.size()),
      watched_(prepared_.vertex_count, no_watcher) {
  statistics_ = preparation::starting_statistics(prepared_);
}

// Every staged test is counted here, including those the walk later discards and repeats. Each
// task writes its own result slot, and marks are found only for removable edges, in the form the
// dirty flags use.
void OrderedExecution::test_stage(core::pool::WorkerPool* pool) {
  statistics_.edge_tests += staged_.size();
  const auto results = results_.reset(staged_.size());
  workers_.run(pool, staged_.size(), scratch_, [&](std::size_t k, domination::Scratch& scratch) {
    batch::test(prepared_, staged_[k], scratch, results[k]);
    if (results[k].removable) {
      batch::find_marks(prepared_, staged_[k], scratch, dirty_.per_pair(), results[k]);
    }
  });
  statistics_.largest_common_neighbourhood =
      std::max(statistics_.largest_common_neighbourhood, results_.largest_common());
}

// Builds one linked list per vertex inside watchers_: an entry holds a stage position and the
// index of the vertex's previous entry. If refused edges (3, 7) and (3, 9) are staged at 0 and 1,
// the head of 3 is entry 2, which leads to entry 0. Only heads set by the previous stage are
// reset, so the cost does not grow with the vertex count.
void OrderedExecution::watch_stage() {
  for (std::uint64_t x : watching_vertices_) {
    watched_[x] = no_watcher;
  }
  watching_vertices_.clear();
  watchers_.clear();
  auto watch = [&](std::uint64_t x, std::size_t k) {
    if (watched_[x] == no_watcher) {
      watching_vertices_.push_back(x);
    }
    watchers_.emplace_back(k, watched_[x]);
    watched_[x] = watchers_.size() - 1;
  };
  const auto results = results_.view();
  for (std::size_t k = 0; k < staged_.size(); ++k) {
    const preparation::EdgeRec& edge = prepared_.edges[staged_[k]];
    watch(edge.u, k);
    watch(edge.v, k);
    // A proof also rests on the edges at its apexes, so a removable result is watched there too.
    if (results[k].removable) {
      for (const model::WitnessSegment& segment : results[k].witness) {
        watch(segment.apex, k);
      }
    }
  }
}

void OrderedExecution::invalidate_watchers(std::uint64_t x) {
  for (std::size_t at = watched_[x]; at != no_watcher; at = watchers_[at].second) {
    invalidated_[watchers_[at].first] = 1;
  }
}

Result<model::CollapsedRips> OrderedExecution::run(core::pool::WorkerPool* pool,
                                                   std::uint64_t stage_size) && {
  return core::stop::guard([&] { return std::move(*this).passes(pool, stage_size); });
}

Result<model::CollapsedRips> OrderedExecution::passes(core::pool::WorkerPool* pool,
                                                      std::uint64_t stage_size) && {
  // A size of zero would stage nothing, and the run would end without testing an edge.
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
      core::cancel::poll();
      staged_.clear();
      for (std::uint64_t e = start; e < count && staged_.size() < stage_size; ++e) {
        if (edges[e].live && (full || dirty_.test(e, edges[e].u, edges[e].v))) {
          staged_.push_back(e);
        }
      }
      if (staged_.empty()) {
        break;
      }
      // The walk stops at the last staged edge; anything flagged beyond it is picked up when the
      // next stage is collected.
      const std::uint64_t last = staged_.back();
      test_stage(pool);
      const auto results = results_.view();
      invalidated_.assign(staged_.size(), 0);
      watch_stage();

      // The serial walk over the stage's range, reading the flags as they
      // are at each edge: it may meet edges dirtied during the walk.
      std::size_t k = 0;
      for (std::uint64_t p = start; p <= last; ++p) {
        while (k < staged_.size() && staged_[k] < p) {
          ++k;
        }
        preparation::EdgeRec& edge = edges[p];
        if (!edge.live || (!full && !dirty_.test(p, edge.u, edge.v))) {
          continue;
        }
        dirty_.clear(p, edge.u, edge.v);
        const bool staged = k < staged_.size() && staged_[k] == p;
        // Decided before the removal below, which invalidates this edge's own position as well
        // through its endpoints. The marking step must therefore use this value and not read
        // invalidated_ again.
        const bool fresh = !staged || invalidated_[k] != 0;
        domination::Witness witness;
        if (fresh) {
          ++statistics_.edge_tests;
          witness = domination::test_edge(adjacency, edge.u, edge.v, scratch_, edge.value,
                                          prepared_.terminal_level);
          statistics_.largest_common_neighbourhood = std::max<std::uint64_t>(
              statistics_.largest_common_neighbourhood, scratch_.common.size());
        } else {
          witness = results[k].proof();
        }
        if (!witness) {
          continue;
        }
        edge.live = false;
        invalidate_watchers(edge.u);
        invalidate_watchers(edge.v);
        // A staged result still good was found where the edge's closed
        // common neighbourhood was what it is now (it changes only by the
        // loss of an edge at u or v, which invalidates the result), so its
        // marks are the ones made now, but for edges removed since, which no
        // walk considers. An invalidated or unstaged edge is marked on the
        // graph as it is: marks from an older graph could send the walk to an
        // edge the serial walk passes by.
        if (!fresh) {
          if (results[k].marking_gives_up) {
            next_full = true;
          }
          dirty_.mark_found(results[k].marking_gives_up, results[k].closed, results[k].dirtied);
        } else if (!dirty_.mark(adjacency, edge.u, edge.v, scratch_)) {
          next_full = true;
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
  // One thread gains nothing from staging, and the serial schedule removes the same edges in the
  // same order.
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
  // The run consumes the execution object, whose prepared graph and steps are moved into the
  // result.
  return OrderedExecution(std::move(*prepared)).run(&*pool, stage_size(pool->threads()));
}

}  // namespace kyven::collapse::ordered
