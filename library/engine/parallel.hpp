#pragma once

// The parallel reduction of one dimension with pivot ownership: workers take
// column positions from a shared queue, reduce each column against the
// pivots that earlier columns currently own, and claim the final pivot in a
// sharded map; a contested pivot stays with the smaller position and the
// loser goes back on the queue. The pivot map and the bars equal those of the
// serial reduction at every thread count.
//
// An owner's reduction terms lie in its worker's term store, which only
// grows until the dimension ends: a reader holds a plain pointer, so looking
// an owner up touches no shared reference count, and an owner costs no
// allocation of its own.

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>


#include "core/phase.hpp"
#include "engine/assemble.hpp"
#include "engine/model.hpp"
#include "engine/pairing.hpp"
#include "engine/serial.hpp"
#include "zp/field.hpp"

namespace kyven::engine::parallel {

using engine::PivotMap;
using simplex::Entry;

// A column that owns its pivot: where its record lies in its worker's term
// store, and its position. Sixteen bytes, so that the pivot map of a
// dimension of millions of columns is no larger than the serial one's.
struct Owner {
  // The owner's record: one header entry (the pivot's diameter, and the
  // term count above the pivot's coefficient), then the owning column's
  // merged reduction terms.
  const Entry* record;
  std::uint64_t column_position;

  // Coefficients are below 2^15 (the largest supported modulus), so the
  // header's low 16 bits hold one and the bits above it the term count.
  static constexpr unsigned coefficient_bits = 16;
  static_assert(zp::modulus_bound <= (std::uint64_t{1} << coefficient_bits));

  double pivot_diameter() const { return record[0].diameter; }
  std::uint64_t pivot_coefficient() const {
    return record[0].packed & ((std::uint64_t{1} << coefficient_bits) - 1);
  }
  std::uint64_t term_count() const { return record[0].packed >> coefficient_bits; }
  const Entry* reduction_terms() const { return record + 1; }
};

// The reduction terms one worker's owners refer to, each behind its header,
// in blocks that are never moved or freed while the store lives. Written by
// its worker alone; read by every worker once the owner that points into it
// is published by a claim (the shard lock orders the two).
class TermStore {
 public:
  // The header and the terms copied in, one after the other.
  const Entry* add(double pivot_diameter, std::uint64_t pivot_coefficient,
                   const std::vector<Entry>& terms) {
    const std::size_t needed = terms.size() + 1;
    if (free_ < needed) {
      const std::size_t size = std::max(block_entries, needed);
      core::memory::require(size, sizeof(Entry), "reduction terms");
      blocks_.push_back(core::memory::make_storage<Entry>(size));
      cursor_ = blocks_.back().get();
      free_ = size;
    }
    Entry* placed = cursor_;
    placed[0] = Entry{pivot_diameter,
                      (std::uint64_t{terms.size()} << Owner::coefficient_bits) | pivot_coefficient};
    std::copy(terms.begin(), terms.end(), placed + 1);
    cursor_ += needed;
    free_ -= needed;
    return placed;
  }

 private:
  static constexpr std::size_t block_entries = std::size_t{1} << 14;

  std::vector<core::memory::Storage<Entry>> blocks_;
  Entry* cursor_ = nullptr;
  std::size_t free_ = 0;
};

// How a claim on a pivot ended.
enum class Claim { Won, Replaced, Lost };

// Pivot index -> owner, sharded, each shard behind its own reader-writer lock.
class OwnerMap {
 public:
  // For about `capacity` owners claimed by `workers` workers.
  OwnerMap(std::uint64_t capacity, std::uint64_t workers);

  // Copies the owner out under the shard's read lock.
  std::optional<Owner> lookup(std::uint64_t pivot) const {
    const Shard& shard = shard_of(pivot);
    std::shared_lock lock(shard.lock);
    const Owner* found = shard.owners.find(pivot);
    if (found == nullptr) {
      return std::nullopt;
    }
    return *found;
  }

  // The owners held; only while no worker claims.
  std::uint64_t size() const;

  bool contains(std::uint64_t pivot) const {
    const Shard& shard = shard_of(pivot);
    std::shared_lock lock(shard.lock);
    return shard.owners.contains(pivot);
  }

  // Won: the pivot was free and now belongs to owner. Replaced: it belonged
  // to a column of position not smaller, which was replaced (its position is
  // returned). Lost: it belongs to a smaller position (returned); owner is
  // dropped.
  std::pair<Claim, std::uint64_t> claim(std::uint64_t pivot, Owner owner);

  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Shard& shard : shards_) {
      shard.owners.for_each(visit);
    }
  }

  // Visits every owner as for_each does, freeing each shard once visited.
  // Under each shard's lock, so that contains() may be asked meanwhile
  // (the drained shards then hold nothing).
  template <class Visit>
  void drain(Visit&& visit) {
    for (Shard& shard : shards_) {
      std::unique_lock lock(shard.lock);
      shard.owners.for_each(visit);
      shard.owners = IndexMap<Owner>();
    }
  }

 private:
  struct alignas(128) Shard {
    mutable std::shared_mutex lock;
    IndexMap<Owner> owners;
  };

  const Shard& shard_of(std::uint64_t pivot) const { return shards_[mix_index(pivot) & mask_]; }
  Shard& shard_of(std::uint64_t pivot) { return shards_[mix_index(pivot) & mask_]; }

  std::vector<Shard> shards_;
  std::uint64_t mask_;
};

struct WorkQueue {
  alignas(128) std::atomic<std::uint64_t> cursor{0};
  alignas(128) std::atomic<std::uint64_t> remaining{0};
  alignas(128) std::atomic<bool> requeued{false};
  alignas(128) std::mutex lock;
  std::vector<std::uint64_t> pending;
  std::uint64_t total = 0;
  // Set when a worker fails, so that the others stop at once.
  std::atomic<bool> stopped{false};
  // Workers with nothing to take sleep here until a column is requeued, the
  // last column settles or a worker fails, so that a long column's thread
  // runs beside idle cores rather than beside spinning ones.
  alignas(128) std::atomic<std::uint64_t> sleepers{0};
  std::mutex sleep_lock;
  std::condition_variable wake;

  void requeue(std::uint64_t position) {
    {
      std::lock_guard guard(lock);
      pending.push_back(position);
      requeued.store(true);
    }
    wake_sleepers(false);
  }

  // Settles `count` columns; the last one wakes every sleeper to leave.
  void settle(std::uint64_t count) {
    if (remaining.fetch_sub(count, std::memory_order_acq_rel) == count) {
      wake_sleepers(true);
    }
  }

  void stop() {
    stopped.store(true);
    wake_sleepers(true);
  }

  // Whether a sleeping worker has a reason to wake.
  bool worth_waking() const {
    return requeued.load() || remaining.load() == 0 || stopped.load();
  }

  // Sleeps until worth_waking(), or for at most `most`: the sleeper polls
  // the call's cancellation between sleeps.
  void sleep(std::chrono::microseconds most) {
    std::unique_lock guard(sleep_lock);
    sleepers.fetch_add(1);
    wake.wait_for(guard, most, [&] { return worth_waking(); });
    sleepers.fetch_sub(1);
  }

  // The flag a sleeper reads is set before sleepers is read here (both
  // sequentially consistent), and the sleep lock is taken before the
  // notification, so that a worker between its check and its sleep is not
  // missed.
  void wake_sleepers(bool all) {
    if (sleepers.load() == 0) {
      return;
    }
    { std::lock_guard guard(sleep_lock); }
    if (all) {
      wake.notify_all();
    } else {
      wake.notify_one();
    }
  }

  // A requeued position first (the most recent), else the next fresh one.
  std::optional<std::uint64_t> take() {
    if (requeued.load(std::memory_order_acquire)) {
      std::lock_guard guard(lock);
      std::optional<std::uint64_t> taken;
      if (!pending.empty()) {
        taken = pending.back();
        pending.pop_back();
      }
      if (pending.empty()) {
        requeued.store(false, std::memory_order_release);
      }
      if (taken) {
        return taken;
      }
    }
    std::uint64_t position = cursor.load(std::memory_order_relaxed);
    while (position < total) {
      if (cursor.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel)) {
        return position;
      }
    }
    return std::nullopt;
  }
};

// Runs `workers` workers on the pool until every column is settled. Each
// worker makes its own scratch and calls process(scratch, position), which
// returns whether the column is settled (false: it requeued itself). A failure
// in any worker stops the others at once and is raised again in the caller.
template <class MakeScratch, class Process>
void converge(core::pool::WorkerPool& pool, std::uint64_t workers, WorkQueue& queue,
              MakeScratch&& make_scratch, Process&& process) {
  converge(pool, workers, queue, make_scratch, process, [] { return false; });
}

// The same, where a worker that finds no column to take, while columns are
// still unsettled, calls idle() (other work of the run, one piece per call)
// until it returns false. Workers end once every column is settled, whatever
// idle work is left.
template <class MakeScratch, class Process, class Idle>
void converge(core::pool::WorkerPool& pool, std::uint64_t workers, WorkQueue& queue,
              MakeScratch&& make_scratch, Process&& process, Idle&& idle) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto worker = [&] {
    try {
      auto scratch = make_scratch();
      std::uint64_t settled = 0;
      std::uint64_t spins = 0;
      while (!queue.stopped.load(std::memory_order_relaxed)) {
        if (auto position = queue.take()) {
          core::cancel::poll();
          settled += process(scratch, *position) ? 1 : 0;
          spins = 0;
          continue;
        }
        if (settled > 0) {
          queue.settle(settled);
          settled = 0;
        }
        if (queue.remaining.load(std::memory_order_acquire) == 0) {
          return;
        }
        if (idle()) {
          spins = 0;
          continue;
        }
        // Waiting for the others' columns polls too: on the calling thread
        // the poll may be the only way a request reaches them.
        core::cancel::poll();
        if (spins < 16) {
          ++spins;
          std::this_thread::yield();
        } else {
          queue.sleep(std::chrono::milliseconds(1));
        }
      }
    } catch (...) {
      std::lock_guard guard(failure_lock);
      if (!failure) {
        failure = std::current_exception();
      }
      queue.stop();
    }
  };
  pool.for_each_task(workers, [&](std::uint64_t) { worker(); });
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// One dimension's parallel reduction: its columns, the pivots' owners, the
// queue of positions and the term stores of its workers, one each.
struct Dimension {
  const simplex::Simplices& columns;
  const std::uint64_t dim;
  // The watch of the calling thread, which the workers' columns reach.
  watch::Watch* const watching;
  OwnerMap owners;
  WorkQueue queue;
  std::mutex stores_lock;
  std::vector<std::unique_ptr<TermStore>> stores;

  Dimension(const simplex::Simplices& list, std::uint64_t d, std::uint64_t workers,
            watch::Watch* watch)
      : columns(list), dim(d), watching(watch), owners(list.size(), workers) {
    queue.remaining.store(list.size());
    queue.total = list.size();
  }

  // A store for one more worker, alive until the owners are collected.
  TermStore* new_store() {
    std::lock_guard guard(stores_lock);
    stores.push_back(std::make_unique<TermStore>());
    return stores.back().get();
  }
};

// One worker's working state for one dimension. Its columns reach the watch
// when it ends.
struct Scratch {
  ColumnScratch work;
  TermStore* terms;
  watch::Watch* watching;
  std::uint64_t dim;

  Scratch(Dimension& state, std::uint64_t runs_from, const column::Windows& windows)
      : terms(state.new_store()), watching(state.watching), dim(state.dim) {
    work.watched = watching != nullptr;
    work.coboundary.set_runs_from(runs_from);
    work.coboundary.set_windows(windows);
    work.coboundary.set_compacts(true);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (watching != nullptr) {
      watching->merge(dim, work.top);
    }
  }
};

// Thrown inside a column's reduction once the column is known to be dropped,
// so that its work ends at the next step.
struct Dropped {};

}  // namespace kyven::engine::parallel

namespace kyven::engine {

template <field::Coeffs Field, Distances Matrix>
std::pair<PivotMap, Diagram> Engine<Field, Matrix>::reduce_dimension_parallel(
    const Columns& columns, std::uint64_t dim, const PivotMap& previous, std::uint64_t workers) {
  return reduce_parallel_with(columns, dim, previous, workers, [] { return false; });
}

template <field::Coeffs Field, Distances Matrix>
template <class List>
std::tuple<PivotMap, Diagram, SimplexList, typename Engine<Field, Matrix>::Columns>
Engine<Field, Matrix>::reduce_and_assemble(const Columns& columns, std::uint64_t dim,
                                           const PivotMap& previous_pivots, List& previous,
                                           bool keep) {
  Beside out = reduce_beside(columns, dim, previous_pivots, previous, keep, false);
  return {std::move(out.pivots), std::move(out.bars), std::move(out.kept), std::move(out.next)};
}

template <field::Coeffs Field, Distances Matrix>
template <class List>
typename Engine<Field, Matrix>::Beside Engine<Field, Matrix>::reduce_beside(
    const Columns& columns, std::uint64_t dim, const PivotMap& previous_pivots, List& previous,
    bool keep, bool last) {
  const std::uint64_t b = dim + 1;
  const std::uint64_t workers = parameters->threads;
  const bool overlap = last && forms.overlap != Form::Off;
  const bool forced = forms.overlap == Form::On;
  // Clearing waits for the whole pivot map: a cofacet it clears is left out
  // of the columns afterwards, which leaves the columns those of assemble().
  auto assemble_chunk = chunk_assembler(previous, b, nullptr, keep);
  assemble_detail::Chunks chunks(previous.size(), workers, assemble_chunk);
  Beside out;
  if (!overlap) {
    auto [pivots, bars] = reduce_parallel_with(columns, dim, previous_pivots, workers,
                                               [&] { return chunks.work_one(); });
    out.pivots = std::move(pivots);
    out.bars = std::move(bars);
  } else {
    // Dimension b's columns, reduced here once the assembly is done while
    // dim's columns are still being reduced. Until dim's pivots are known
    // they include the cofacets those pivots clear: such a column reduces
    // to zero against the columns before it (its coboundary lies in their
    // span), so what it claims meanwhile is replaced in the end, and the
    // columns that used it as a reducer keep their pivots. Once dim's
    // pivots are known it is dropped wherever it is met: taken, between
    // two of its additions, or before its claim; and it gives no bar.
    enum Stage : int { assembling, preparing, ready, closed };
    std::atomic<int> stage{assembling};
    Columns next_columns;
    std::unique_ptr<parallel::Dimension> following;
    parallel::Dimension current(columns, dim, workers, watch::current());
    std::atomic<bool> collecting{false};
    std::atomic<bool> collected{false};
    std::atomic<const PivotMap*> cleared{nullptr};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto never = [] { return false; };
    const bool clears = parameters->clearing;
    auto worker = [&] {
      try {
        // Made with the first column taken: a worker that starts once dim's
        // columns are settled must not add a store to them while they are
        // being collected.
        std::optional<parallel::Scratch> own;
        std::optional<parallel::Scratch> next_scratch;
        std::uint64_t settled = 0;
        std::uint64_t next_settled = 0;
        std::uint64_t spins = 0;
        // Waiting for the others' columns polls too: on the calling thread
        // the poll may be the only way a request reaches them.
        auto wait = [&](parallel::WorkQueue& queue) {
          core::cancel::poll();
          if (spins < 16) {
            ++spins;
            std::this_thread::yield();
          } else if (queue.worth_waking()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          } else {
            queue.sleep(std::chrono::milliseconds(1));
          }
        };
        while (!current.queue.stopped.load(std::memory_order_relaxed)) {
          if (auto position = current.queue.take()) {
            core::cancel::poll();
            if (!own) {
              own.emplace(current, runs_threshold(), windows());
            }
            settled += reduce_owned(current, *own, *position, never) ? 1 : 0;
            spins = 0;
            continue;
          }
          if (settled > 0) {
            current.queue.settle(settled);
            settled = 0;
          }
          const bool settled_all = current.queue.remaining.load(std::memory_order_acquire) == 0;
          // Once dim's columns are settled the chunks left wait until its
          // stores are freed, so that they are not held beside the whole
          // next dimension's lists.
          if ((!settled_all || forced) && chunks.work_one()) {
            spins = 0;
            continue;
          }
          int seen = stage.load(std::memory_order_acquire);
          if (seen == assembling) {
            if (settled_all && !forced) {
              if (stage.compare_exchange_strong(seen, closed) || seen == closed) {
                return;
              }
              continue;
            }
            if (chunks.all_joined() && stage.compare_exchange_strong(seen, preparing)) {
              // Every chunk is assembled, so no worker reads dim's simplices
              // again: they go now rather than beside the whole reduction
              // of the last dimension, as they do when it follows dim's.
              previous = List();
              next_columns = std::move(chunks.columns);
              std::sort(next_columns.begin(), next_columns.end(), simplex::ColumnOrder{});
              // Its positions (those the watch shows) count the cofacets
              // that dim's pivots clear, which the serial order leaves out.
              following = std::make_unique<parallel::Dimension>(next_columns, b, workers,
                                                                current.watching);
              stage.store(ready, std::memory_order_release);
              spins = 0;
              continue;
            }
            wait(current.queue);
            continue;
          }
          if (seen == closed) {
            return;
          }
          if (seen == preparing) {
            wait(current.queue);
            continue;
          }
          parallel::Dimension& next = *following;
          if (settled_all && !collecting.load() &&
              (!forced || next.queue.remaining.load() == 0) && !collecting.exchange(true)) {
            auto [pivots, bars] = collect_owned(current, previous_pivots,
                                                [](std::uint64_t) { return false; });
            out.pivots = std::move(pivots);
            out.bars = std::move(bars);
            if (clears) {
              cleared.store(&out.pivots, std::memory_order_release);
            }
            collected.store(true, std::memory_order_release);
            spins = 0;
            continue;
          }
          if (!next_scratch) {
            next_scratch.emplace(next, runs_threshold(), windows());
          }
          if (auto position = next.queue.take()) {
            core::cancel::poll();
            const std::uint64_t j = *position;
            const std::uint64_t index = next_columns[j].index;
            bool known = false;
            bool dropped = false;
            std::uint64_t asked = 0;
            auto is_dropped = [&] {
              if (known) {
                return dropped;
              }
              if (const PivotMap* map = cleared.load(std::memory_order_acquire)) {
                known = true;
                dropped = map->contains(index);
                return dropped;
              }
              // A pivot once owned stays owned until dim's columns settle
              // (a claim only ever replaces its owner), so a cofacet that is
              // a pivot already is cleared for sure. Asked now and then, as
              // it takes a shard's lock.
              if (clears && !forced && asked++ % 64 == 0 && current.owners.contains(index)) {
                known = true;
                dropped = true;
              }
              return dropped;
            };
            next_settled += reduce_owned(next, *next_scratch, j, is_dropped) ? 1 : 0;
            spins = 0;
            continue;
          }
          if (next_settled > 0) {
            next.queue.settle(next_settled);
            next_settled = 0;
          }
          if (settled_all && next.queue.remaining.load(std::memory_order_acquire) == 0 &&
              collected.load(std::memory_order_acquire)) {
            return;
          }
          wait(settled_all ? next.queue : current.queue);
        }
      } catch (...) {
        std::lock_guard guard(failure_lock);
        if (!failure) {
          failure = std::current_exception();
        }
        current.queue.stop();
        if (stage.load(std::memory_order_acquire) == ready) {
          following->queue.stop();
        }
      }
    };
    core::phase::Timer converging("parallel columns", dim);
    pool->for_each_task(workers, [&](std::uint64_t) { worker(); });
    converging.stop();
    if (failure) {
      std::rethrow_exception(failure);
    }
    if (stage.load() == ready) {
      core::phase::Timer collecting_next("collection", b);
      auto [pivots, bars] = collect_owned(*following, out.pivots, [&](std::uint64_t j) {
        return clears && out.pivots.contains(next_columns[j].index);
      });
      out.bars.insert(out.bars.end(), bars.begin(), bars.end());
      out.kept = std::move(chunks.kept);
      out.reduced = true;
      return out;
    }
    core::phase::Timer collecting_current("collection", dim);
    auto [pivots, bars] = collect_owned(current, previous_pivots,
                                        [](std::uint64_t) { return false; });
    out.pivots = std::move(pivots);
    out.bars = std::move(bars);
  }
  // The chunks left when the last column settled are assembled once the
  // reduction's working stores are freed, so that they are not held beside
  // the whole next dimension's lists.
  core::phase::Timer joining("assembly", b);
  pool->for_each_task(std::min(workers, chunks.count()), [&](std::uint64_t) {
    while (chunks.work_one()) {
    }
  });
  chunks.join_rest();
  Columns next = std::move(chunks.columns);
  if (parameters->clearing && !out.pivots.empty()) {
    std::erase_if(next, [&](const Simplex& tau) { return out.pivots.contains(tau.index); });
  }
  joining.stop();
  sort_columns(next, b);
  out.kept = std::move(chunks.kept);
  out.next = std::move(next);
  return out;
}

template <field::Coeffs Field, Distances Matrix>
template <class IsDropped>
bool Engine<Field, Matrix>::reduce_owned(parallel::Dimension& state, parallel::Scratch& scratch,
                                         std::uint64_t j, IsDropped&& dropped) const {
  using parallel::Owner;
  const Columns& columns = state.columns;
  if (dropped()) {
    return true;
  }
  ColumnScratch& work = scratch.work;
  auto is_owned = [&](std::uint64_t index) { return state.owners.contains(index); };
  auto with_reducer = [&](std::uint64_t index, auto&& fold) {
    if (dropped()) {
      throw parallel::Dropped{};
    }
    // The owner's terms stay where they are even if a later claim
    // replaces the owner meanwhile.
    const std::optional<Owner> owner = state.owners.lookup(index);
    if (!owner || owner->column_position >= j) {
      return false;
    }
    fold(Reducer{owner->pivot_coefficient(), columns[owner->column_position],
                 owner->reduction_terms(), owner->term_count()});
    return true;
  };
  work.begin_column();
  std::optional<Entry> pivot;
  try {
    pivot = reduce_column(columns.at(j), state.dim, work, is_owned, with_reducer);
  } catch (const parallel::Dropped&) {
    work.trim();
    return true;
  }
  work.end_column(j);
  if (!pivot || dropped()) {
    work.trim();
    return true;
  }
  std::vector<Entry>& merged = work.merged;
  merged.clear();
  core::memory::make_room(merged, work.reduction.size(), "reduction terms");
  drain(work.reduction, merged);
  const Entry* record =
      scratch.terms->add(pivot->diameter, field.coefficient(pivot->packed), merged);
  work.trim();
  auto [claim, position] = state.owners.claim(field.index(pivot->packed), Owner{record, j});
  switch (claim) {
    case parallel::Claim::Won:
      return true;
    case parallel::Claim::Replaced:
      state.queue.remaining.fetch_add(1, std::memory_order_acq_rel);
      state.queue.requeue(position);
      return true;
    case parallel::Claim::Lost:
      state.queue.requeue(j);
      return false;
  }
  return true;
}

template <field::Coeffs Field, Distances Matrix>
template <class Skip>
std::pair<PivotMap, Diagram> Engine<Field, Matrix>::collect_owned(parallel::Dimension& state,
                                                                  const PivotMap& previous,
                                                                  Skip&& skip) const {
  using parallel::Owner;
  const Columns& columns = state.columns;
  const std::uint64_t count = columns.size();
  // Owned pivots give finite bars, unowned columns essential ones. The
  // owners' records lie in the term stores, which are freed once the owners
  // are drained into the pivot map.
  Diagram bars;
  core::memory::require(count, 1, "column list");
  std::vector<std::uint8_t> owned(count, 0);
  PivotMap pivots;
  core::memory::require(PivotMap::bytes_for(state.owners.size()), 1, "pivot map");
  pivots.reserve(state.owners.size());
  state.owners.drain([&](std::uint64_t pivot, const Owner& owner) {
    owned[owner.column_position] = 1;
    if (auto bar = column_bar(columns[owner.column_position], owner.pivot_diameter(), state.dim,
                              previous)) {
      bars.push_back(*bar);
    }
    pivots.try_emplace(pivot, PivotValue{owner.pivot_coefficient(), owner.column_position});
  });
  state.stores.clear();
  for (std::uint64_t j = 0; j < count; ++j) {
    if (owned[j] || skip(j)) {
      continue;
    }
    if (auto bar = column_bar(columns[j], std::nullopt, state.dim, previous)) {
      bars.push_back(*bar);
    }
  }
  return {std::move(pivots), std::move(bars)};
}

template <field::Coeffs Field, Distances Matrix>
template <class Idle>
std::pair<PivotMap, Diagram> Engine<Field, Matrix>::reduce_parallel_with(
    const Columns& columns, std::uint64_t dim, const PivotMap& previous, std::uint64_t workers,
    Idle&& idle) {
  parallel::Dimension state(columns, dim, workers, watch::current());
  auto make_scratch = [&] { return parallel::Scratch(state, runs_threshold(), windows()); };
  auto process = [&](parallel::Scratch& scratch, std::uint64_t j) {
    return reduce_owned(state, scratch, j, [] { return false; });
  };
  core::phase::Timer converging("parallel columns", dim);
  parallel::converge(*pool, workers, state.queue, make_scratch, process, idle);
  converging.stop();
  core::phase::Timer collecting("collection", dim);
  return collect_owned(state, previous, [](std::uint64_t) { return false; });
}

}  // namespace kyven::engine
