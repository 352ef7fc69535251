/*
 * Validates and normalises a set of moving edges into a filtration, bounds the number of edge
 * pairs, and extracts the graph of edges whose weight is within a scale at one exact time.
 * Creation puts the edges into the sorted, duplicate-free form with finite coefficients that later
 * queries read without checking again. The active graph settles clear cases in floating point and
 * turns to rationals near the scale, so rounding does not decide a tie.
 */
#include <algorithm>
#include <cmath>

#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "kinetic/arithmetic.hpp"
#include "kinetic/model.hpp"

namespace kyven::kinetic {

namespace {

KineticEdgeKey kinetic_key(const KineticEdge& edge) { return {edge.u, edge.v}; }

// Weight at t in floating point: a product, then a sum.
bool kinetic_end_weight_valid(const KineticEdge& edge, double t) {
  // With finite inputs the product may overflow to infinity, but no NaN can arise, so the two
  // tests below cover each outcome.
  const double product = edge.velocity * t;
  const double weight = edge.intercept + product;
  return !(weight < 0.0) && !std::isinf(weight);
}

}  // namespace

std::string_view node_label(const KineticZigzagNodeKind& kind) {
  // Anything but an OpenNode is labelled "event", so a third node kind would need its own branch
  // here.
  return std::holds_alternative<OpenNode>(kind) ? "open" : "event";
}

Result<KineticFiltration> KineticFiltration::create(std::uint64_t n,
                                                    std::vector<KineticEdge> edges,
                                                    const KineticLimits& limits, double start,
                                                    double end) {
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) {
    return fail(Error::invalid_input("kinetic times must be finite with start below end"));
  }
  if (edges.size() > limits.edges) {
    return fail(Error::invalid_input("kinetic edge count exceeds the limit {}", limits.edges));
  }
  for (KineticEdge& edge : edges) {
    if (edge.u >= n || edge.v >= n || edge.u == edge.v) {
      return fail(Error::invalid_input("kinetic edge endpoints are invalid"));
    }
    // Endpoints (5, 2) become (2, 5), so both spellings of a pair get one key and the duplicate
    // scan can match them.
    if (edge.u > edge.v) {
      std::swap(edge.u, edge.v);
    }
    // This must come before the weight test: an infinite velocity at time 0 gives NaN, which that
    // test lets through.
    if (!std::isfinite(edge.intercept) || !std::isfinite(edge.velocity)) {
      return fail(Error::invalid_input("kinetic coefficients must be finite"));
    }
    // An affine weight has its extremes at the ends of the interval, so testing both ends covers
    // the times between, up to rounding.
    if (!kinetic_end_weight_valid(edge, start) || !kinetic_end_weight_valid(edge, end)) {
      return fail(Error::invalid_input("kinetic edge weight must stay finite and non-negative"));
    }
  }
  std::stable_sort(edges.begin(), edges.end(), [](const KineticEdge& a, const KineticEdge& b) {
    return kinetic_key(a) < kinetic_key(b);
  });
  // Equal keys are adjacent after the sort. A repeated pair is refused even when both trajectories
  // agree.
  for (std::size_t k = 1; k < edges.size(); ++k) {
    if (kinetic_key(edges[k - 1]) == kinetic_key(edges[k])) {
      return fail(Error::invalid_input("kinetic trajectory repeats an edge"));
    }
  }
  KineticFiltration filtration;
  filtration.n_ = n;
  filtration.edges_ = std::move(edges);
  filtration.start_ = start;
  filtration.end_ = end;
  filtration.limits_ = limits;
  return filtration;
}

Result<void> KineticFiltration::check_pair_limit() const {
  const std::uint64_t m = edges_.size();
  // The empty case is split off so that m - 1 cannot wrap. One of m and m - 1 is even, so halving
  // is exact: 4 edges give 12 / 2 = 6 pairs.
  const auto product = m == 0 ? std::optional<std::uint64_t>(0) : core::checked::mul(m, m - 1);
  if (!product) {
    return fail(Error::invalid_input("kinetic pair count overflows"));
  }
  if (*product / 2 > limits_.pairs) {
    return fail(Error::invalid_input("kinetic pair count exceeds the limit {}", limits_.pairs));
  }
  return {};
}

Result<SparseDistanceMatrix> KineticFiltration::active_graph_at(const Exact& time,
                                                                const Exact& scale) const {
  return core::stop::guard([&]() -> Result<SparseDistanceMatrix> {
    std::vector<distances::Triplet> triplets;
    // Floats decide every edge whose weight is far from the scale; the time
    // and the scale rounded towards zero are within 2^-52 of their values
    // (or 2^-1074, which the velocity may scale up).
    const double time_float = time.get_d();
    const double scale_float = scale.get_d();
    Exact weight;
    Exact product;
    for (std::size_t k = 0; k < edges_.size(); ++k) {
      if (k % 4096 == 0) {
        core::cancel::poll();
      }
      const KineticEdge& edge = edges_[k];
      const double product_float = edge.velocity * time_float;
      const double weight_float = edge.intercept + product_float;
      // The second term depends on the velocity alone, so the margin still covers the error in a
      // tiny time when product_float itself is almost zero.
      const double margin =
          arithmetic::float_filter_margin(std::abs(edge.intercept) + std::abs(product_float) +
                                          std::abs(scale_float)) +
          arithmetic::float_filter_margin(std::abs(edge.velocity));
      bool active;
      if (std::isfinite(weight_float) && std::isfinite(margin) &&
          std::abs(weight_float - scale_float) > margin) {
        active = weight_float < scale_float;
      } else {
        // Overflowed and near-tie cases land here. Intercept 1, velocity 2, time 1 and scale 3
        // differ by 0 in floats, and the exact test 3 <= 3 makes the edge active.
        mpq_mul(product.get_mpq_t(), arithmetic::exact_value(edge.velocity).get_mpq_t(),
                time.get_mpq_t());
        mpq_add(weight.get_mpq_t(), arithmetic::exact_value(edge.intercept).get_mpq_t(),
                product.get_mpq_t());
        active = weight <= scale;
      }
      if (active) {
        core::memory::make_room(triplets, 1, "kinetic active graph");
        triplets.push_back(distances::Triplet{edge.u, edge.v, 0.0});
      }
    }
    return SparseDistanceMatrix::from_triplets(n_, triplets);
  });
}

}  // namespace kyven::kinetic
