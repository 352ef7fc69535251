#pragma once

// The columns of dimension b, generated once each from the facet without
// their largest vertex, with the cleared and apparent ones left out.


#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/phase.hpp"
#include "engine/pairing.hpp"

namespace kyven::engine {

namespace assemble_detail {

// The work of a simplex varies by orders of magnitude along the list (its
// cofacets and their apparent-pair tests), so each thread gets many chunks:
// with a few, one dear chunk holds the join back and the others wait.
inline constexpr std::uint64_t chunks_per_thread = 16;

inline std::uint64_t chunk_size(std::uint64_t count, std::uint64_t threads) {
  const std::uint64_t share = std::min(count / 128, threads);
  return std::clamp<std::uint64_t>(count / (chunks_per_thread * share), 64, 4096);
}

// How many chunk results may wait for the join at once: a few per thread,
// so that a dear chunk does not stop the others before they have moved on.
inline std::uint64_t window_of(std::uint64_t chunks, std::uint64_t threads) {
  return std::min(chunks, 6 * threads);
}

// The most simplices a chunk's list keeps room for once it is joined.
inline constexpr std::size_t reused_capacity = std::size_t{1} << 14;

// The chunks of one dimension's parallel assembly, for workers that take
// them whenever they have nothing else to do. Chunks are handed out in order
// to whichever worker asks next and joined in order as soon as the lowest
// unjoined one is done, by whichever worker finds the join free: no worker
// waits for a whole wave, and at most `window` chunk results are held at
// once, in slots whose lists are reused while they are small. The kept list
// and the columns (unsorted) are those of one pass over the whole list.
// chunk(first, last, kept, columns) assembles the previous simplices first
// .. last - 1.
template <class Chunk>
class Chunks {
 public:
  using Columns = simplex::Simplices;

  Chunks(std::uint64_t count, std::uint64_t threads, Chunk& chunk)
      : count_(count),
        size_(chunk_size(count, threads)),
        chunks_((count + size_ - 1) / size_),
        window_(window_of(chunks_, threads)),
        slots_(new Slot[window_]),
        chunk_(chunk) {}

  std::uint64_t count() const { return chunks_; }

  // Assembles the next chunk if one is left; whether one was. A failure
  // stops every other worker's chunks before it is raised here.
  bool work_one() {
    try {
      const std::uint64_t c = next_.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks_ || stopped_.load(std::memory_order_relaxed)) {
        return false;
      }
      // The slot is free once the chunk a window before is joined.
      while (c >= joined_.load(std::memory_order_acquire) + window_) {
        if (stopped_.load(std::memory_order_relaxed)) {
          return false;
        }
        // On the calling thread the poll may be the only way a request
        // reaches the others.
        core::cancel::poll();
        try_join();
        std::this_thread::yield();
      }
      Slot& slot = slots_[c % window_];
      chunk_(c * size_, std::min(count_, (c + 1) * size_), slot.kept, slot.columns);
      slot.done.store(c + 1, std::memory_order_release);
      try_join();
      return true;
    } catch (...) {
      stopped_.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  // Joins what the workers left unjoined; once every worker is done.
  void join_rest() { join_ready(); }

  // Whether every chunk is assembled and joined; joins what it can.
  bool all_joined() {
    try_join();
    return joined_.load(std::memory_order_acquire) == chunks_;
  }

  SimplexList kept;
  Columns columns;

 private:
  struct Slot {
    Columns kept;
    Columns columns;
    // c + 1 once chunk c's results are in the slot.
    std::atomic<std::uint64_t> done{0};
  };

  // A large list is freed rather than kept for the next chunk of its slot.
  static void release(Columns& list) {
    if (list.capacity() > reused_capacity) {
      Columns().swap(list);
    } else {
      list.clear();
    }
  }

  // With the join lock held.
  void join_ready() {
    for (std::uint64_t c = joined_.load(std::memory_order_relaxed); c < chunks_; ++c) {
      Slot& slot = slots_[c % window_];
      if (slot.done.load(std::memory_order_acquire) != c + 1) {
        return;
      }
      kept.append(slot.kept);
      core::memory::make_room(columns, slot.columns.size(), "column list");
      columns.insert(columns.end(), slot.columns.begin(), slot.columns.end());
      release(slot.kept);
      release(slot.columns);
      joined_.store(c + 1, std::memory_order_release);
    }
  }

  void try_join() {
    std::unique_lock lock(join_lock_, std::try_to_lock);
    if (lock) {
      join_ready();
    }
  }

  const std::uint64_t count_;
  const std::uint64_t size_;
  const std::uint64_t chunks_;
  const std::uint64_t window_;
  std::unique_ptr<Slot[]> slots_;
  Chunk& chunk_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> joined_{0};
  std::atomic<bool> stopped_{false};
  std::mutex join_lock_;
};

}  // namespace assemble_detail

template <field::Coeffs Field, Distances Matrix>
template <class List>
auto Engine<Field, Matrix>::chunk_assembler(const List& previous, std::uint64_t b,
                                            const PivotMap* cleared, bool keep) const {
  const bool apparent = parameters->apparent_pairs;
  // Assembles the previous simplices first .. last - 1 into kept and columns.
  return [this, &previous, b, cleared, keep, apparent](std::uint64_t first, std::uint64_t last,
                                                       auto& kept, Columns& columns) {
    PairScratch scratch;
    PairTable sigma_table;
    std::vector<std::uint64_t> vertices;
    std::vector<std::uint64_t> cofacet_vertices(b + 1);
    std::vector<double> new_row(b);
    auto lookup = [this](std::uint64_t u, std::uint64_t v) { return matrix.distance(u, v); };
    for (std::uint64_t s = first; s < last; ++s) {
      step(assembly_step, b);
      const Simplex& sigma = previous[s];
      binomial.unrank(sigma.index, b - 1, n, vertices);
      bool sigma_table_ready = false;
      // Both enumerations run the added vertex downwards, so the first
      // cofacet of sigma's own diameter met here is sigma's zero-pivot
      // cofacet. A cofacet of that diameter has sigma as its zero-pivot
      // facet (its largest vertex is the one left out first): it is the
      // apparent partner of sigma when it comes first, and of no facet
      // otherwise.
      bool diameter_met = false;
      matrix.for_each_upper_cofacet(
          binomial, sigma, vertices, b, threshold, new_row, [&](const Simplex& tau, std::uint64_t w) {
            const bool sigma_diameter = tau.diameter == sigma.diameter;
            const bool partner = sigma_diameter && !diameter_met;
            diameter_met = diameter_met || sigma_diameter;
            if (keep) {
              kept.push_back(tau);
            }
            if (apparent) {
              if (partner) {
                return;
              }
              // tau's distance table is sigma's plus the new vertex's row.
              if (!sigma_table_ready) {
                sigma_table.bring_to(sigma.index, b, sigma.diameter);
                sigma_table.fill(lookup, vertices, b);
                sigma_table_ready = true;
              }
              scratch.simplex_table.extend_upward(tau.index, sigma_table, new_row.data());
              // sigma's b vertices, then w (above them all).
              std::copy(vertices.begin(), vertices.end(), cofacet_vertices.begin());
              cofacet_vertices[b] = w;
              if (zero_apparent(cofacet_vertices, tau.index, b, tau.diameter, scratch) ||
                  (!sigma_diameter &&
                   zero_apparent_facet(cofacet_vertices, tau.index, b, tau.diameter, scratch))) {
                return;
              }
            }
            // Last: few cofacets are cleared, and the look-up misses the
            // cache for each one asked.
            if (cleared != nullptr && cleared->contains(tau.index)) {
              return;
            }
            core::memory::make_room(columns, 1, "column list");
            columns.push_back(tau);
          });
    }
  };
}

template <field::Coeffs Field, Distances Matrix>
template <class List>
std::pair<SimplexList, typename Engine<Field, Matrix>::Columns> Engine<Field, Matrix>::assemble(
    const List& previous, std::uint64_t b, const PivotMap& pivots, bool keep) {
  const bool clearing = parameters->clearing && !pivots.empty();
  auto assemble_chunk = chunk_assembler(previous, b, clearing ? &pivots : nullptr, keep);
  const std::uint64_t count = previous.size();
  const std::uint64_t threads = parameters->threads;
  if (!assembles_in_parallel(count)) {
    SimplexList kept;
    Columns columns;
    assemble_chunk(0, count, kept, columns);
    std::sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
    return {std::move(kept), std::move(columns)};
  }
  assemble_detail::Chunks chunks(count, threads, assemble_chunk);
  core::phase::Timer chunking("assembly chunks", b);
  pool->for_each_task(std::min(threads, chunks.count()), [&](std::uint64_t) {
    while (chunks.work_one()) {
    }
  });
  chunks.join_rest();
  chunking.stop();
  sort_columns(chunks.columns, b);
  return {std::move(chunks.kept), std::move(chunks.columns)};
}

template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::sort_columns(Columns& columns, std::uint64_t b) const {
  core::phase::Timer sorting("column sort", b);
  if (pool && columns.size() >= 20000) {
    pool->sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
  } else {
    std::sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
  }
}

}  // namespace kyven::engine
