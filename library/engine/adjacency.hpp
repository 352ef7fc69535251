#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "core/checked.hpp"

// Bit rows of the thresholded graph, built once per run under a memory gate,
// so that dimension 0 decides whether a cycle edge is the facet of an
// apparent pair with a scan of two bit rows instead of a cofacet search.
namespace kyven::engine::adjacency {

class Adjacency {
 public:
  // A sparse graph's distances in compact rows: bit row i marks the
  // neighbours of i, ranks count the marks before each word, and row i's
  // distances start at offsets[i].
  std::vector<std::uint64_t> bits;
  std::vector<std::uint32_t> ranks;
  std::vector<double> distances;
  std::vector<std::uint64_t> offsets;
  std::uint64_t words_per_row = 0;
  // A dense matrix answers d(i, m) itself: nothing is copied from it.
  const distances::DistanceMatrix* dense = nullptr;

  // The graph of the edges within x of a DistanceMatrix (which it borrows,
  // as the engine does) or a SparseDistanceMatrix; none when the gate
  // refuses: fewer than 1024 cycles, too many vertices, or more than 64
  // bytes per edge in all.
  template <class Graph>
  static std::optional<Adjacency> build_gated(const Graph& graph, double x);

  // Whether {i, m} is an edge of a sparse graph's rows.
  bool has_edge(std::uint64_t i, std::uint64_t m) const {
    return ((bits[i * words_per_row + m / 64] >> (m % 64)) & 1) != 0;
  }

  // d(i, m) for an edge {i, m} of the graph.
  double distance(std::uint64_t i, std::uint64_t m) const {
    if (dense != nullptr) {
      return dense->get(i, m);
    }
    const std::uint64_t word = i * words_per_row + m / 64;
    const std::uint64_t below = bits[word] & ((std::uint64_t{1} << (m % 64)) - 1);
    return distances[offsets[i] + ranks[word] + static_cast<std::uint64_t>(std::popcount(below))];
  }
};

// The edges dimension 0 has added so far, one bit row per vertex.
class Rows {
 public:
  explicit Rows(std::uint64_t n)
      : words_(n * ((n + 63) / 64), 0), words_per_row_((n + 63) / 64) {}

  void add(std::uint64_t u, std::uint64_t v) {
    words_[u * words_per_row_ + v / 64] |= std::uint64_t{1} << (v % 64);
    words_[v * words_per_row_ + u / 64] |= std::uint64_t{1} << (u % 64);
  }

  // The same for the ends of the edge that lie in the rows [first, last).
  void add_within(std::uint64_t u, std::uint64_t v, std::uint64_t first, std::uint64_t last) {
    if (u >= first && u < last) {
      words_[u * words_per_row_ + v / 64] |= std::uint64_t{1} << (v % 64);
    }
    if (v >= first && v < last) {
      words_[v * words_per_row_ + u / 64] |= std::uint64_t{1} << (u % 64);
    }
  }

  // Whether the edge {a, b}, a < b, of diameter x is the facet of an apparent
  // pair with a triangle, judged on the edges present. Every edge of diameter
  // at most x must already be in the rows.
  bool pairs_edge(const Adjacency& adjacency, std::uint64_t a, std::uint64_t b, double x) const;

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t words_per_row_;
};

}  // namespace kyven::engine::adjacency
