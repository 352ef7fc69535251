#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "engine/heap.hpp"
#include "engine/simplex.hpp"

// The working coboundary of the column being reduced. A column starts as a
// heap: an addition is a push, and the occurrences of a simplex meet only
// when the pivot search takes them off the top. A column that grows long
// turns into sorted runs instead: the entries of each addition are gathered,
// sorted and merged into one run, runs of like size are merged into one
// (entries cancelling as they meet), and the pivot is the top of the runs'
// tops. Either way the column is the same sum of simplices, so the pivot and
// its coefficient are the same; only the work differs.
//
// A long column whose pivot search reaches only the few entries nearest its
// top, while its additions keep pushing entries far below, holds a window
// instead: only its entries of diameter at most window(). The engine then
// enumerates no cofacet beyond it, and when the window sums to zero it
// enumerates the cofacets of the column's terms once more, just beyond the
// window, and widens it (Engine::widen): the window, which then holds
// nothing, gathers the nearest of them. Every entry left out lies below
// every entry held, so the pivot of a window that does not sum to zero is
// the column's pivot.
namespace kyven::engine::column {

using heap::Heap;
using simplex::Entry;
using simplex::HeapEntry;

// A run is held in the heap's own storage type, so that the heap's storage
// can become a run.
using Run = heap::Entries;

// When a column turns into a window: once its heap holds `from` entries and
// at most a `ratio`-th of the entries it received have left it; the window
// then holds at least `keep` entries, and at least `growth` times as many
// entries as have left the column (so that a window the pivot search keeps
// emptying widens geometrically).
struct Windows {
  std::uint64_t from = ~std::uint64_t{0};
  std::uint64_t ratio = 8;
  std::size_t keep = std::size_t{1} << 12;
  std::uint64_t growth = 2;
};

class WorkingColumn {
 public:
  // The heap's entry count at which a column turns into runs (by the pivot
  // search, once as many entries have left the column as it holds; 0 turns
  // every column at once, never keeps every column a heap).
  void set_runs_from(std::uint64_t entries) { runs_from_ = entries; }
  static constexpr std::uint64_t never = ~std::uint64_t{0};
  // Whether a full heap of compact_from to compact_to entries may be
  // compacted before it grows (make_room). The parallel reduction's workers do it: each
  // holds a column at once, and gives a long column's storage back when it
  // ends. One thread keeps its heap's storage from column to column, so
  // there a compaction would seldom keep the heap from growing.
  void set_compacts(bool compacts) { compacts_ = compacts; }
  static constexpr std::size_t compact_from = std::size_t{1} << 15;
  static constexpr std::size_t compact_to = std::size_t{1} << 17;

  void set_windows(const Windows& windows) { windows_ = windows; }

  bool runs() const { return runs_mode_; }
  // The largest diameter the column holds entries of: +infinity while it is
  // whole.
  double window() const { return window_; }
  bool windowed() const { return window_ != whole; }
  static constexpr double whole = std::numeric_limits<double>::infinity();
  // Times the column turned into a window, and times its window widened,
  // since the last clear().
  std::uint64_t narrowed() const { return narrowed_; }
  std::uint64_t widened() const { return widened_; }
  // The fewest entries a window is cut to.
  std::size_t window_entries() const {
    return std::max<std::size_t>(windows_.keep, windows_.growth * taken_);
  }
  std::size_t size() const { return heap_.size() + pending_.size() + run_entries_; }
  // Entries removed since the last clear(): cancelled, or taken off by the
  // pivot search. Counted once per pivot search, never per entry.
  std::uint64_t taken() const { return taken_; }

  void clear() {
    heap_.clear();
    pending_.clear();
    for (Run& run : runs_) {
      keep_spare(std::move(run));
    }
    runs_.clear();
    run_entries_ = 0;
    if (ran_runs_) {
      // A column worked as runs allocated and freed runs of every size; the
      // space they leave is given back, so that the next long column does
      // not add to it.
      core::memory::return_free_memory();
    }
    runs_mode_ = false;
    ran_runs_ = false;
    compact_at_ = compact_from;
    taken_ = 0;
    window_ = whole;
    narrowed_ = 0;
    widened_ = 0;
  }

  // Whether the column should turn into a window before its next pivot
  // search (Windows).
  bool narrows() const {
    return !runs_mode_ && !windowed() && heap_.size() >= windows_.from &&
           heap_.size() > window_entries() && taken_ * windows_.ratio <= heap_.size();
  }

  // Keeps the window_entries() entries nearest the top and every entry of
  // a diameter they reach; the rest leave the column.
  void narrow() {
    const HeapEntry nearest = heap_.nth_largest(window_entries());
    const HeapEntry floor = nearest >> 64 << 64;
    heap_.retain([&](HeapEntry entry) { return entry >= floor; });
    window_ = simplex::heap_diameter(nearest);
    narrowed_ += 1;
  }

  // Widening a window the pivot search found to sum to zero, which leaves
  // the column empty: the engine offers the column's entries beyond the
  // window (offer), each once, and the column keeps, as they come, those
  // nearest the top: once twice window_entries() are held it cuts them to
  // that many and every entry of a diameter they reach, and from then on
  // takes no entry beyond that diameter (widening_bound()); once all are
  // offered, more than window_entries() are cut once more. The window ends
  // at the last cut, or is whole when none was needed. The entries gather
  // in the heap's own storage.
  void start_widening() {
    runs_mode_ = false;
    heap_.clear();
    beyond_ = simplex::heap_entry(window_, 0);
    cut_count_ = std::max<std::size_t>(window_entries(), 1);
    cut_floor_ = 0;
    cut_bound_ = whole;
  }
  double widening_bound() const { return cut_bound_; }
  void offer(HeapEntry entry) {
    // Entries of a diameter beyond the window lie below its floor.
    if (entry >= beyond_ || entry < cut_floor_) {
      return;
    }
    heap_.append_unordered(entry);
    if (heap_.size() >= 2 * cut_count_) [[unlikely]] {
      cut();
    }
  }
  void end_widening() {
    // A last cut, so that the window holds about window_entries() entries
    // rather than up to twice as many (or all of them).
    if (heap_.size() > cut_count_) {
      cut();
    } else {
      heap_.heapify();
    }
    window_ = cut_bound_;
    widened_ += 1;
  }

  // One entry of an addition.
  template <class Field>
  void push(HeapEntry entry, const Field& field) {
    if (runs_mode_) {
      if (pending_.size() == pending_.capacity()) [[unlikely]] {
        core::memory::make_room(pending_, 1, "working column");
      }
      pending_.push_back(entry);
      return;
    }
    if (heap_.size() == heap_.capacity() && compacts_ && heap_.size() >= compact_at_)
        [[unlikely]] {
      make_room(1, field);
    }
    heap_.push(entry);
  }

  // A whole addition, sorted ascending with each simplex once (merged by
  // the field's rule).
  template <class Field>
  void add_merged(const HeapEntry* first, const HeapEntry* last, const Field& field) {
    const auto count = static_cast<std::size_t>(last - first);
    if (runs_mode_) {
      add_run(first, last);
      return;
    }
    if (heap_.size() + count > heap_.capacity()) {
      make_room(count, field);
    }
    if (4 * count >= heap_.size()) {
      // Many entries against the column: one heapify pass beats a sift each.
      for (const HeapEntry* entry = first; entry != last; ++entry) {
        heap_.append_unordered(*entry);
      }
      heap_.heapify();
    } else {
      for (const HeapEntry* entry = first; entry != last; ++entry) {
        heap_.push(*entry);
      }
    }
  }

  // The column's first coboundary, in any order: heapified in one pass.
  void start(const std::vector<Entry>& cofacets) {
    heap_.reserve(cofacets.size());
    for (const Entry& entry : cofacets) {
      heap_.append_unordered(simplex::heap_entry(entry.diameter, entry.packed));
    }
    heap_.heapify();
  }

  // The pivot (its occurrences merged, and left on the column), none when
  // the column sums to zero.
  template <class Field>
  std::optional<Entry> pivot(const Field& field) {
    const std::size_t before = size();
    std::optional<Entry> found;
    // Runs pay where most of what a column receives cancels (its entries
    // then vanish as runs merge, long before they reach the top); a column
    // that keeps most of its entries is cheaper as a heap, where an entry
    // far below the top costs little.
    if (!runs_mode_ && heap_.size() >= runs_from_ && taken_ >= heap_.size()) {
      to_runs(field);
    }
    if (runs_mode_) {
      flush(field);
      found = runs_pivot(field);
      taken_ += before - size();
      return found;
    }
    found = field.pop_pivot(heap_);
    taken_ += before - heap_.size();
    if (found) {
      heap_.push(simplex::heap_entry(found->diameter, found->packed));
      taken_ -= 1;
    }
    return found;
  }

  // Gives back what grew beyond `kept` entries.
  void trim(std::size_t kept) {
    if (heap_.capacity() > kept) {
      heap_.release();
    }
    if (pending_.capacity() > kept) {
      Run().swap(pending_);
    }
    std::vector<Run>().swap(spare_);
  }

 private:
  // Cuts a widening's entries to the cut_count_ nearest the top and every
  // entry of a diameter they reach, in heap order.
  void cut() {
    const HeapEntry nearest = heap_.nth_largest(cut_count_);
    cut_floor_ = nearest >> 64 << 64;
    heap_.retain([&](HeapEntry kept) { return kept >= cut_floor_; });
    cut_bound_ = simplex::heap_diameter(nearest);
    // Many entries of the bound's own diameter: the next cut waits for as
    // many again.
    cut_count_ = std::max(cut_count_, heap_.size());
  }

  // The simplex of an entry, its coefficient bits cleared.
  template <class Field>
  static HeapEntry simplex_of(const Field& field, HeapEntry entry) {
    const std::uint64_t packed = simplex::heap_packed(entry);
    return (entry ^ packed) | field.pack(field.index(packed), 0);
  }

  // Room for `count` more entries on a full heap. Where much of what a
  // column receives cancels, the entries far below the top would otherwise
  // be held until the pivot search reaches them, and a worker on such a
  // column would hold several times the entries the column sums to: a large
  // heap that a sample says would lose at least half its entries is first
  // compacted (its occurrences of each simplex merged). Elsewhere the sort
  // would cost more than the merging at the heap's top. The sample's pass
  // over the heap costs about what the heap's growth does, so it is taken,
  // and the sort made, at most once per doubling; the heap grows unless the
  // compaction left it at most half full. A heap beyond compact_to is left
  // as it is: its sort and passes would hold up the long column it belongs
  // to.
  template <class Field>
  void make_room(std::size_t count, const Field& field) {
    const std::size_t size = heap_.size();
    if (compacts_ && size >= compact_at_ && size <= compact_to) {
      compact_at_ = 2 * size;
      if (mostly_cancels(field)) {
        heap_.compact(
            [&](HeapEntry* first, HeapEntry* last) { return field.merge_sorted(first, last); });
        if (heap_.size() + count <= heap_.capacity() && 2 * heap_.size() <= heap_.capacity()) {
          return;
        }
      }
    }
    heap_.reserve(std::max(heap_.size() + count, 2 * heap_.capacity()));
  }

  // Whether merging would take off at least half the heap's entries. Each
  // of a sample of entries, evenly spread over the heap, stands for the
  // share of its simplex's entries that merging takes off (all of them when
  // their coefficients sum to zero, all but one otherwise); the counts and
  // sums are found in one pass over the heap, with the sample's simplices
  // in a small table.
  template <class Field>
  bool mostly_cancels(const Field& field) const {
    struct Sampled {
      HeapEntry simplex = 0;
      // Sampled entries of the simplex (none in an empty slot), its
      // entries in the heap, and their sum so far by the field's rule (an
      // entry, or none when it is zero).
      std::uint64_t weight = 0;
      std::uint64_t count = 0;
      HeapEntry sum = 0;
      bool nonzero = false;
    };
    constexpr std::size_t sample_entries = 1024;
    constexpr std::size_t scan_stride = std::size_t{1} << 20;
    constexpr std::size_t slots = 4 * sample_entries;
    std::vector<Sampled> sample(slots);
    // One bit per slot that some sampled simplex hashes to: most entries
    // of the heap are not sampled and are passed on this bit alone.
    std::array<std::uint64_t, slots / 64> marked{};
    auto home_of = [](HeapEntry simplex) {
      const std::uint64_t mixed =
          (static_cast<std::uint64_t>(simplex >> 64) ^ static_cast<std::uint64_t>(simplex)) *
          0x9e3779b97f4a7c15ULL;
      return static_cast<std::size_t>(mixed >> 52) & (slots - 1);
    };
    auto slot_of = [&](HeapEntry simplex) {
      std::size_t slot = home_of(simplex);
      while (sample[slot].weight != 0 && sample[slot].simplex != simplex) {
        slot = (slot + 1) & (slots - 1);
      }
      return slot;
    };
    const HeapEntry* entries = heap_.data();
    const std::size_t size = heap_.size();
    const std::size_t stride = size / sample_entries;
    for (std::size_t k = 0; k < sample_entries; ++k) {
      const HeapEntry simplex = simplex_of(field, entries[k * stride]);
      Sampled& sampled = sample[slot_of(simplex)];
      sampled.simplex = simplex;
      sampled.weight += 1;
      const std::size_t home = home_of(simplex);
      marked[home / 64] |= std::uint64_t{1} << (home % 64);
    }
    for (std::size_t i = 0; i < size; ++i) {
      // A heap may hold hundreds of millions of entries.
      if ((i + 1) % scan_stride == 0) {
        core::cancel::poll();
      }
      const HeapEntry simplex = simplex_of(field, entries[i]);
      const std::size_t home = home_of(simplex);
      if ((marked[home / 64] >> (home % 64) & 1) == 0) {
        continue;
      }
      Sampled& sampled = sample[slot_of(simplex)];
      if (sampled.weight == 0) {
        continue;
      }
      sampled.count += 1;
      if (!sampled.nonzero) {
        sampled.sum = entries[i];
        sampled.nonzero = true;
        continue;
      }
      HeapEntry pair[2] = {std::min(sampled.sum, entries[i]), std::max(sampled.sum, entries[i])};
      sampled.nonzero = field.merge_sorted(pair, pair + 2) != pair;
      sampled.sum = pair[0];
    }
    double taken_off = 0.0;
    for (const Sampled& sampled : sample) {
      if (sampled.weight == 0) {
        continue;
      }
      const std::uint64_t kept = sampled.nonzero ? 1 : 0;
      taken_off += static_cast<double>(sampled.weight) *
                   static_cast<double>(sampled.count - kept) / static_cast<double>(sampled.count);
    }
    return 2.0 * taken_off >= static_cast<double>(sample_entries);
  }

  template <class Field>
  void to_runs(const Field& field) {
    runs_mode_ = true;
    ran_runs_ = true;
    // The heap sorts its entries in its own storage, which becomes the run.
    Run run = heap_.take_sorted();
    const std::size_t written = run.size();
    run.resize(static_cast<std::size_t>(field.merge_sorted(run.data(), run.data() + run.size()) -
                                        run.data()));
    give_back_tail(run, written);
    if (!run.empty()) {
      run_entries_ += run.size();
      runs_.push_back(std::move(run));
    }
  }

  // The entries pushed since the last pivot search become one run.
  template <class Field>
  void flush(const Field& field) {
    if (pending_.empty()) {
      return;
    }
    std::sort(pending_.begin(), pending_.end());
    const auto end = field.merge_sorted(pending_.data(), pending_.data() + pending_.size());
    add_run(pending_.data(), end);
    pending_.clear();
    // Runs of like size are merged, so that there are few runs and every
    // entry is merged a logarithmic number of times.
    while (runs_.size() >= 2 && runs_[runs_.size() - 2].size() <= 2 * runs_.back().size()) {
      merge_last_two(field);
    }
  }

  void add_run(const HeapEntry* first, const HeapEntry* last) {
    if (first == last) {
      return;
    }
    Run run;
    if (!spare_.empty()) {
      run = std::move(spare_.back());
      spare_.pop_back();
    }
    core::memory::make_room(run, static_cast<std::size_t>(last - first), "working column");
    run.assign(first, last);
    run_entries_ += run.size();
    runs_.push_back(std::move(run));
  }

  template <class Field>
  void merge_last_two(const Field& field) {
    Run& a = runs_[runs_.size() - 2];
    Run& b = runs_.back();
    run_entries_ -= a.size() + b.size();
    const std::size_t needed = a.size() + b.size();
    if (needed > a.capacity()) {
      // Into new storage with a quarter to spare, not twice the size: the
      // old storage is freed at once.
      Run grown;
      core::memory::require(needed + needed / 4, sizeof(HeapEntry), "working column");
      grown.reserve(needed + needed / 4);
      merge_giving_back(a, b, grown);
      a.swap(grown);
    } else {
      // b is merged into a from the back, in a's own storage.
      std::size_t i = a.size();
      std::size_t j = b.size();
      a.resize(needed);
      std::size_t k = needed;
      while (j > 0) {
        if (i > 0 && b[j - 1] < a[i - 1]) {
          a[--k] = a[--i];
        } else {
          a[--k] = b[--j];
        }
      }
    }
    const auto end = field.merge_sorted(a.data(), a.data() + a.size());
    a.resize(static_cast<std::size_t>(end - a.data()));
    give_back_tail(a, needed);
    run_entries_ += a.size();
    keep_spare(std::move(b));
    runs_.pop_back();
    if (a.empty()) {
      keep_spare(std::move(a));
      runs_.pop_back();
    }
  }

  // Merges a and b into merged (reserved for both), giving back the pages of
  // a and b as the merge reads past them: both are freed once it is done,
  // so the merge holds about what the two runs held, not twice as much.
  static void merge_giving_back(Run& a, Run& b, Run& merged) {
    constexpr std::size_t step = std::size_t{1} << 15;
    const HeapEntry* next_a = a.data();
    const HeapEntry* const end_a = next_a + a.size();
    const HeapEntry* next_b = b.data();
    const HeapEntry* const end_b = next_b + b.size();
    std::size_t released_a = 0;
    std::size_t released_b = 0;
    while (next_a != end_a || next_b != end_b) {
      const std::size_t stop = merged.size() + step;
      while (merged.size() < stop && next_a != end_a && next_b != end_b) {
        merged.push_back(*next_b < *next_a ? *next_b++ : *next_a++);
      }
      while (merged.size() < stop && next_a != end_a) {
        merged.push_back(*next_a++);
      }
      while (merged.size() < stop && next_b != end_b) {
        merged.push_back(*next_b++);
      }
      released_a = give_back_read(a, next_a, released_a);
      released_b = give_back_read(b, next_b, released_b);
    }
  }

  static std::size_t give_back_read(Run& run, const HeapEntry* next, std::size_t released) {
    return core::memory::release_pages(run.data(), run.capacity() * sizeof(HeapEntry), released,
                                       static_cast<std::size_t>(next - run.data()) * sizeof(HeapEntry));
  }

  // A run shrunk from `written` entries to its size by cancellations gives
  // back the pages beyond what it holds.
  static void give_back_tail(Run& run, std::size_t written) {
    core::memory::release_pages(run.data(), run.capacity() * sizeof(HeapEntry),
                                run.size() * sizeof(HeapEntry), written * sizeof(HeapEntry));
  }

  template <class Field>
  std::optional<Entry> runs_pivot(const Field& field) {
    while (true) {
      // The largest simplex on top of any run; its occurrences are merged.
      std::optional<HeapEntry> best;
      for (const Run& run : runs_) {
        const HeapEntry top = simplex_of(field, run.back());
        if (!best || *best < top) {
          best = top;
        }
      }
      if (!best) {
        return std::nullopt;
      }
      occurrences_.clear();
      std::size_t home = runs_.size();
      for (std::size_t r = 0; r < runs_.size(); ++r) {
        Run& run = runs_[r];
        if (simplex_of(field, run.back()) == *best) {
          occurrences_.push_back(run.back());
          run.pop_back();
          run_entries_ -= 1;
          // A run is taken from its end: each whole step of it left behind
          // is given back once, as the run's size passes its start.
          if (run.size() % give_back_step == 0) {
            give_back_tail(run, run.size() + give_back_step);
          }
          if (home == runs_.size()) {
            home = r;
          }
        }
      }
      // Occurrences of one simplex sum by the field's rule: the same rule
      // that merged them within a run.
      std::sort(occurrences_.begin(), occurrences_.end());
      HeapEntry* first = occurrences_.data();
      const bool left = field.merge_sorted(first, first + occurrences_.size()) != first;
      if (left) {
        runs_[home].push_back(*first);
        run_entries_ += 1;
      }
      drop_empty_runs();
      if (left) {
        return Entry{simplex::heap_diameter(*first), simplex::heap_packed(*first)};
      }
    }
  }

  // Keeps a small run's storage for the next run; a large one's is freed, so
  // that a long column holds little beyond its entries.
  void keep_spare(Run&& run) {
    if (run.capacity() <= spare_entries) {
      run.clear();
      spare_.push_back(std::move(run));
    } else {
      Run().swap(run);
    }
  }
  static constexpr std::size_t spare_entries = std::size_t{1} << 10;
  static constexpr std::size_t give_back_step = std::size_t{1} << 12;

  void drop_empty_runs() {
    std::size_t kept = 0;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      if (runs_[r].empty()) {
        keep_spare(std::move(runs_[r]));
      } else {
        if (kept != r) {
          std::swap(runs_[kept], runs_[r]);
        }
        ++kept;
      }
    }
    runs_.resize(kept);
  }

  Heap heap_;
  // Runs, each sorted ascending (its top last) with each simplex once; the
  // older runs are the longer ones.
  std::vector<Run> runs_;
  std::vector<Run> spare_;
  Run pending_;
  Run occurrences_;
  std::size_t run_entries_ = 0;
  std::uint64_t runs_from_ = never;
  std::uint64_t taken_ = 0;
  bool runs_mode_ = false;
  bool compacts_ = false;
  std::size_t compact_at_ = compact_from;
  Windows windows_;
  double window_ = whole;
  std::uint64_t narrowed_ = 0;
  std::uint64_t widened_ = 0;
  // A widening's state (start_widening).
  HeapEntry beyond_ = 0;
  HeapEntry cut_floor_ = 0;
  std::size_t cut_count_ = 0;
  double cut_bound_ = whole;
  // Whether the column has been worked as runs since the last clear().
  bool ran_runs_ = false;
};

}  // namespace kyven::engine::column
