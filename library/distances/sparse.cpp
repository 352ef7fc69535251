/*
 * Builds a symmetric distance matrix in compressed rows, where a pair is stored in the rows of
 * both its points. The builders share one scheme: count the entries of each row, let with_rows
 * turn the counts into offsets and write cursors, then fill the rows through those cursors.
 * Triplets may come in any order and repeat, so their rows are afterwards sorted, merged and
 * closed up; lower rows arrive in an order that needs none of this. The serial and the pooled
 * triplet builds give the same matrix, and for bad triplets the same error, at every thread count.
 */
#include "distances/sparse.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"

namespace kyven::distances {

using core::float_text::Shown;

namespace {

// Neighbours are stored in 32 bits, so a builder has to pass this check before it narrows a
// vertex.
Result<void> check_vertex_limit(std::uint64_t n) {
  if (n > SparseDistanceMatrix::max_vertices) {
    return fail(Error::invalid_input("sparse matrix holds at most {} points, got {}",
                                     SparseDistanceMatrix::max_vertices, n));
  }
  return {};
}

Result<void> check_vertex_count(std::uint64_t n) {
  // The limit is tested first so that n + 1 below cannot wrap for a huge n.
  if (auto checked = check_vertex_limit(n); !checked) {
    return checked;
  }
  // Offsets and one cursor per vertex.
  return core::memory::check_allocation(n + 1, 2 * sizeof(std::uint64_t), "sparse matrix rows");
}

Result<void> check_triplet(std::size_t k, const Triplet& t, std::uint64_t n) {
  if (t.i >= n || t.j >= n) {
    return fail(
        Error::invalid_input("triplet {}: vertex out of range ({}, {}) for n = {}", k, t.i, t.j, n));
  }
  if (t.i == t.j) {
    return fail(Error::invalid_input("triplet {}: self-distance for vertex {}", k, t.i));
  }
  // NaN is caught by isfinite, since it would pass the comparison with zero. -0.0 is accepted here
  // and turned into +0.0 where the triplets are read again.
  if (!std::isfinite(t.d) || t.d < 0.0) {
    return fail(Error::invalid_distance(
        "triplet {}: distance must be finite and non-negative, got {}", k, Shown{t.d}));
  }
  return {};
}

// Found in row v at its neighbour other, the distances in the total order.
Error conflicting_distances(std::uint64_t v, std::uint64_t other, double first, double second) {
  return Error::invalid_input("conflicting distances for pair ({}, {}): {} vs {}",
                              std::min(v, other), std::max(v, other), Shown{first},
                              Shown{second});
}

struct RowEntry {
  std::uint32_t neighbor;
  double distance;
};

// Brings repeats of a pair next to each other with the smaller distance first, so a conflict reads
// the same whatever the order of the input.
bool row_entry_less(const RowEntry& a, const RowEntry& b) {
  if (a.neighbor != b.neighbor) {
    return a.neighbor < b.neighbor;
  }
  return core::order::total_less(a.distance, b.distance);
}

void sort_row(RowEntry* first, RowEntry* last) {
  // Insertion sort for short rows, std::sort for the rest. Entries that compare equal are
  // interchangeable, so both give the same row.
  if (last - first <= 20) {
    for (RowEntry* i = first + 1; i < last; ++i) {
      RowEntry value = *i;
      RowEntry* j = i;
      while (j > first && row_entry_less(value, *(j - 1))) {
        *j = *(j - 1);
        --j;
      }
      *j = value;
    }
    return;
  }
  std::sort(first, last, row_entry_less);
}

// Sorts the row of v, held at [begin, end), by neighbour and then distance,
// merges repeats of a pair and writes it from `to` on (never past begin, so
// in place); the row's new length, or the row's first conflict.
Result<std::uint64_t> settle_row(SparseDistanceMatrix& matrix, std::uint64_t v,
                                 std::uint64_t begin, std::uint64_t end, std::uint64_t to,
                                 std::vector<RowEntry>& scratch) {
  std::uint32_t* neighbors = matrix.neighbors.data();
  double* distances = matrix.distances.data();
  bool ascending = true;
  for (std::uint64_t k = begin + 1; k < end; ++k) {
    // Using >= makes a repeat count as disorder: 2, 5, 5 fails at the last step. A row that passes
    // is therefore both sorted and free of repeats, and needs no merging.
    if (neighbors[k - 1] >= neighbors[k]) {
      ascending = false;
      break;
    }
  }
  if (ascending) {
    if (to != begin) {
      // The ranges may overlap; a forward copy is correct because the target lies before the
      // source.
      std::copy(neighbors + begin, neighbors + end, neighbors + to);
      std::copy(distances + begin, distances + end, distances + to);
    }
    return end - begin;
  }
  scratch.clear();
  for (std::uint64_t k = begin; k < end; ++k) {
    scratch.push_back({neighbors[k], distances[k]});
  }
  sort_row(scratch.data(), scratch.data() + scratch.size());
  std::uint64_t write = to;
  for (std::size_t k = 0; k < scratch.size(); ++k) {
    if (k > 0 && scratch[k].neighbor == scratch[k - 1].neighbor) {
      // The sort has put equal pairs side by side, so comparing neighbours in scratch finds every
      // conflict. In row 4, entries (2, 1.0) and (2, 1.5) are refused as pair (2, 4). The row may
      // be half rewritten by then, so callers give up the matrix on failure.
      if (scratch[k].distance != scratch[k - 1].distance) {
        return fail(conflicting_distances(v, scratch[k].neighbor, scratch[k - 1].distance,
                                          scratch[k].distance));
      }
      continue;
    }
    neighbors[write] = scratch[k].neighbor;
    distances[write++] = scratch[k].distance;
  }
  return write - to;
}

// Below this many triplets the pool is not worth entering.
constexpr std::size_t parallel_triplets = std::size_t{1} << 15;

}  // namespace

Result<SparseDistanceMatrix> SparseDistanceMatrix::from_triplets(
    std::uint64_t n, std::span<const Triplet> triplets) {
  if (auto checked = check_vertex_count(n); !checked) {
    return fail(checked.error());
  }
  std::vector<std::uint64_t> degree(n, 0);
  double max_distance = 0.0;
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const Triplet& t = triplets[k];
    if (auto checked = check_triplet(k, t, n); !checked) {
      return fail(checked.error());
    }
    // Repeats are counted too, so a degree is an upper bound on the final row length.
    ++degree[t.i];
    ++degree[t.j];
    max_distance = std::max(max_distance, t.d);
  }
  // From here on degree no longer holds counts: with_rows has replaced each one with the position
  // where its row starts.
  auto rows = with_rows(degree);
  if (!rows) {
    return fail(rows.error());
  }
  SparseDistanceMatrix& matrix = *rows;
  for (const Triplet& t : triplets) {
    // -0.0 compares equal to 0.0, so either zero is stored as +0.0.
    double d = t.d == 0.0 ? 0.0 : t.d;
    matrix.neighbors[degree[t.i]] = static_cast<std::uint32_t>(t.j);
    matrix.distances[degree[t.i]++] = d;
    matrix.neighbors[degree[t.j]] = static_cast<std::uint32_t>(t.i);
    matrix.distances[degree[t.j]++] = d;
  }

  // Sort and deduplicate each row, compacting the arrays in place.
  std::uint64_t largest_degree = 0;
  for (std::uint64_t v = 0; v < n; ++v) {
    largest_degree = std::max(largest_degree, matrix.offsets[v + 1] - matrix.offsets[v]);
  }
  std::vector<RowEntry> scratch;
  scratch.reserve(largest_degree);
  std::uint64_t write = 0;
  // For n = 3 and the triplets (0, 1, 2.0), (1, 0, 2.0), (1, 2, 3.0) the offsets start as 0, 2, 5,
  // 6. Merging the repeat leaves rows of length 1, 2 and 1, and the offsets become 0, 1, 3, 4.
  for (std::uint64_t v = 0; v < n; ++v) {
    const std::uint64_t begin = matrix.offsets[v];
    const std::uint64_t end = matrix.offsets[v + 1];
    // Both bounds have to be read before this write. offsets[v + 1] keeps its old value until the
    // next round, and write never passes begin because rows only shrink.
    matrix.offsets[v] = write;
    auto kept = settle_row(matrix, v, begin, end, write, scratch);
    if (!kept) {
      return fail(kept.error());
    }
    write += *kept;
  }
  matrix.offsets[n] = write;
  matrix.neighbors.resize(write);
  matrix.distances.resize(write);
  matrix.neighbors.shrink_to_fit();
  matrix.distances.shrink_to_fit();
  // The maximum taken before merging still holds, as merged repeats carry the same distance.
  matrix.max_distance = max_distance;
  return std::move(*rows);
}

Result<SparseDistanceMatrix> SparseDistanceMatrix::from_triplets(
    std::uint64_t n, std::span<const Triplet> triplets, core::pool::WorkerPool* pool) {
  if (pool == nullptr || pool->threads() < 2 || triplets.size() < parallel_triplets) {
    return from_triplets(n, triplets);
  }
  // The pool's tasks end at an interruption of the call, which comes back
  // as the build's error.
  return core::stop::guard([&]() -> Result<SparseDistanceMatrix> {
    if (auto checked = check_vertex_count(n); !checked) {
      return fail(checked.error());
    }
    // Slices of the triplets, a few per thread: each is checked in order, so
    // the lowest failing slice holds the first failing triplet.
    const std::uint64_t count = triplets.size();
    const std::uint64_t slices = std::min<std::uint64_t>(count, 8 * pool->threads());
    // Rounded up so that the slices cover everything: 40001 triplets on 4 threads make 32 slices
    // of 1251, the last one holding 1220.
    const std::uint64_t slice = (count + slices - 1) / slices;
    std::vector<std::uint64_t> degree(n, 0);
    std::vector<double> largest(slices, 0.0);
    // The value count stands for no failure.
    std::atomic<std::uint64_t> first_failure{count};
    pool->for_each_task(slices, [&](std::uint64_t s) {
      const std::uint64_t end = std::min(count, (s + 1) * slice);
      double local = 0.0;
      for (std::uint64_t k = s * slice; k < end; ++k) {
        const Triplet& t = triplets[k];
        if (!check_triplet(k, t, n)) {
          std::uint64_t seen = first_failure.load(std::memory_order_relaxed);
          // Lowers the shared index to the minimum. A failed exchange reloads seen, so the loop
          // ends once k is stored or a smaller index is already there.
          while (k < seen && !first_failure.compare_exchange_weak(seen, k)) {
          }
          return;
        }
        // Slices share vertices, so the plain counters are raised atomically. Relaxed order is
        // enough, since only the totals matter and they are read after the pool call returns.
        std::atomic_ref(degree[t.i]).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref(degree[t.j]).fetch_add(1, std::memory_order_relaxed);
        local = std::max(local, t.d);
      }
      // Each task writes only its own slot, so the maxima need no synchronisation.
      largest[s] = local;
    });
    // Has to come before with_rows: a slice that stopped early leaves the degrees incomplete. The
    // check is run again on the one triplet to produce its error.
    if (const std::uint64_t k = first_failure.load(); k < count) {
      return fail(check_triplet(k, triplets[k], n).error());
    }
    double max_distance = 0.0;
    for (double d : largest) {
      max_distance = std::max(max_distance, d);
    }
    auto rows = with_rows(degree);
    if (!rows) {
      return fail(rows.error());
    }
    SparseDistanceMatrix& matrix = *rows;
    // Each entry takes its slot from its row's cursor: the order within a row
    // depends on the scheduling, the sorted row does not.
    pool->for_each_task(slices, [&](std::uint64_t s) {
      const std::uint64_t end = std::min(count, (s + 1) * slice);
      for (std::uint64_t k = s * slice; k < end; ++k) {
        const Triplet& t = triplets[k];
        const double d = t.d == 0.0 ? 0.0 : t.d;
        // The value before the increment is a slot no other task receives, so the writes below
        // need no lock.
        const std::uint64_t at_i =
            std::atomic_ref(degree[t.i]).fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t at_j =
            std::atomic_ref(degree[t.j]).fetch_add(1, std::memory_order_relaxed);
        matrix.neighbors[at_i] = static_cast<std::uint32_t>(t.j);
        matrix.distances[at_i] = d;
        matrix.neighbors[at_j] = static_cast<std::uint32_t>(t.i);
        matrix.distances[at_j] = d;
      }
    });

    // Every row settled where it lies, its new length in degree; the lowest
    // row with a conflict decides the refusal.
    const std::uint64_t blocks = std::min<std::uint64_t>(n, 16 * pool->threads());
    // Rounding up can leave trailing blocks empty: 65 rows on 4 threads give 64 blocks of 2, and
    // from block 33 on the start lies past n, so the loop does not run.
    const std::uint64_t block = blocks == 0 ? 0 : (n + blocks - 1) / blocks;
    // A block stops at its first conflict; the lowest block with one holds
    // the first conflict of all.
    std::vector<std::optional<Error>> conflicts(blocks);
    pool->for_each_task(blocks, [&](std::uint64_t b) {
      std::vector<RowEntry> scratch;
      const std::uint64_t last = std::min(n, (b + 1) * block);
      for (std::uint64_t v = b * block; v < last; ++v) {
        const std::uint64_t begin = matrix.offsets[v];
        // The target is the row's own start, so a task stays within its rows while others settle
        // theirs. Closing the gaps has to wait until all are done.
        auto kept = settle_row(matrix, v, begin, matrix.offsets[v + 1], begin, scratch);
        if (!kept) {
          conflicts[b] = std::move(kept.error());
          return;
        }
        degree[v] = *kept;
      }
    });
    for (std::optional<Error>& conflict : conflicts) {
      if (conflict) {
        return fail(std::move(*conflict));
      }
    }
    // Repeats were merged where the lengths shrank: the rows from the first
    // such one on move down in place, in one pass.
    std::uint64_t write = 0;
    for (std::uint64_t v = 0; v < n; ++v) {
      const std::uint64_t from = matrix.offsets[v];
      const std::uint64_t length = degree[v];
      // Nothing is copied until a row has shrunk. After that write is below from, and the forward
      // copy handles the overlap.
      if (from != write) {
        std::copy_n(matrix.neighbors.begin() + static_cast<std::ptrdiff_t>(from), length,
                    matrix.neighbors.begin() + static_cast<std::ptrdiff_t>(write));
        std::copy_n(matrix.distances.begin() + static_cast<std::ptrdiff_t>(from), length,
                    matrix.distances.begin() + static_cast<std::ptrdiff_t>(write));
      }
      matrix.offsets[v] = write;
      write += length;
    }
    matrix.offsets[n] = write;
    matrix.neighbors.resize(write);
    matrix.distances.resize(write);
    matrix.max_distance = max_distance;
    return std::move(*rows);
  });
}

// Finds the same faulty triplet or conflict as from_triplets, without building a matrix.
Result<void> SparseDistanceMatrix::check_triplets(std::uint64_t n,
                                                  std::span<const Triplet> triplets) {
  if (auto checked = check_vertex_limit(n); !checked) {
    return checked;
  }
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    if (auto checked = check_triplet(k, triplets[k], n); !checked) {
      return checked;
    }
  }
  // Both directions of every pair, in the order the rows are scanned.
  struct Entry {
    std::uint64_t row;
    std::uint64_t neighbor;
    double distance;
  };
  // Asked for only after the single triplets have passed, so a bad triplet is reported even when
  // there is no room for the sort.
  if (auto room =
          core::memory::check_allocation(triplets.size(), 2 * sizeof(Entry), "triplet check");
      !room) {
    return room;
  }
  std::vector<Entry> entries;
  entries.reserve(2 * triplets.size());
  for (const Triplet& t : triplets) {
    const double d = t.d == 0.0 ? 0.0 : t.d;
    entries.push_back({t.i, t.j, d});
    entries.push_back({t.j, t.i, d});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.row != b.row) {
      return a.row < b.row;
    }
    if (a.neighbor != b.neighbor) {
      return a.neighbor < b.neighbor;
    }
    return core::order::total_less(a.distance, b.distance);
  });
  // The triplets (0, 1, 1.0) and (1, 0, 2.0) put neighbour 1 into row 0 twice, with 1.0 and then
  // 2.0, so pair (0, 1) is refused there. Exact repeats pass.
  for (std::size_t k = 1; k < entries.size(); ++k) {
    const Entry& before = entries[k - 1];
    const Entry& entry = entries[k];
    if (entry.row == before.row && entry.neighbor == before.neighbor &&
        entry.distance != before.distance) {
      return fail(
          conflicting_distances(entry.row, entry.neighbor, before.distance, entry.distance));
    }
  }
  return {};
}

Result<std::optional<SparseDistanceMatrix>> SparseDistanceMatrix::from_admitted_triplets(
    bool admitted, std::uint64_t n, std::span<const Triplet> triplets,
    core::pool::WorkerPool* pool) {
  if (!admitted) {
    // The triplets are checked even when no matrix is wanted, so their own faults are still
    // reported. An empty optional means they were fine but not admitted.
    if (auto checked = check_triplets(n, triplets); !checked) {
      return fail(std::move(checked.error()));
    }
    return std::nullopt;
  }
  auto built = from_triplets(n, triplets, pool);
  if (!built) {
    return fail(std::move(built.error()));
  }
  return std::optional<SparseDistanceMatrix>(std::move(*built));
}

Result<SparseDistanceMatrix> SparseDistanceMatrix::from_judged_triplets(
    const Result<void>& judged, std::uint64_t n, std::span<const Triplet> triplets,
    core::pool::WorkerPool* pool) {
  // Decides which error wins: a fault in the triplets comes before the failed judgement, which is
  // returned only when the triplets themselves pass.
  auto graph = from_admitted_triplets(judged.has_value(), n, triplets, pool);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  // Only a failed judgement leads to an empty optional, so judged does hold an error here.
  if (!*graph) {
    return fail(judged.error());
  }
  return std::move(**graph);
}

// Expects row v to list neighbours below v, ascending and without repeats; nothing here checks it,
// and a neighbour of n or more would index out of bounds.
Result<SparseDistanceMatrix> SparseDistanceMatrix::from_lower_rows(
    const std::vector<std::vector<std::pair<std::uint64_t, double>>>& rows) {
  const std::uint64_t n = rows.size();
  if (auto checked = check_vertex_count(n); !checked) {
    return fail(checked.error());
  }
  std::vector<std::uint64_t> degree(n, 0);
  double max_distance = 0.0;
  for (std::uint64_t v = 0; v < n; ++v) {
    for (const auto& [u, d] : rows[v]) {
      ++degree[v];
      ++degree[u];
      max_distance = std::fmax(max_distance, d);
    }
  }
  auto matrix = with_rows(degree);
  if (!matrix) {
    return fail(matrix.error());
  }
  // Visiting v in ascending order leaves the rows sorted without a sort. Row 1 takes its own
  // neighbour 0 when v is 1, and gets 2 appended when row 2 lists 1.
  for (std::uint64_t v = 0; v < n; ++v) {
    for (const auto& [u, d] : rows[v]) {
      matrix->neighbors[degree[v]] = static_cast<std::uint32_t>(u);
      matrix->distances[degree[v]++] = d;
      matrix->neighbors[degree[u]] = static_cast<std::uint32_t>(v);
      matrix->distances[degree[u]++] = d;
    }
  }
  matrix->max_distance = max_distance;
  return matrix;
}

// Takes the row lengths and hands back the row starts in the same vector, for the caller to use as
// write cursors. Degrees 2, 1, 1 give offsets 0, 2, 3, 4 and cursors 0, 2, 3.
Result<SparseDistanceMatrix> SparseDistanceMatrix::with_rows(std::vector<std::uint64_t>& degrees) {
  const std::uint64_t n = degrees.size();
  SparseDistanceMatrix matrix;
  matrix.n = n;
  matrix.offsets.assign(n + 1, 0);
  for (std::uint64_t v = 0; v < n; ++v) {
    auto next = core::checked::add(matrix.offsets[v], degrees[v]);
    if (!next) {
      return fail(Error::invalid_input("sparse edge storage overflows usize"));
    }
    matrix.offsets[v + 1] = *next;
  }
  const std::uint64_t total = matrix.offsets[n];
  if (auto checked = core::memory::check_allocation(
          total, sizeof(std::uint32_t) + sizeof(double), "sparse matrix storage");
      !checked) {
    return fail(checked.error());
  }
  matrix.neighbors.resize(total);
  matrix.distances.resize(total);
  // The last offset is the total, not the start of a row, so it is left out.
  std::copy(matrix.offsets.begin(), matrix.offsets.end() - 1, degrees.begin());
  return matrix;
}

// A pair that is not stored reads as infinity. Unless i equals j, i has to be below n, because the
// offsets are read without a check.
double SparseDistanceMatrix::get(std::uint64_t i, std::uint64_t j) const {
  if (i == j) {
    return 0.0;
  }
  // Such a j is no stored neighbour, and narrowing it to 32 bits could turn it into another
  // vertex.
  if (j > max_vertices) {
    return std::numeric_limits<double>::infinity();
  }
  const std::uint32_t* first = neighbors.data() + offsets[i];
  const std::uint32_t* last = neighbors.data() + offsets[i + 1];
  // The binary search depends on the ascending rows that the builders leave behind.
  const std::uint32_t* found = std::lower_bound(first, last, static_cast<std::uint32_t>(j));
  if (found != last && *found == j) {
    return distances[static_cast<std::size_t>(found - neighbors.data())];
  }
  return std::numeric_limits<double>::infinity();
}

std::vector<Triplet> SparseDistanceMatrix::edges() const {
  std::vector<Triplet> out;
  out.reserve(edge_count());
  for_each_triplet([&](const Triplet& t) {
    out.push_back(t);
    return true;
  });
  return out;
}

}  // namespace kyven::distances
