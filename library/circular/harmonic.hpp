#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/model.hpp"

// The active graph as the harmonic solve reads it, and the solve itself: the
// potential that turns an integral cocycle into its harmonic representative,
// the phases read off it and the cocycle's integral period. Every float sum
// runs in a fixed order with plain operations, so the potential has the same
// bits on every build.
namespace kyven::circular::harmonic {

using Edge = std::pair<std::uint64_t, std::uint64_t>;

// The neighbour lists of n vertices, each ascending; beside every neighbour
// the position of the joining edge in the edge list it was built from.
class Adjacency {
 public:
  std::uint64_t size() const { return offsets_.size() - 1; }
  std::span<const std::uint64_t> operator[](std::uint64_t v) const {
    return {neighbors_.data() + offsets_[v], neighbors_.data() + offsets_[v + 1]};
  }
  // The edge positions of v's neighbours, in the same order.
  std::span<const std::uint64_t> edges_of(std::uint64_t v) const {
    return {edges_.data() + offsets_[v], edges_.data() + offsets_[v + 1]};
  }

 private:
  friend Adjacency active_adjacency(std::uint64_t n, std::span<const Edge> edges);

  std::vector<std::uint64_t> offsets_{0};
  std::vector<std::uint64_t> neighbors_;
  std::vector<std::uint64_t> edges_;
};

// For each edge (u, v), v joins u's list and u joins v's; then every list is
// sorted. Endpoints are below n.
Adjacency active_adjacency(std::uint64_t n, std::span<const Edge> edges);

// The vertex that starts each breadth-first search when the vertices are
// scanned ascending: the smallest of every connected component, so also
// every isolated vertex. Ascending.
std::vector<std::uint64_t> grounded_vertices(const Adjacency& adjacency);

// The potential x of the harmonic representative z + δx of an integral
// cocycle z, every grounded vertex held at 0, with the figures of its
// certification.
struct HarmonicSolution {
  std::vector<double> potential;
  double energy = 0.0;
  double max_residual = 0.0;
  double relative_residual = 0.0;
  std::uint64_t iterations = 0;
};

// Conjugate gradients on L x = -δᵀz over the active edges, z given per edge
// (on the edge oriented from its smaller end), then certified from the final
// x: the residual recomputed from x must be within the tolerance.
Result<HarmonicSolution> solve(std::uint64_t n, std::span<const Edge> edges,
                               std::span<const std::int64_t> values,
                               std::span<const std::uint64_t> grounded, double tolerance,
                               std::uint64_t max_iterations);

// The potential modulo 1, in [0, 1).
double phase(double potential);

// The gcd of the integral cocycle's values after subtracting the coboundary
// of integer potentials grown along breadth-first searches; the cocycle is
// given per edge of the adjacency's edge list.
Result<std::uint64_t> integral_period(const Adjacency& adjacency, std::span<const Edge> edges,
                                      std::span<const std::int64_t> values);

}  // namespace kyven::circular::harmonic
