#include "circular/lift.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include "cohomology/graph.hpp"
#include "core/cancel.hpp"
#include "core/model.hpp"
#include "zp/field.hpp"

namespace kyven::circular::lift {

namespace {

using Triangle = std::array<std::uint64_t, 3>;

// The triangles of the active graph with at least one edge in a support (a
// strictly increasing list of edge positions), each once, with the support
// index of its edges ab, bc and ac (none off the support) for a < b < c. A
// function that vanishes off the support can fail to be closed only on these,
// so they are enumerated once and then read for as many functions on the
// support as needed. They are kept in the order they are met; the first open
// one in vertex order is found by one scan.
class SupportTriangles {
 public:
  SupportTriangles(const ActiveGraph& active, std::span<const std::uint64_t> support)
      : active_(&active), support_(support.begin(), support.end()) {
    std::vector<std::uint32_t> slot_of(active.edges.size(), none);
    for (std::uint64_t s = 0; s < support.size(); ++s) {
      slot_of[support[s]] = static_cast<std::uint32_t>(s);
    }
    const auto& adjacency = active.adjacency;
    for (std::uint64_t s = 0; s < support.size(); ++s) {
      const auto [u, v] = active.edges[support[s]];
      const auto from_u = adjacency[u];
      const auto from_v = adjacency[v];
      const auto edges_u = adjacency.edges_of(u);
      const auto edges_v = adjacency.edges_of(v);
      std::size_t a = 0;
      std::size_t b = 0;
      while (a < from_u.size() && b < from_v.size()) {
        if (from_u[a] != from_v[b]) {
          (from_u[a] < from_v[b] ? a : b) += 1;
          continue;
        }
        const std::uint64_t t = from_u[a];
        const std::uint32_t ut = slot_of[edges_u[a]];
        const std::uint32_t vt = slot_of[edges_v[b]];
        ++a;
        ++b;
        // Kept once: from its support edge of smallest index.
        if (ut < s || vt < s) {
          continue;
        }
        const auto uv = static_cast<std::uint32_t>(s);
        const auto apex = static_cast<std::uint32_t>(t);
        if (t < u) {
          entries_.push_back({{ut, uv, vt}, apex});
        } else if (t < v) {
          entries_.push_back({{ut, vt, uv}, apex});
        } else {
          entries_.push_back({{uv, vt, ut}, apex});
        }
      }
    }
  }

  // The first triangle (a, b, c) in vertex order where the function, given
  // by its values on the support, does not satisfy f(a, b) + f(b, c) =
  // f(a, c).
  std::optional<Triangle> first_open(std::span<const std::int64_t> values) const {
    auto at = [&](std::uint32_t slot) { return slot == none ? std::int64_t{0} : values[slot]; };
    std::optional<Triangle> first;
    for (const Entry& entry : entries_) {
      // Each value is at most 2^31 in magnitude: the sums cannot overflow.
      if (at(entry.slots[0]) + at(entry.slots[1]) != at(entry.slots[2])) {
        const Triangle triangle = vertices(entry);
        if (!first || triangle < *first) {
          first = triangle;
        }
      }
    }
    return first;
  }

  // Whether the function is closed on every triangle.
  bool closed(std::span<const std::int64_t> values) const {
    auto at = [&](std::uint32_t slot) { return slot == none ? std::int64_t{0} : values[slot]; };
    return std::ranges::all_of(entries_, [&](const Entry& entry) {
      return at(entry.slots[0]) + at(entry.slots[1]) == at(entry.slots[2]);
    });
  }

 private:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  // The edges ab, bc, ac by support index, and the vertex that is not on
  // the support edge the triangle was met from.
  struct Entry {
    std::array<std::uint32_t, 3> slots;
    std::uint32_t apex;
  };

  Triangle vertices(const Entry& entry) const {
    const std::uint32_t from = *std::ranges::min_element(entry.slots);
    const auto [u, v] = active_->edges[support_[from]];
    const std::uint64_t t = entry.apex;
    if (t < u) {
      return {t, u, v};
    }
    return t < v ? Triangle{u, t, v} : Triangle{u, v, t};
  }

  const ActiveGraph* active_;
  std::vector<std::uint64_t> support_;
  std::vector<Entry> entries_;
};

constexpr std::uint64_t largest_value = std::uint64_t{1} << 31;

// Steps that do not depend on closure: the lift is canonical and every term a
// nonzero, bounded value on an active edge. The edge positions of the terms.
Result<std::vector<std::uint64_t>> lift_positions(const ActiveGraph& active,
                                                  std::span<const IntegralCocycleTerm> lift) {
  if (lift.empty()) {
    return fail(Error::invalid_input("integral cocycle terms are empty or not canonical"));
  }
  for (std::size_t k = 1; k < lift.size(); ++k) {
    if (std::pair(lift[k - 1].u, lift[k - 1].v) >= std::pair(lift[k].u, lift[k].v)) {
      return fail(Error::invalid_input("integral cocycle terms are empty or not canonical"));
    }
  }
  std::vector<std::uint64_t> positions;
  positions.reserve(lift.size());
  for (const IntegralCocycleTerm& term : lift) {
    const std::uint64_t magnitude = term.value < 0
                                        ? std::uint64_t{0} - static_cast<std::uint64_t>(term.value)
                                        : static_cast<std::uint64_t>(term.value);
    const auto position = term.u < term.v && term.v < active.vertex_count
                              ? active.position(term.u, term.v)
                              : std::nullopt;
    if (term.value == 0 || magnitude > largest_value || !position) {
      return fail(Error::invalid_input("integral cocycle has an invalid active-edge term"));
    }
    positions.push_back(*position);
  }
  return positions;
}

Error open_triangle(const Triangle& triangle) {
  return Error::invalid_input("integral cocycle is not closed on triangle ({}, {}, {})",
                              triangle[0], triangle[1], triangle[2]);
}

std::int64_t centred(std::uint32_t multiplier, std::uint32_t coefficient, std::uint32_t p) {
  const std::uint64_t r = std::uint64_t{multiplier} * coefficient % p;
  return r <= p / 2 ? static_cast<std::int64_t>(r)
                    : static_cast<std::int64_t>(r) - static_cast<std::int64_t>(p);
}

std::uint64_t euclidean_remainder(std::int64_t value, std::uint32_t p) {
  const std::int64_t r = value % static_cast<std::int64_t>(p);
  return static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(p) : r);
}

Error no_closed_lift() {
  return Error::invalid_input(
      "no centered scalar integral lift is closed; supply a checked integral lift");
}

// The last step of the check: the lift reduces modulo p to multiplier times
// the cocycle on every active edge.
Result<void> check_reduction(const ActiveGraph& active, const Cocycle& cocycle,
                             std::uint32_t multiplier,
                             std::span<const IntegralCocycleTerm> lift) {
  const std::uint32_t p = cocycle.modulus;
  // Both sides vanish on an edge that neither the lift nor the cocycle
  // names, so only those edges are compared.
  std::map<Edge, std::uint32_t> field;
  for (const auto& term : cocycle.terms) {
    field.emplace(Edge{term.u, term.v}, term.coefficient);
  }
  auto reduces = [&](std::int64_t value, std::uint32_t coefficient) {
    return euclidean_remainder(value, p) == std::uint64_t{multiplier} * coefficient % p;
  };
  for (const IntegralCocycleTerm& term : lift) {
    const auto found = field.find(Edge{term.u, term.v});
    if (!reduces(term.value, found == field.end() ? 0 : found->second)) {
      return fail(
          Error::invalid_input("integral cocycle does not reduce to the multiplied field cocycle"));
    }
  }
  for (const auto& [edge, coefficient] : field) {
    const bool lifted = std::binary_search(
        lift.begin(), lift.end(), IntegralCocycleTerm{edge.first, edge.second, 0},
        [](const IntegralCocycleTerm& x, const IntegralCocycleTerm& y) {
          return std::pair(x.u, x.v) < std::pair(y.u, y.v);
        });
    const bool on_active_edge = edge.first < edge.second && edge.second < active.vertex_count &&
                                active.position(edge.first, edge.second);
    if (!lifted && on_active_edge && !reduces(0, coefficient)) {
      return fail(
          Error::invalid_input("integral cocycle does not reduce to the multiplied field cocycle"));
    }
  }
  return {};
}

}  // namespace

std::vector<Edge> active_edges(const SparseDistanceMatrix& graph, double scale) {
  return cohomology::graph::active_edges(graph, scale);
}

ActiveGraph::ActiveGraph(const SparseDistanceMatrix& graph, double scale)
    : vertex_count(graph.n),
      edges(active_edges(graph, scale)),
      adjacency(harmonic::active_adjacency(graph.n, edges)) {}

std::optional<std::uint64_t> ActiveGraph::position(std::uint64_t u, std::uint64_t v) const {
  const Edge edge{u, v};
  const auto found = std::lower_bound(edges.begin(), edges.end(), edge);
  if (found == edges.end() || *found != edge) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(found - edges.begin());
}

Result<void> check_integral_lift(const SparseDistanceMatrix& graph, const Cocycle& cocycle,
                                 std::uint32_t multiplier,
                                 std::span<const IntegralCocycleTerm> lift) {
  return check_integral_lift(ActiveGraph(graph, cocycle.scale), cocycle, multiplier, lift);
}

Result<void> check_integral_lift(const ActiveGraph& active, const Cocycle& cocycle,
                                 std::uint32_t multiplier,
                                 std::span<const IntegralCocycleTerm> lift) {
  const std::uint32_t p = cocycle.modulus;
  if (multiplier == 0 || multiplier >= p) {
    return fail(
        Error::invalid_input("circular field multiplier must be nonzero and below the modulus"));
  }
  auto positions = lift_positions(active, lift);
  if (!positions) {
    return fail(positions.error());
  }
  std::vector<std::int64_t> values;
  values.reserve(lift.size());
  for (const IntegralCocycleTerm& term : lift) {
    values.push_back(term.value);
  }
  if (auto open = SupportTriangles(active, *positions).first_open(values)) {
    return fail(open_triangle(*open));
  }
  return check_reduction(active, cocycle, multiplier, lift);
}

std::vector<IntegralCocycleTerm> centred_lift(const Cocycle& cocycle, std::uint32_t multiplier) {
  std::vector<IntegralCocycleTerm> lift;
  lift.reserve(cocycle.terms.size());
  for (const auto& term : cocycle.terms) {
    const std::int64_t value = centred(multiplier, term.coefficient, cocycle.modulus);
    if (value != 0) {
      lift.push_back({term.u, term.v, value});
    }
  }
  return lift;
}

Result<Lift> automatic_lift(const ActiveGraph& active, const Cocycle& cocycle) {
  const std::uint32_t p = cocycle.modulus;
  if (p == 2) {
    return fail(Error::invalid_input(
        "automatic circular lifting requires an odd prime; use modulus 47 or supply an integral "
        "lift"));
  }
  // Over a field the centred lifts of all multipliers have the same terms:
  // m times a nonzero coefficient is never 0. Whether a lift is canonical and
  // on active edges, and that it reduces to m times the cocycle, therefore
  // holds for every m or for none, and closure alone decides between them,
  // read on the triangles at the lift's terms enumerated once. A modulus
  // that is no field is refused outright: its lifts' terms would vary with m
  // and a search up to a 32-bit modulus would not end in reasonable time.
  if (!zp::is_supported_modulus(p) || cocycle.terms.empty()) {
    return fail(no_closed_lift());
  }
  std::vector<IntegralCocycleTerm> lift = centred_lift(cocycle, 1);
  auto positions = lift_positions(active, lift);
  if (!positions) {
    return fail(no_closed_lift());
  }
  std::vector<std::uint32_t> coefficients;
  for (const auto& term : cocycle.terms) {
    if (term.coefficient % p != 0) {
      coefficients.push_back(term.coefficient);
    }
  }
  const SupportTriangles triangles(active, *positions);
  std::vector<std::int64_t> values(lift.size());
  for (std::uint32_t m = 1; m < p; ++m) {
    if (auto stopped = core::cancel::check(); !stopped) {
      return fail(std::move(stopped.error()));
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      values[k] = centred(m, coefficients[k], p);
    }
    if (!triangles.closed(values)) {
      continue;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      lift[k].value = values[k];
    }
    // Canonical, on active edges and closed: what is left to check.
    if (check_reduction(active, cocycle, m, lift)) {
      return Lift{m, std::move(lift)};
    }
  }
  return fail(no_closed_lift());
}

}  // namespace kyven::circular::lift
