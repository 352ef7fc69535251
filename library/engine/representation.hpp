#pragma once

// The distance representations the engine runs on, each with everything in
// which it differs from the others: the dense matrix in its condensed and in
// its square layout, and the sparse graph. The engine itself is written once,
// against the Distances concept below.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "engine/adjacency.hpp"
#include "engine/combinadic.hpp"
#include "engine/simplex.hpp"

namespace kyven::engine {

using combinadic::BinomialTable;
using simplex::Simplex;

// A cofacet found by the bounded enumeration, or a facet found by the zero
// pivot search: the simplex, the position of the added (or omitted) vertex in
// the larger simplex's vertex list, and that vertex.
struct Neighbor {
  Simplex simplex;
  std::uint64_t position;
  std::uint64_t vertex;
};

namespace representation {

// The shapes of the visitors the engine hands to a representation.
struct EdgeVisitor {
  void operator()(std::uint64_t i, std::uint64_t j, double d) const;
};
struct CofacetVisitor {
  bool operator()(const Neighbor& cofacet) const;
};
struct UpperCofacetVisitor {
  void operator()(const Simplex& cofacet, std::uint64_t vertex) const;
};

}  // namespace representation

// What the engine asks of a distance representation, and all it asks. A
// representation is a small view of a matrix of type Source, which it
// borrows; simplices are named by their combinatorial index (BinomialTable).
//   vertex_count()            n
//   threshold_when_absent()   the working threshold of a run that gives none
//   distance_bound()          no finite distance lies above it
//   distance(u, v)            d(u, v); +infinity where there is no edge
//   for_each_edge(t, visit)   every edge {i, j} of distance d within t (the
//                             edge rule, distances::edge_bound), as
//                             visit(i, j, d) with j < i, in increasing index
//   for_each_edge_in_rows(t, first, last, visit)
//                             the same for the rows first <= i < last alone
//   for_each_cofacet_bounded(binomial, index, vertices, diameter, bound, dim,
//                            visit)
//                             the cofacets of the simplex whose new distances
//                             all lie within bound, in descending order of the
//                             added vertex, as visit(neighbor); visit returns
//                             false to stop, and the cofacet it stopped at is
//                             returned (with row_out, an optional last
//                             argument, holding its added vertex's distances
//                             to the simplex's vertices, in vertex order)
//   for_each_upper_cofacet(binomial, sigma, vertices, b, threshold, new_row,
//                          emit)
//                             the cofacets within threshold of the simplex sigma
//                             with b vertices whose added vertex w lies above
//                             all of sigma's, in descending w, as
//                             emit(cofacet, w), with w's distances to sigma's
//                             vertices in new_row
template <class D>
concept Distances =
    std::copyable<D> && std::constructible_from<D, const typename D::Source&> &&
    requires(const D& matrix, std::uint64_t u, double x, const BinomialTable& binomial,
             const std::vector<std::uint64_t>& vertices, const Simplex& sigma,
             std::vector<double>& new_row, representation::EdgeVisitor edge,
             representation::CofacetVisitor cofacet, representation::UpperCofacetVisitor upper) {
      { matrix.vertex_count() } -> std::same_as<std::uint64_t>;
      { matrix.threshold_when_absent() } -> std::same_as<double>;
      { matrix.distance_bound() } -> std::same_as<double>;
      { matrix.distance(u, u) } -> std::same_as<double>;
      matrix.for_each_edge(x, edge);
      matrix.for_each_edge_in_rows(x, u, u, edge);
      {
        matrix.for_each_cofacet_bounded(binomial, u, vertices, x, x, u, cofacet)
      } -> std::same_as<std::optional<Neighbor>>;
      matrix.for_each_upper_cofacet(binomial, sigma, vertices, u, x, new_row, upper);
    };

namespace representation {

// A dense matrix in one layout (distances::CondensedLayout or SquareLayout):
// the added vertex of a cofacet is every vertex not in the simplex, and its
// distances are read from its row.
template <class Layout>
class Dense {
 public:
  using Source = distances::DistanceMatrix;

  Dense() = default;
  explicit Dense(const Source& matrix)
      : source_(&matrix), values_(matrix.values.data()), n_(matrix.n) {
    if (matrix.square != Layout::square) {
      throw std::logic_error("dense matrix read in the wrong layout");
    }
  }

  std::uint64_t vertex_count() const { return n_; }
  double threshold_when_absent() const { return source_->enclosing_radius(); }
  double distance_bound() const { return std::numeric_limits<double>::infinity(); }

  double distance(std::uint64_t u, std::uint64_t v) const {
    return u == v ? 0.0 : Layout::at(values_, n_, row(v), u, v);
  }

  template <class Visit>
  void for_each_edge(double t, Visit&& visit) const {
    source_->for_each_edge(t, visit);
  }
  template <class Visit>
  void for_each_edge_in_rows(double t, std::uint64_t first, std::uint64_t last,
                             Visit&& visit) const {
    source_->for_each_edge_in_rows(t, first, last, visit);
  }

  // Forced inline: each visitor is a type of its own with one caller, so
  // this costs no code, and the loop over the candidates then sees the
  // visitor.
  template <class Visit>
  [[gnu::always_inline]] std::optional<Neighbor> for_each_cofacet_bounded(
      const BinomialTable& binomial, std::uint64_t index,
      const std::vector<std::uint64_t>& vertices, double diameter, double bound,
      std::uint64_t dim, Visit&& visit, double* row_out = nullptr) const {
    if constexpr (Layout::square) {
      // Every row is whole: the distances to the candidates are read along
      // the simplex's own rows, so that consecutive candidates read
      // neighbouring addresses instead of a row each.
      if (vertices.size() <= rows_at_once) {
        std::array<const double*, rows_at_once> rows;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
          rows[i] = row(vertices[i]);
        }
        return cofacets_reading(
            binomial, index, vertices.size(), diameter, bound, dim,
            [&](std::size_t i, std::uint64_t w) { return rows[i][w]; }, visit, row_out);
      }
    }
    return cofacets_reading(
        binomial, index, vertices.size(), diameter, bound, dim,
        [&](std::size_t i, std::uint64_t w) {
          return Layout::at(values_, n_, row(w), vertices[i], w);
        },
        visit, row_out);
  }

  template <class Emit>
  void for_each_upper_cofacet(const BinomialTable& binomial, const Simplex& sigma,
                              const std::vector<std::uint64_t>& vertices, std::uint64_t b,
                              double threshold, std::vector<double>& new_row, Emit&& emit) const {
    if (n_ == 0 || n_ - 1 < b) {
      return;
    }
    for (std::uint64_t h = n_ - 1; h >= b && binomial(h, b) > sigma.index; --h) {
      // h lies above every vertex of sigma, so its row holds all their
      // distances in either layout.
      const double* row_h = row(h);
      double diameter = sigma.diameter;
      bool within = true;
      for (std::size_t i = 0; i < vertices.size(); ++i) {
        // In the square layout d(v, h) is also row v's entry h: read along
        // the simplex's rows, h by h.
        const double d = Layout::square ? row(vertices[i])[h] : row_h[vertices[i]];
        if (d > threshold) {
          within = false;
          break;
        }
        new_row[i] = d;
        diameter = std::max(diameter, d);
      }
      if (within) {
        emit(Simplex{diameter, sigma.index + binomial(h, b + 1)}, h);
      }
    }
  }

 private:
  const double* row(std::uint64_t i) const { return values_ + Layout::row_start(n_, i); }

  // The most vertices whose rows the square layout reads side by side; a
  // larger simplex is read as in the compact triangle.
  static constexpr std::size_t rows_at_once = 8;

  // The cofacets of the simplex of `count` vertices within bound, the added
  // vertex w descending, with read(i, w) the distance from its i-th vertex.
  template <class Read, class Visit>
  [[gnu::always_inline]] std::optional<Neighbor> cofacets_reading(
      const BinomialTable& binomial, std::uint64_t index, std::size_t count, double diameter,
      double bound, std::uint64_t dim, Read&& read, Visit&& visit, double* row_out) const {
    combinadic::CofacetIter cursor(binomial, index, dim, n_);
    while (auto cofacet = cursor.next_all()) {
      const std::uint64_t w = cofacet->vertex;
      double cofacet_diameter = diameter;
      bool within = true;
      for (std::size_t i = 0; i < count; ++i) {
        const double d = read(i, w);
        if (d > bound) {
          within = false;
          break;
        }
        cofacet_diameter = std::max(cofacet_diameter, d);
      }
      if (!within) {
        continue;
      }
      const Neighbor record{{cofacet_diameter, cofacet->index}, cofacet->position, w};
      if (!visit(record)) {
        if (row_out != nullptr) {
          for (std::size_t i = 0; i < count; ++i) {
            row_out[i] = read(i, w);
          }
        }
        return record;
      }
    }
    return std::nullopt;
  }

  const Source* source_ = nullptr;
  const double* values_ = nullptr;
  std::uint64_t n_ = 0;
};

using Condensed = Dense<distances::CondensedLayout>;
using Square = Dense<distances::SquareLayout>;

// A sparse graph: the added vertex of a cofacet is a common neighbour of all
// the simplex's vertices, found by merging their sorted rows, or, when the
// run keeps the graph's bit rows, by and-ing theirs a word at a time.
class Sparse {
 public:
  using Source = distances::SparseDistanceMatrix;

  Sparse() = default;
  explicit Sparse(const Source& matrix) : source_(&matrix) {}

  // Finds common neighbours in the bit rows of the graph's edges within
  // `within` (the run's, which outlive this view) for every search bounded
  // by at most `within`; null goes back to the sorted rows.
  void use_rows(const adjacency::Adjacency* rows, double within) {
    rows_ = rows != nullptr && rows->dense == nullptr ? rows : nullptr;
    rows_within_ = within;
  }

  std::uint64_t vertex_count() const { return source_->n; }
  double threshold_when_absent() const { return std::numeric_limits<double>::infinity(); }
  double distance_bound() const { return source_->max_distance; }
  // An edge in the bit rows is read at its rank there, without a search of
  // the sorted row.
  double distance(std::uint64_t u, std::uint64_t v) const {
    if (rows_ != nullptr && u != v && rows_->has_edge(u, v)) {
      return rows_->distance(u, v);
    }
    return source_->get(u, v);
  }

  template <class Visit>
  void for_each_edge(double t, Visit&& visit) const {
    source_->for_each_edge(t, visit);
  }
  template <class Visit>
  void for_each_edge_in_rows(double t, std::uint64_t first, std::uint64_t last,
                             Visit&& visit) const {
    source_->for_each_edge_in_rows(t, first, last, visit);
  }

  template <class Visit>
  std::optional<Neighbor> for_each_cofacet_bounded(const BinomialTable& binomial,
                                                   std::uint64_t index,
                                                   const std::vector<std::uint64_t>& vertices,
                                                   double diameter, double bound, std::uint64_t,
                                                   Visit&& visit,
                                                   double* row_out = nullptr) const {
    std::optional<Neighbor> stopped;
    for_each_common_neighbor(vertices, bound, 0, [&](std::uint64_t w, double largest) {
      std::uint64_t k = vertices.size();
      std::uint64_t below = index;
      std::uint64_t above = 0;
      while (k > 0 && vertices[k - 1] > w) {
        below -= binomial(vertices[k - 1], k);
        above += binomial(vertices[k - 1], k + 1);
        --k;
      }
      const Neighbor record{{std::max(diameter, largest), above + binomial(w, k + 1) + below}, k,
                            w};
      if (!visit(record)) {
        stopped = record;
        return false;
      }
      return true;
    }, row_out);
    return stopped;
  }

  template <class Emit>
  void for_each_upper_cofacet(const BinomialTable& binomial, const Simplex& sigma,
                              const std::vector<std::uint64_t>& vertices, std::uint64_t b,
                              double threshold, std::vector<double>& new_row, Emit&& emit) const {
    // Candidates lie above sigma's largest vertex.
    for_each_common_neighbor(
        vertices, threshold, vertices.back() + 1,
        [&](std::uint64_t w, double largest) {
          emit(Simplex{std::max(sigma.diameter, largest), sigma.index + binomial(w, b + 1)}, w);
          return true;
        },
        new_row.data());
  }

 private:
  // The common neighbours w >= lowest of all the vertices in descending
  // order, each with the largest of its distances to them. A distance above
  // bound rules w out (no test when the graph's largest distance is within
  // bound). visit(w, distance) returns false to stop; the result says whether
  // the walk ran to its end. When row_out is given, it holds the distances
  // from w to each vertex, in vertex order, whenever visit is called.
  template <class Visit>
  bool for_each_common_neighbor(const std::vector<std::uint64_t>& vertices, double bound,
                                std::uint64_t lowest, Visit&& visit,
                                double* row_out = nullptr) const {
    if (vertices.empty()) {
      throw std::logic_error("cofacet enumeration needs a non-empty simplex");
    }
    const Source& matrix = *source_;
    const double effective =
        matrix.max_distance <= bound ? std::numeric_limits<double>::infinity() : bound;
    if (rows_ != nullptr && bound <= rows_within_ && vertices.size() <= max_row_count) {
      return common_in_bits(vertices, effective, lowest, visit, row_out);
    }
    return common_in_lists(vertices, effective, lowest, visit, row_out);
  }

  // The most vertices whose bit rows are and-ed at once; larger simplices
  // merge their sorted rows.
  static constexpr std::size_t max_row_count = 16;

  // The walk over the bit rows: a word of every row is and-ed, from the
  // highest word down to lowest's, and the distances of each common
  // neighbour are read at its rank in each row. (The rows' first and last
  // neighbours would narrow the words little: vertex ids follow the input's
  // order, not its geometry.)
  template <class Visit>
  bool common_in_bits(const std::vector<std::uint64_t>& vertices, double effective,
                      std::uint64_t lowest, Visit&& visit, double* row_out) const {
    const adjacency::Adjacency& rows = *rows_;
    const std::size_t count = vertices.size();
    const std::uint64_t words = rows.words_per_row;
    if (lowest >= 64 * words) {
      return true;
    }
    std::array<std::uint64_t, max_row_count> starts;
    std::array<std::uint64_t, max_row_count> bases;
    for (std::size_t i = 0; i < count; ++i) {
      starts[i] = vertices[i] * words;
      bases[i] = rows.offsets[vertices[i]];
    }
    const std::uint64_t* bits = rows.bits.data();
    const std::uint32_t* ranks = rows.ranks.data();
    const double* distances = rows.distances.data();
    const std::uint64_t last_word = lowest / 64;
    for (std::uint64_t t = words; t-- > last_word;) {
      std::uint64_t common = bits[starts[0] + t];
      for (std::size_t i = 1; i < count; ++i) {
        common &= bits[starts[i] + t];
      }
      if (t == last_word) {
        common &= ~((std::uint64_t{1} << (lowest % 64)) - 1);
      }
      while (common != 0) {
        const int h = 63 - std::countl_zero(common);
        common &= ~(std::uint64_t{1} << h);
        const std::uint64_t below = (std::uint64_t{1} << h) - 1;
        double largest = 0.0;
        bool within = true;
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint64_t word = starts[i] + t;
          const double d = distances[bases[i] + ranks[word] +
                                     static_cast<std::uint64_t>(std::popcount(bits[word] & below))];
          if (d > effective) {
            within = false;
            break;
          }
          largest = std::max(largest, d);
          if (row_out != nullptr) {
            row_out[i] = d;
          }
        }
        if (within && !visit(64 * t + static_cast<std::uint64_t>(h), largest)) {
          return false;
        }
      }
    }
    return true;
  }

  // The walk over the sorted rows: a cursor moves down from the end of each
  // row; candidates are the neighbours of vertices[0].
  template <class Visit>
  bool common_in_lists(const std::vector<std::uint64_t>& vertices, double effective,
                       std::uint64_t lowest, Visit&& visit, double* row_out) const {
    const Source& matrix = *source_;
    const std::size_t count = vertices.size();
    const std::uint32_t* row = matrix.neighbors.data() + matrix.offsets[vertices[0]];
    const std::uint32_t* row_end = matrix.neighbors.data() + matrix.offsets[vertices[0] + 1];
    const std::uint64_t first =
        lowest == 0 ? matrix.offsets[vertices[0]]
                    : matrix.offsets[vertices[0]] +
                          static_cast<std::uint64_t>(
                              std::lower_bound(row, row_end, lowest) - row);
    std::uint64_t inline_ends[16];
    std::vector<std::uint64_t> heap_ends;
    std::uint64_t* ends = inline_ends;
    if (count > 16) {
      heap_ends.resize(count);
      ends = heap_ends.data();
    }
    const std::uint32_t* neighbors = matrix.neighbors.data();
    const double* distances = matrix.distances.data();
    const std::uint64_t* offsets = matrix.offsets.data();
    for (std::size_t i = 0; i < count; ++i) {
      ends[i] = offsets[vertices[i] + 1];
    }
    while (ends[0] > first) {
      --ends[0];
      const std::uint64_t w = neighbors[ends[0]];
      double largest = distances[ends[0]];
      if (largest > effective) {
        continue;
      }
      if (row_out != nullptr) {
        row_out[0] = largest;
      }
      bool common = true;
      for (std::size_t i = 1; i < count; ++i) {
        const std::uint64_t start = offsets[vertices[i]];
        std::uint64_t end = ends[i];
        while (end > start && neighbors[end - 1] > w) {
          --end;
        }
        ends[i] = end;
        if (end == start) {
          // No smaller candidate can be common to every row any more.
          return true;
        }
        if (neighbors[end - 1] < w) {
          common = false;
          break;
        }
        ends[i] = end - 1;
        const double d = distances[end - 1];
        if (d > effective) {
          common = false;
          break;
        }
        largest = std::max(largest, d);
        if (row_out != nullptr) {
          row_out[i] = d;
        }
      }
      if (common && !visit(w, largest)) {
        return false;
      }
    }
    return true;
  }

  const Source* source_ = nullptr;
  const adjacency::Adjacency* rows_ = nullptr;
  double rows_within_ = 0.0;
};

static_assert(Distances<Condensed> && Distances<Square> && Distances<Sparse>);

}  // namespace representation

}  // namespace kyven::engine
