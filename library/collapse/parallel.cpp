/*
 * Repeats rounds over one prepared graph until nothing is left to do. A round lists the due edges,
 * tests them run by run, accepts in list order on the calling thread, and takes the accepted edges
 * out of the adjacency lists once the last run is over. One result buffer is filled by the tests,
 * read by the acceptance and completed by the marking, so a run must pass through all three before
 * the next run resets it. The two entry points differ in the matrix type alone.
 */
#include "collapse/parallel.hpp"

#include <algorithm>
#include <utility>

#include "core/cancel.hpp"
#include "core/stop.hpp"

namespace kyven::collapse::parallel {

namespace {

// Ends a holder list. As the largest std::size_t it cannot be an index into holdings_.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Due edges are tested in runs of this many on a pool, so that the round's
// marks are kept for one run at a time; on the calling thread in short runs,
// so that few of them are tested before an acceptance defers them.
constexpr std::size_t pool_run_length = 4096;
constexpr std::size_t own_run_length = 32;

}  // namespace

// The members sized from prepared_ read it after the move, which works because prepared_ is
// declared first and so initialised first.
SnapshotExecution::SnapshotExecution(preparation::PreparedCollapse prepared)
    : prepared_(std::move(prepared)),
      due_(prepared_.vertex_count, prepared_.edges.size()),
      holders_(prepared_.vertex_count, none),
      kept_(prepared_.vertex_count, prepared_.edges.size()) {
  statistics_ = preparation::starting_statistics(prepared_);
}

// Workers read kept_ and the stamps while the run is tested; both are written on the calling
// thread before or after it. The largest size is likewise read once up front, so which edges are
// passed over does not depend on thread timing.
void SnapshotExecution::test_due(core::pool::WorkerPool* pool,
                                 std::span<const std::uint64_t> due) {
  const auto results = results_.reset(due.size());
  const preparation::Adjacency& adjacency = prepared_.adjacency;
  const std::uint64_t largest = statistics_.largest_common_neighbourhood;
  workers_.run(pool, due.size(), scratch_, [&](std::size_t k, domination::Scratch& scratch) {
    // An edge deferred by an acceptance earlier in the round is not accepted
    // whatever its outcome: it needs no test unless its common neighbourhood
    // could be the largest yet (no more than the shorter live list minus the
    // other endpoint).
    const preparation::EdgeRec& edge = prepared_.edges[due[k]];
    // The length of the shorter live list. With lists of 5 and 9 the bound is 5, so at most 4
    // common neighbours: if the largest so far is 4, the test cannot raise it.
    const std::uint64_t bound = std::min(adjacency.ends[edge.u] - adjacency.offsets[edge.u],
                                         adjacency.ends[edge.v] - adjacency.offsets[edge.v]);
    // Stamps are only added during a round, so an edge stamped here is still stamped when the
    // acceptance loop reaches it and is refused there too.
    if (bound <= largest + 1 && !kept_.find(due[k]) && stamped(edge.u, edge.v)) {
      batch::pass_over(results[k]);
      return;
    }
    batch::test_or_recall(prepared_, due[k], scratch, kept_, results[k]);
  });
  for (std::size_t k = 0; k < due.size(); ++k) {
    if (!results[k].recalled) {
      kept_.record(due[k], results[k].removable, results[k].common, results[k].refused_at,
                   results[k].witness);
    }
  }
  statistics_.largest_common_neighbourhood =
      std::max(statistics_.largest_common_neighbourhood, results_.largest_common());
}

void SnapshotExecution::mark_accepted(core::pool::WorkerPool* pool,
                                      std::span<const std::uint64_t> due,
                                      std::span<const std::size_t> accepted) {
  const auto results = results_.items();
  workers_.run(pool, accepted.size(), scratch_, [&](std::size_t k, domination::Scratch& scratch) {
    // The accepted positions are distinct, so each call fills a result slot of its own.
    batch::find_marks(prepared_, due[accepted[k]], scratch, due_.per_pair(), results[accepted[k]]);
  });
}

// Both lists run from the newest acceptance to the oldest, so stepping past the larger number
// cannot skip a match. With x held by 5, 3, 1 and y by 4, 3, the walk drops 5, then 4, and meets
// at 3.
bool SnapshotExecution::stamped(std::uint64_t x, std::uint64_t y) const {
  std::size_t a = holders_[x];
  std::size_t b = holders_[y];
  while (a != none && b != none) {
    const std::size_t holder_a = holdings_[a].first;
    const std::size_t holder_b = holdings_[b].first;
    if (holder_a == holder_b) {
      return true;
    }
    if (holder_a > holder_b) {
      a = holdings_[a].second;
    } else {
      b = holdings_[b].second;
    }
  }
  return false;
}

void SnapshotExecution::stamp(std::span<const std::uint64_t> closed) {
  // The index this edge is about to get in accepted_, since the caller stamps before it pushes.
  // The numbers therefore rise with each acceptance, which keeps the lists in the order stamped
  // relies on.
  const std::size_t holder = accepted_.size();
  for (std::uint64_t x : closed) {
    // A vertex is noted when its list is still empty, hence once a round, and clearing visits
    // these vertices instead of the whole graph.
    if (holders_[x] == none) {
      holding_vertices_.push_back(x);
    }
    holdings_.emplace_back(holder, holders_[x]);
    holders_[x] = holdings_.size() - 1;
  }
}

void SnapshotExecution::clear_stamps() {
  for (std::uint64_t x : holding_vertices_) {
    holders_[x] = none;
  }
  holding_vertices_.clear();
  holdings_.clear();
}

Result<model::CollapsedRips> SnapshotExecution::run(core::pool::WorkerPool* pool) && {
  return core::stop::guard([&] { return std::move(*this).rounds(pool); });
}

Result<model::CollapsedRips> SnapshotExecution::rounds(core::pool::WorkerPool* pool) && {
  std::vector<preparation::EdgeRec>& edges = prepared_.edges;
  preparation::Adjacency& adjacency = prepared_.adjacency;
  const std::uint64_t count = edges.size();
  for (;;) {
    const std::uint64_t round = ++statistics_.passes;
    due_list_.clear();
    for (std::uint64_t e = 0; e < count; ++e) {
      if (e % preparation::poll_edges == 0) {
        core::cancel::poll();
      }
      // all_due_ starts true, so the first round lists every live edge. Clearing an edge's mark as
      // it is listed leaves the marks set later in this round for the next one.
      if (edges[e].live && (all_due_ || due_.test(e, edges[e].u, edges[e].v))) {
        due_list_.push_back(e);
        due_.clear(e, edges[e].u, edges[e].v);
      }
    }
    // Counts recalled and passed-over edges as well, so the figure does not depend on how the runs
    // are cut.
    statistics_.edge_tests += due_list_.size();
    if (due_list_.empty()) {
      break;
    }

    // Acceptance in due order, a run of tests at a time; the marks of an
    // accepted edge are set at once (they are read only by the next round).
    accepted_.clear();
    // Acceptance numbers restart at zero with accepted_, so stamps left from the last round would
    // be taken for new ones.
    clear_stamps();
    bool gave_up = false;
    const std::size_t run_length = pool != nullptr ? pool_run_length : own_run_length;
    for (std::size_t begin = 0; begin < due_list_.size(); begin += run_length) {
      const auto due = std::span<const std::uint64_t>(due_list_).subspan(
          begin, std::min(run_length, due_list_.size() - begin));
      test_due(pool, due);
      const auto results = results_.items();
      accepted_in_run_.clear();
      for (std::size_t k = 0; k < due.size(); ++k) {
        batch::Tested& result = results[k];
        const preparation::EdgeRec& edge = edges[due[k]];
        // The stamp check comes before prove, so a deferred edge is not tested again for a witness
        // it will not use.
        if (!result.removable || stamped(edge.u, edge.v)) {
          continue;
        }
        if (result.recalled && !batch::prove(prepared_, due[k], scratch_, result)) {
          continue;
        }
        batch::find_closed(prepared_, due[k], result);
        stamp(result.closed);
        accepted_.push_back(due[k]);
        accepted_in_run_.push_back(k);
        preparation::record_removal(steps_, statistics_, edge,
                                    {model::PositionKind::Round, round}, result.witness);
      }
      mark_accepted(pool, due, accepted_in_run_);
      // Marks enter due_ here, on the calling thread, after the workers have finished. One marking
      // that gives up makes all live edges due in the next round.
      for (std::size_t k : accepted_in_run_) {
        gave_up = gave_up || results[k].marking_gives_up;
        due_.mark_found(results[k].marking_gives_up, results[k].closed, results[k].dirtied);
      }
    }
    // Without an acceptance the graph is unchanged, and another round would have nothing new to
    // test.
    if (accepted_.empty()) {
      break;
    }
    for (std::uint64_t e : accepted_) {
      edges[e].live = false;
      // Runs while this edge is still in the adjacency lists; its removal from them comes last.
      kept_.forget_around(prepared_, e);
      adjacency.remove(edges[e].u, edges[e].v);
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
  // The pool is built before the matrix is prepared, so a failure to start it costs no
  // preparation. It lives in this frame and outlasts the run that borrows it.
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
