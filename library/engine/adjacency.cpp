/*
 * Packs a thresholded graph's edge distances behind bit rows, then intersects two rows to tell
 * whether an edge pairs with a triangle. build_gated counts the edges and asks the gate, then
 * either borrows a dense matrix or walks the edges twice more: marks first, distances second,
 * since a distance's slot is computed from the finished marks. pairs_edge scans the separately
 * filled Rows but reads distances from the Adjacency, so a sparse Adjacency must hold every edge
 * marked there.
 */
#include "engine/adjacency.hpp"

#include <type_traits>

namespace kyven::engine::adjacency {

namespace {

// The gate: at least 1024 cycles, ids below 2^32 and at most 64 bytes per
// edge for the bit rows, their ranks, the incremental rows and the distances.
bool gate_allows(std::uint64_t n, std::uint64_t edges) {
  // Edges beyond a spanning tree's n - 1, held at 0 so that the unsigned subtraction cannot wrap.
  const std::uint64_t cycles = n == 0 ? edges : (edges >= n - 1 ? edges - (n - 1) : 0);
  if (cycles < 1024 || n >= (std::uint64_t{1} << 32)) {
    return false;
  }
  using core::checked::add;
  using core::checked::mul;
  const std::uint64_t words = (n + 63) / 64;
  // Per row word: 8 bytes of bits, 4 of ranks and 8 in Rows. With n = 1000 that is 16 words a row,
  // 320000 bytes.
  auto row_bytes = mul(n, words).and_then([](std::uint64_t w) { return mul(w, 20); });
  auto edge_bytes = mul(edges, 16);
  auto offset_bytes = add(n, 1).and_then([](std::uint64_t v) { return mul(v, 8); });
  auto budget = mul(edges, 64);
  if (!row_bytes || !edge_bytes || !offset_bytes || !budget) {
    return false;
  }
  auto total = add(*row_bytes, *edge_bytes).and_then([&](std::uint64_t s) { return add(s, *offset_bytes); });
  return total && *total <= *budget;
}

}  // namespace

template <class Graph>
std::optional<Adjacency> Adjacency::build_gated(const Graph& graph, double x) {
  const std::uint64_t n = graph.n;
  std::uint64_t edge_count = 0;
  graph.for_each_edge(x, [&](std::uint64_t, std::uint64_t, double) { ++edge_count; });
  if (!gate_allows(n, edge_count)) {
    return std::nullopt;
  }
  Adjacency adjacency;
  if constexpr (std::is_same_v<Graph, distances::DistanceMatrix>) {
    // bits and offsets stay empty here, so has_edge must not be called on a dense Adjacency.
    adjacency.dense = &graph;
    return adjacency;
  }
  const std::uint64_t words = (n + 63) / 64;
  adjacency.words_per_row = words;
  adjacency.bits.assign(n * words, 0);
  std::vector<std::uint64_t> degree(n, 0);
  graph.for_each_edge(x, [&](std::uint64_t i, std::uint64_t m, double) {
    adjacency.bits[i * words + m / 64] |= std::uint64_t{1} << (m % 64);
    adjacency.bits[m * words + i / 64] |= std::uint64_t{1} << (i % 64);
    ++degree[i];
    ++degree[m];
  });
  adjacency.ranks.assign(n * words, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    // 32 bits suffice: a row has at most n marks, and the gate keeps n below 2^32.
    std::uint32_t running = 0;
    for (std::uint64_t t = 0; t < words; ++t) {
      adjacency.ranks[i * words + t] = running;
      running += static_cast<std::uint32_t>(std::popcount(adjacency.bits[i * words + t]));
    }
  }
  adjacency.offsets.assign(n + 1, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    adjacency.offsets[i + 1] = adjacency.offsets[i] + degree[i];
  }
  adjacency.distances.assign(2 * edge_count, 0.0);
  graph.for_each_edge(x, [&](std::uint64_t i, std::uint64_t m, double d) {
    auto position = [&](std::uint64_t row, std::uint64_t column) {
      const std::uint64_t word = row * words + column / 64;
      // Marks before column in its own word. In a row marking 3, 64 and 70, column 70 has rank 1
      // plus 1 below: the third slot.
      const std::uint64_t below = adjacency.bits[word] & ((std::uint64_t{1} << (column % 64)) - 1);
      return adjacency.offsets[row] + adjacency.ranks[word] +
             static_cast<std::uint64_t>(std::popcount(below));
    };
    adjacency.distances[position(i, m)] = d;
    adjacency.distances[position(m, i)] = d;
  });
  return adjacency;
}

template std::optional<Adjacency> Adjacency::build_gated(const distances::DistanceMatrix&, double);
template std::optional<Adjacency> Adjacency::build_gated(const distances::SparseDistanceMatrix&,
                                                         double);

bool Rows::pairs_edge(const Adjacency& adjacency, std::uint64_t a, std::uint64_t b, double x) const {
  const std::uint64_t* row_a = words_.data() + a * words_per_row_;
  const std::uint64_t* row_b = words_.data() + b * words_per_row_;
  for (std::uint64_t t = words_per_row_; t-- > 0;) {
    std::uint64_t common = row_a[t] & row_b[t];
    while (common != 0) {
      const int h = 63 - std::countl_zero(common);
      const std::uint64_t w = 64 * t + static_cast<std::uint64_t>(h);
      const double k = adjacency.distance(a, w);
      const double l = adjacency.distance(b, w);
      // Rows may already hold edges longer than x; such a w is passed over. The first w that fits
      // settles the answer.
      if (k <= x && l <= x) {
        if (w > b) {
          return true;
        }
        // The facet without the largest vertex comes first, so here {a, w} precedes {a, b} and
        // must be shorter than x.
        if (w > a) {
          return k < x;
        }
        return k < x && l < x;
      }
      common &= ~(std::uint64_t{1} << h);
    }
  }
  return false;
}

}  // namespace kyven::engine::adjacency
