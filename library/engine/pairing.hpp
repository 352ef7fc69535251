/*
 * Finds partners of equal diameter for a simplex and tests whether two simplices choose each
 * other. One search walks cofacets through the distance matrix; the other drops one vertex at a
 * time and derives each facet's index and diameter. The two pair tests chain these searches, up
 * then down or down then up, and accept only when they land back on the starting index. Vertices
 * must be in ascending order, and the caller's scratch carries tables and vertex lists between
 * steps.
 */
#pragma once

// The local questions asked millions of times per run: bounded cofacets, the
// zero-persistence partners of a simplex, and apparent pairs.

#include "engine/model.hpp"

namespace kyven::engine {

// When row_out is passed, it needs room for one distance per vertex, as zero_apparent sizes it.
template <field::Coeffs Field, Distances Matrix>
std::optional<Neighbor> Engine<Field, Matrix>::zero_pivot_cofacet_with(
    const std::vector<std::uint64_t>& vertices, std::uint64_t index, std::uint64_t dim,
    double diameter, double* row_out) const {
  return matrix.for_each_cofacet_bounded(binomial, index, vertices, diameter, diameter, dim,
                                         [](const Neighbor&) { return false; }, row_out);
}

template <field::Coeffs Field, Distances Matrix>
std::optional<Neighbor> Engine<Field, Matrix>::zero_pivot_facet_with(
    const std::vector<std::uint64_t>& vertices, std::uint64_t index, PairTable& table,
    double diameter, std::vector<std::uint64_t>& facet_vertices) const {
  if (vertices.empty()) {
    return std::nullopt;
  }
  const std::uint64_t m = vertices.size() - 1;
  table.bring_to(index, m + 1, diameter);
  auto lookup = [this](std::uint64_t u, std::uint64_t v) { return matrix.distance(u, v); };
  std::uint64_t below = index;
  std::uint64_t above = 0;
  // Dropping the largest vertex first tries facets in increasing index order, so the first match
  // has the smallest index. For vertices {1, 3, 4}, index 1 + 3 + 4 = 8, the facets get 0 + 4 = 4,
  // 6 + 1 = 7 and 9 + 0 = 9.
  for (std::uint64_t j = m + 1; j-- > 0;) {
    // The first facet omits vertex m, so that vertex's distances are needed only if the search
    // goes on.
    table.fill(lookup, vertices, j == m ? m : m + 1);
    below -= binomial(vertices[j], j + 1);
    // Stays 0 when the facet is a single vertex, so an edge matches only if its own diameter is 0.
    double facet_diameter = 0.0;
    for (std::uint64_t b = 1; b <= m; ++b) {
      if (b == j) {
        continue;
      }
      for (std::uint64_t c = 0; c < b; ++c) {
        if (c != j) {
          facet_diameter = std::max(facet_diameter, table.at(b, c));
        }
      }
    }
    if (facet_diameter == diameter) {
      facet_vertices.clear();
      for (std::uint64_t i = 0; i <= m; ++i) {
        if (i != j) {
          facet_vertices.push_back(vertices[i]);
        }
      }
      return Neighbor{{facet_diameter, above + below}, j, vertices[j]};
    }
    // Vertices above the dropped one move down a place, so their binomials take j instead of j +
    // 1.
    above += j == 0 ? 0 : binomial(vertices[j], j);
  }
  return std::nullopt;
}

template <field::Coeffs Field, Distances Matrix>
std::optional<std::pair<Simplex, std::uint64_t>> Engine<Field, Matrix>::zero_apparent(
    const std::vector<std::uint64_t>& vertices, std::uint64_t index, std::uint64_t dim,
    double diameter, PairScratch& scratch) const {
  // The walk that finds tau reads its new vertex's distances on the way.
  scratch.new_row.resize(vertices.size());
  auto tau = zero_pivot_cofacet_with(vertices, index, dim, diameter, scratch.new_row.data());
  if (!tau) {
    return std::nullopt;
  }
  const std::uint64_t m = vertices.size() - 1;
  pairing::insert_vertex(scratch.cofacet_vertices, vertices, tau->vertex, tau->position);
  if (tau->position == m + 1) {
    // The added vertex is the largest, so sigma is the first facet tried.
    return std::pair{tau->simplex, tau->position};
  }
  auto lookup = [this](std::uint64_t u, std::uint64_t v) { return matrix.distance(u, v); };
  // Sigma's pairs and the new vertex's row together cover every pair in tau.
  scratch.simplex_table.bring_to(index, m + 1, diameter);
  scratch.simplex_table.fill(lookup, vertices, m + 1);
  scratch.cofacet_table.fill_cofacet(tau->simplex.index, m + 1, scratch.simplex_table,
                                     scratch.new_row, tau->position);
  auto facet = zero_pivot_facet_with(scratch.cofacet_vertices, tau->simplex.index,
                                     scratch.cofacet_table, tau->simplex.diameter,
                                     scratch.facet_vertices);
  // Another facet of tau with the same diameter and a smaller index would be found first, and
  // sigma is then not paired.
  if (facet && facet->simplex.index == index) {
    return std::pair{tau->simplex, tau->position};
  }
  return std::nullopt;
}

template <field::Coeffs Field, Distances Matrix>
bool Engine<Field, Matrix>::zero_apparent_facet(const std::vector<std::uint64_t>& vertices,
                                                std::uint64_t index, std::uint64_t dim,
                                                double diameter, PairScratch& scratch) const {
  auto facet = zero_pivot_facet_with(vertices, index, scratch.simplex_table, diameter,
                                     scratch.facet_vertices);
  if (!facet) {
    return false;
  }
  // Uses the vertices the facet search just wrote; dim must be at least 1, as the subtraction is
  // unsigned.
  auto cofacet = zero_pivot_cofacet_with(scratch.facet_vertices, facet->simplex.index, dim - 1,
                                         facet->simplex.diameter);
  return cofacet && cofacet->simplex.index == index;
}

}  // namespace kyven::engine
