#pragma once

// The parallel reduction of one dimension with pivot ownership: workers take
// column positions from a shared queue, reduce each column against the
// pivots that earlier columns currently own, and claim the final pivot in a
// sharded map; a contested pivot stays with the smaller position and the
// loser goes back on the queue. The pivot map and the bars equal those of the
// serial reduction at every thread count.

#include <atomic>
#include <bit>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <tbb/parallel_for.h>

#include "engine/model.hpp"
#include "engine/pairing.hpp"
#include "engine/serial.hpp"

namespace kyven::engine::parallel {

using engine::PivotMap;
using simplex::Entry;

using Terms = std::shared_ptr<const std::vector<Entry>>;

struct Owner {
  Terms reduction_terms;
  std::uint64_t pivot_coefficient;
  double pivot_diameter;
  std::uint64_t column_position;
};

// Pivot index -> owner, sharded, each shard behind its own reader-writer lock.
class OwnerMap {
 public:
  explicit OwnerMap(std::uint64_t capacity);

  // Copies the owner out under the shard's read lock.
  std::optional<Owner> lookup(std::uint64_t pivot) const {
    const Shard& shard = shard_of(pivot);
    std::shared_lock lock(shard.lock);
    auto found = shard.owners.find(pivot);
    if (found == shard.owners.end()) {
      return std::nullopt;
    }
    return found->second;
  }

  bool contains(std::uint64_t pivot) const {
    const Shard& shard = shard_of(pivot);
    std::shared_lock lock(shard.lock);
    return shard.owners.contains(pivot);
  }

  // Code 0: the pivot was free and now belongs to owner. Code 1: it belonged
  // to a column of position not smaller, which was replaced (its position is
  // returned). Code 2: it belongs to a smaller position (returned); owner is
  // dropped.
  std::pair<int, std::uint64_t> claim(std::uint64_t pivot, Owner owner);

  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Shard& shard : shards_) {
      for (const auto& [pivot, owner] : shard.owners) {
        visit(pivot, owner);
      }
    }
  }

 private:
  struct alignas(128) Shard {
    mutable std::shared_mutex lock;
    absl::flat_hash_map<std::uint64_t, Owner> owners;
  };

  const Shard& shard_of(std::uint64_t pivot) const { return shards_[mix(pivot) & mask_]; }
  Shard& shard_of(std::uint64_t pivot) { return shards_[mix(pivot) & mask_]; }
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  }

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

  void requeue(std::uint64_t position) {
    std::lock_guard guard(lock);
    pending.push_back(position);
    requeued.store(true, std::memory_order_release);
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
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto worker = [&] {
    try {
      auto scratch = make_scratch();
      std::uint64_t settled = 0;
      std::uint64_t backoff = 0;
      while (!queue.stopped.load(std::memory_order_relaxed)) {
        if (auto position = queue.take()) {
          settled += process(scratch, *position) ? 1 : 0;
          backoff = 0;
          continue;
        }
        if (settled > 0) {
          queue.remaining.fetch_sub(settled, std::memory_order_acq_rel);
          settled = 0;
        }
        if (queue.remaining.load(std::memory_order_acquire) == 0) {
          return;
        }
        if (backoff < 32) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(
              std::uint64_t{1} << std::min<std::uint64_t>(backoff - 32, 7)));
        }
        ++backoff;
      }
    } catch (...) {
      std::lock_guard guard(failure_lock);
      if (!failure) {
        failure = std::current_exception();
      }
      queue.stopped.store(true, std::memory_order_relaxed);
    }
  };
  pool.execute([&] {
    tbb::parallel_for(
        std::uint64_t{0}, workers, [&](std::uint64_t) { worker(); }, tbb::simple_partitioner{});
  });
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace kyven::engine::parallel

namespace kyven::engine {

template <class Field, class Matrix>
std::pair<PivotMap, Diagram> Engine<Field, Matrix>::reduce_dimension_parallel(
    const Columns& columns, std::uint64_t dim, const PivotMap& previous, std::uint64_t workers) {
  using parallel::Owner;
  const std::uint64_t count = columns.size();
  parallel::OwnerMap owners(count);
  parallel::WorkQueue queue;
  queue.remaining.store(count);
  queue.total = count;
  const parallel::Terms empty = std::make_shared<const std::vector<Entry>>();
  // One worker's processing of the column at position j.
  auto process = [&](ColumnScratch& work, std::uint64_t j) -> bool {
    auto& [scratch, coboundary, reduction, cofacets, merged, vertices, cofacet_vertices] = work;
    const Simplex& sigma = columns.at(j);
    bool emergent = false;
    std::optional<Entry> pivot = start_column(
        sigma, dim, work, emergent, [&](std::uint64_t index) { return owners.contains(index); });
    if (!pivot) {
      return true;
    }
    while (true) {
      auto owner = owners.lookup(field.index(pivot->packed));
      if (owner && owner->column_position < j) {
        if (coboundary.empty()) {
          // An emergent pivot that an earlier column owns after all: the
          // column needs its whole coboundary.
          cofacets.clear();
          cofacets_or_emergent(sigma, vertices, dim, false, cofacets, cofacet_vertices, scratch,
                               [](std::uint64_t) { return false; });
          first_pivot(cofacets, coboundary);
        }
        const std::uint64_t k = owner->column_position;
        fold_reducer(field.coefficient(pivot->packed), owner->pivot_coefficient, columns[k].index,
                     owner->reduction_terms->data(), owner->reduction_terms->size(),
                     columns[k].diameter, dim, reduction, coboundary, vertices);
        owner.reset();
        pivot = pivot_of(coboundary);
        if (!pivot) {
          return true;
        }
        continue;
      }
      Entry next{};
      auto outcome =
          reduce_apparent_facet(*pivot, dim, reduction, coboundary, vertices, scratch, next);
      if (outcome == ApparentOutcome::Zero) {
        return true;
      }
      if (outcome == ApparentOutcome::NotApplicable) {
        break;
      }
      pivot = next;
    }
    merged.clear();
    drain(reduction, merged);
    parallel::Terms terms =
        merged.empty() ? empty : std::make_shared<const std::vector<Entry>>(merged);
    auto [code, position] = owners.claim(
        field.index(pivot->packed),
        Owner{std::move(terms), field.coefficient(pivot->packed), pivot->diameter, j});
    if (code == 1) {
      queue.remaining.fetch_add(1, std::memory_order_acq_rel);
      queue.requeue(position);
    } else if (code == 2) {
      queue.requeue(j);
      return false;
    }
    return true;
  };

  // The workers run until every column is settled.
  parallel::converge(*pool, workers, queue, [] { return ColumnScratch{}; }, process);

  // Collection: owned pivots give finite bars, unowned columns essential ones.
  Diagram bars;
  std::vector<std::uint8_t> owned(count, 0);
  owners.for_each([&](std::uint64_t, const Owner& owner) {
    owned[owner.column_position] = 1;
    const double birth = columns[owner.column_position].diameter;
    if (owner.pivot_diameter > birth) {
      bars.push_back(Bar{dim, birth, owner.pivot_diameter});
    }
  });
  const bool suppress_paired = !parameters->clearing && !previous.empty();
  for (std::uint64_t j = 0; j < count; ++j) {
    if (owned[j] || (suppress_paired && previous.contains(columns[j].index))) {
      continue;
    }
    bars.push_back(Bar{dim, columns[j].diameter, std::numeric_limits<double>::infinity()});
  }
  PivotMap pivots;
  pivots.reserve(count);
  owners.for_each([&](std::uint64_t pivot, const Owner& owner) {
    pivots.emplace(pivot, PivotValue{owner.pivot_coefficient, owner.column_position});
  });
  return {std::move(pivots), std::move(bars)};
}

}  // namespace kyven::engine
