#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "circular/harmonic.hpp"
#include "circular/model.hpp"
#include "distances/sparse.hpp"

// Integral lifts of field cocycles: the check that an integer edge function
// lifts m times a cocycle over Z/p, and the search for the smallest m whose
// centred lift is one.
namespace kyven::circular::lift {

using distances::SparseDistanceMatrix;
using harmonic::Edge;
using model::Cocycle;
using model::IntegralCocycleTerm;

// Every stored edge (u, v), u < v, with distance at most the scale, u
// ascending and then v ascending.
std::vector<Edge> active_edges(const SparseDistanceMatrix& graph, double scale);

// A graph's active edges at one scale with their adjacency, made once for
// everything one coordinate reads there.
struct ActiveGraph {
  ActiveGraph(const SparseDistanceMatrix& graph, double scale);

  // The position of (u, v), u < v, among the edges, if it is active.
  std::optional<std::uint64_t> position(std::uint64_t u, std::uint64_t v) const;

  std::uint64_t vertex_count;
  std::vector<Edge> edges;
  harmonic::Adjacency adjacency;
};

// Succeeds when the lift is canonical, lies on active edges at the cocycle's
// scale with nonzero values of magnitude at most 2^31, is closed over the
// integers on every active triangle and reduces modulo p to multiplier times
// the cocycle on every active edge. Only the cocycle's modulus, scale and
// terms are read.
Result<void> check_integral_lift(const SparseDistanceMatrix& graph, const Cocycle& cocycle,
                                 std::uint32_t multiplier,
                                 std::span<const IntegralCocycleTerm> lift);

// The same on the active graph at the cocycle's scale.
Result<void> check_integral_lift(const ActiveGraph& active, const Cocycle& cocycle,
                                 std::uint32_t multiplier,
                                 std::span<const IntegralCocycleTerm> lift);

// The representative in [-(p-1)/2, (p-1)/2] of multiplier times each term's
// coefficient, in the cocycle's term order; zeros are left out.
std::vector<IntegralCocycleTerm> centred_lift(const Cocycle& cocycle, std::uint32_t multiplier);

struct Lift {
  std::uint32_t multiplier = 0;
  std::vector<IntegralCocycleTerm> terms;
};

// The centred lift of the smallest multiplier m in 1..p-1 that passes
// check_integral_lift, for a cocycle given on the active graph at its scale.
Result<Lift> automatic_lift(const ActiveGraph& active, const Cocycle& cocycle);

}  // namespace kyven::circular::lift
