#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"

namespace kyven::distances {

// The edge rule of every representation: a pair at distance d joins the
// filtration at t when d is finite and at most t, that is when
// d <= edge_bound(t). A NaN t admits no pair.
inline double edge_bound(double t) {
  constexpr double largest = std::numeric_limits<double>::max();
  return t >= largest ? largest : t;
}

// (i, j, d): an undirected pair with its distance.
struct Triplet {
  std::uint64_t i;
  std::uint64_t j;
  double d;

  friend bool operator==(const Triplet&, const Triplet&) = default;
};

// The graph type of the whole library: a symmetric distance matrix in
// compressed rows, +infinity wherever no edge is stored. Every edge is stored
// in both rows; each row is strictly ascending by neighbour id; distances are
// finite, non-negative and never -0.0. Immutable once built.
class SparseDistanceMatrix {
 public:
  // Largest vertex count: neighbour ids are 32-bit.
  static constexpr std::uint64_t max_vertices = 4294967295ULL;
  // Rows walked between two polls of the edge walks: rows are often short.
  static constexpr std::uint64_t poll_rows = 4096;

  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> neighbors;
  std::vector<double> distances;
  std::uint64_t n = 0;
  double max_distance = 0.0;

  static Result<SparseDistanceMatrix> from_triplets(std::uint64_t n,
                                                    std::span<const Triplet> triplets);
  // The same matrix, and the same refusal, built on a pool: the degrees
  // counted, the entries scattered and the rows sorted in parallel.
  static Result<SparseDistanceMatrix> from_triplets(std::uint64_t n,
                                                    std::span<const Triplet> triplets,
                                                    core::pool::WorkerPool* pool);
  // The refusals from_triplets gives n and the triplets, in its order, found
  // without allocating anything by n: for callers that refuse a vertex count
  // the builder would still hold.
  static Result<void> check_triplets(std::uint64_t n, std::span<const Triplet> triplets);
  // The graph for a computation that judges n before any per-vertex array
  // exists: a few bytes of triplets can name a vertex count whose rows alone
  // would take gigabytes. When the computation admits n, from_triplets's
  // graph (built on the pool when one is given); when it refuses n, nothing
  // is allocated by n: the builder's own refusals are looked for without its
  // rows (check_triplets), and an empty result says there are none, so that
  // the computation's refusal is the one to give, as if the graph had been
  // built.
  static Result<std::optional<SparseDistanceMatrix>> from_admitted_triplets(
      bool admitted, std::uint64_t n, std::span<const Triplet> triplets,
      core::pool::WorkerPool* pool = nullptr);
  // The same for a computation whose judgement of n is a library error: the
  // graph when it admits n; else the builder's own refusals, and only then
  // the judgement's. A vertex count over a computation's cap thus gets the
  // refusal a built graph would get first, whichever front end gave it.
  static Result<SparseDistanceMatrix> from_judged_triplets(const Result<void>& judged,
                                                           std::uint64_t n,
                                                           std::span<const Triplet> triplets,
                                                           core::pool::WorkerPool* pool = nullptr);

  // rows[v] holds the pairs (u, d) with u < v in increasing u.
  static Result<SparseDistanceMatrix> from_lower_rows(
      const std::vector<std::vector<std::pair<std::uint64_t, double>>>& rows);

  std::uint64_t edge_count() const { return neighbors.size() / 2; }

  std::span<const std::uint32_t> row_neighbors(std::uint64_t v) const {
    return {neighbors.data() + offsets[v], neighbors.data() + offsets[v + 1]};
  }
  std::span<const double> row_distances(std::uint64_t v) const {
    return {distances.data() + offsets[v], distances.data() + offsets[v + 1]};
  }

  // 0.0 on the diagonal, the stored distance, else +infinity. i is a vertex.
  double get(std::uint64_t i, std::uint64_t j) const;

  // Visits every edge within t once as (i, j, d) with j < i: rows in order,
  // neighbours ascending within a row, so in increasing edge index
  // C(i, 2) + j. Polls the call's cancellation (core/cancel.hpp) every
  // poll_rows rows.
  template <class Visit>
  void for_each_edge(double t, Visit&& visit) const {
    for_each_edge_in_rows(t, 0, n, visit);
  }

  // The same for the rows i in [first, last) alone, so that blocks of rows
  // may be listed apart and joined in row order.
  template <class Visit>
  void for_each_edge_in_rows(double t, std::uint64_t first, std::uint64_t last,
                             Visit&& visit) const {
    for (std::uint64_t i = first; i < std::min(last, n); ++i) {
      if ((i - first) % poll_rows == 0) {
        core::cancel::poll();
      }
      for (std::uint64_t k = offsets[i]; k < offsets[i + 1]; ++k) {
        const std::uint64_t j = neighbors[k];
        if (j >= i) {
          break;
        }
        if (distances[k] <= t) {
          visit(i, j, distances[k]);
        }
      }
    }
  }

  // Visits every edge once as a triplet (i, j, d) with i < j: rows in order,
  // neighbours ascending within a row. The visitor returns false to stop.
  // Polls as for_each_edge does.
  template <class Visitor>
  void for_each_triplet(Visitor&& visit) const {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i % poll_rows == 0) {
        core::cancel::poll();
      }
      for (std::uint64_t k = offsets[i]; k < offsets[i + 1]; ++k) {
        std::uint64_t j = neighbors[k];
        if (j > i && !visit(Triplet{i, j, distances[k]})) {
          return;
        }
      }
    }
  }

  std::vector<Triplet> edges() const;

  // A matrix of degrees.size() vertices whose rows are sized by the degrees:
  // offsets set, storage allocated; each degree becomes its row's write
  // cursor.
  static Result<SparseDistanceMatrix> with_rows(std::vector<std::uint64_t>& degrees);
};

}  // namespace kyven::distances
