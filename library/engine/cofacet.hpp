#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/combinadic.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "engine/simplex.hpp"

// The cofacets of a simplex whose new distances all stay within a bound, in
// descending order of the added vertex (and so of the cofacet's index). The
// visitor gets (cofacet, position of the added vertex, added vertex) and
// returns false to stop; the record it stopped at is returned.
namespace kyven::engine::cofacet {

using distances::DistanceMatrix;
using distances::SparseDistanceMatrix;

struct Record {
  simplex::Simplex simplex;
  std::uint64_t position;
  std::uint64_t vertex;
};

template <class Visitor>
std::optional<Record> for_each_bounded(const DistanceMatrix& matrix,
                                       const combinadic::BinomialTable& binomial,
                                       std::uint64_t index,
                                       const std::vector<std::uint64_t>& vertices, double diameter,
                                       double bound, std::uint64_t dim, Visitor&& visit) {
  combinadic::CofacetIter cursor(binomial, index, dim, matrix.n);
  const double* values = matrix.values.data();
  const std::uint64_t n = matrix.n;
  const bool square = matrix.square;
  while (auto cofacet = cursor.next_all()) {
    const std::uint64_t w = cofacet->vertex;
    double cofacet_diameter = diameter;
    bool within = true;
    const double* row_w = square ? values + w * n : values + w * (w - (w > 0)) / 2;
    for (std::uint64_t v : vertices) {
      double d;
      if (square) {
        d = row_w[v];
      } else if (v < w) {
        d = row_w[v];
      } else {
        d = values[v * (v - 1) / 2 + w];
      }
      if (d > bound) {
        within = false;
        break;
      }
      cofacet_diameter = std::max(cofacet_diameter, d);
    }
    if (!within) {
      continue;
    }
    Record record{{cofacet_diameter, cofacet->index}, cofacet->position, w};
    if (!visit(record)) {
      return record;
    }
  }
  return std::nullopt;
}

// The common neighbours w of all the vertices in descending order, found by
// moving a cursor down from the end of each sorted row, each with the largest
// of its distances to them. A distance above bound rules w out (no test when
// the graph's largest distance is within bound). Candidates are the neighbours
// of vertices[0] at row positions from `first` on. visit(w, distance) returns
// false to stop; the result says whether the walk ran to its end. When
// row_out is given, it holds the distances from w to each vertex, in vertex
// order, whenever visit is called.
template <class Visit>
bool for_each_common_neighbor(const SparseDistanceMatrix& matrix,
                              const std::vector<std::uint64_t>& vertices, double bound,
                              std::uint64_t first, Visit&& visit, double* row_out = nullptr) {
  if (vertices.empty()) {
    throw std::logic_error("cofacet enumeration needs a non-empty simplex");
  }
  const double effective =
      matrix.max_distance <= bound ? std::numeric_limits<double>::infinity() : bound;
  const std::size_t count = vertices.size();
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

template <class Visitor>
std::optional<Record> for_each_bounded(const SparseDistanceMatrix& matrix,
                                       const combinadic::BinomialTable& binomial,
                                       std::uint64_t index,
                                       const std::vector<std::uint64_t>& vertices, double diameter,
                                       double bound, std::uint64_t, Visitor&& visit) {
  std::optional<Record> stopped;
  const std::uint64_t first = vertices.empty() ? 0 : matrix.offsets[vertices[0]];
  for_each_common_neighbor(matrix, vertices, bound, first, [&](std::uint64_t w, double largest) {
    std::uint64_t k = vertices.size();
    std::uint64_t below = index;
    std::uint64_t above = 0;
    while (k > 0 && vertices[k - 1] > w) {
      below -= binomial(vertices[k - 1], k);
      above += binomial(vertices[k - 1], k + 1);
      --k;
    }
    Record record{{std::max(diameter, largest), above + binomial(w, k + 1) + below}, k, w};
    if (!visit(record)) {
      stopped = record;
      return false;
    }
    return true;
  });
  return stopped;
}

}  // namespace kyven::engine::cofacet
