#include "distances/sparse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"

namespace kyven::distances {

using core::float_text::Shown;

namespace {

Result<void> check_vertex_limit(std::uint64_t n) {
  if (n > SparseDistanceMatrix::max_vertices) {
    return fail(Error::invalid_input("sparse matrix holds at most {} points, got {}",
                                     SparseDistanceMatrix::max_vertices, n));
  }
  return {};
}

Result<void> check_vertex_count(std::uint64_t n) {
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

bool row_entry_less(const RowEntry& a, const RowEntry& b) {
  if (a.neighbor != b.neighbor) {
    return a.neighbor < b.neighbor;
  }
  return core::order::total_less(a.distance, b.distance);
}

void sort_row(RowEntry* first, RowEntry* last) {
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
    ++degree[t.i];
    ++degree[t.j];
    max_distance = std::max(max_distance, t.d);
  }
  auto rows = with_rows(degree);
  if (!rows) {
    return fail(rows.error());
  }
  SparseDistanceMatrix& matrix = *rows;
  for (const Triplet& t : triplets) {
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
  for (std::uint64_t v = 0; v < n; ++v) {
    const std::uint64_t begin = matrix.offsets[v];
    const std::uint64_t end = matrix.offsets[v + 1];
    matrix.offsets[v] = write;
    bool ascending = true;
    for (std::uint64_t k = begin + 1; k < end; ++k) {
      if (matrix.neighbors[k - 1] >= matrix.neighbors[k]) {
        ascending = false;
        break;
      }
    }
    if (ascending) {
      for (std::uint64_t k = begin; k < end; ++k) {
        matrix.neighbors[write] = matrix.neighbors[k];
        matrix.distances[write++] = matrix.distances[k];
      }
      continue;
    }
    scratch.clear();
    for (std::uint64_t k = begin; k < end; ++k) {
      scratch.push_back({matrix.neighbors[k], matrix.distances[k]});
    }
    sort_row(scratch.data(), scratch.data() + scratch.size());
    for (std::size_t k = 0; k < scratch.size(); ++k) {
      if (k > 0 && scratch[k].neighbor == scratch[k - 1].neighbor) {
        if (scratch[k].distance != scratch[k - 1].distance) {
          return fail(conflicting_distances(v, scratch[k].neighbor, scratch[k - 1].distance,
                                            scratch[k].distance));
        }
        continue;
      }
      matrix.neighbors[write] = scratch[k].neighbor;
      matrix.distances[write++] = scratch[k].distance;
    }
  }
  matrix.offsets[n] = write;
  matrix.neighbors.resize(write);
  matrix.distances.resize(write);
  matrix.neighbors.shrink_to_fit();
  matrix.distances.shrink_to_fit();
  matrix.max_distance = max_distance;
  return std::move(*rows);
}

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
  std::copy(matrix.offsets.begin(), matrix.offsets.end() - 1, degrees.begin());
  return matrix;
}

double SparseDistanceMatrix::get(std::uint64_t i, std::uint64_t j) const {
  if (i == j) {
    return 0.0;
  }
  if (j > max_vertices) {
    return std::numeric_limits<double>::infinity();
  }
  const std::uint32_t* first = neighbors.data() + offsets[i];
  const std::uint32_t* last = neighbors.data() + offsets[i + 1];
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
