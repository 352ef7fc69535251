#include "classes/validation.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <span>
#include <vector>
#include <algorithm>

#include "core/float_text.hpp"
#include "zp/field.hpp"

namespace kyven::classes::validation {

using core::float_text::Shown;

namespace {

using Triangle = std::array<std::uint64_t, 3>;

// One end of a term's edge: the vertex, the other end and the value on the
// edge oriented away from the vertex.
struct Incidence {
  std::uint64_t vertex;
  std::uint64_t other;
  std::uint64_t value;

  friend auto operator<=>(const Incidence&, const Incidence&) = default;
};

// Only a triangle with a term on one of its edges can fail to be closed, so
// the triangles on the terms' edges are the ones visited; of those that fail,
// the first in increasing vertex order is reported, the one a walk over all
// active triangles in that order would meet first. A triangle is closed when
// the values around it, oriented cyclically, sum to 0.
std::optional<Triangle> first_open_triangle(const ActiveGraph& active, const CoefficientMap& map,
                                            std::uint64_t p) {
  // Every term's two ends, sorted by vertex and then by the other end, so
  // that the terms at a vertex are read in step with its neighbours.
  std::vector<Incidence> ends;
  ends.reserve(2 * map.terms().size());
  for (const CocycleTerm& term : map.terms()) {
    ends.push_back({term.u, term.v, term.coefficient % p});
    ends.push_back({term.v, term.u, (p - term.coefficient % p) % p});
  }
  std::sort(ends.begin(), ends.end());
  auto at_vertex = [&](std::uint64_t vertex) {
    auto first = std::lower_bound(ends.begin(), ends.end(), Incidence{vertex, 0, 0});
    auto last = std::lower_bound(first, ends.end(), Incidence{vertex + 1, 0, 0});
    return std::span<const Incidence>(first, last);
  };

  std::optional<Triangle> first;
  for (const CocycleTerm& term : map.terms()) {
    const std::uint64_t u = term.u;
    const std::uint64_t v = term.v;
    const std::uint64_t uv = term.coefficient % p;
    const auto from_u = at_vertex(u);
    const auto from_v = at_vertex(v);
    std::size_t a = 0;
    std::size_t b = 0;
    active.for_each_common_neighbor(u, v, [&](std::uint64_t t) {
      while (a < from_u.size() && from_u[a].other < t) ++a;
      while (b < from_v.size() && from_v[b].other < t) ++b;
      const std::uint64_t ut = a < from_u.size() && from_u[a].other == t ? from_u[a].value : 0;
      const std::uint64_t vt = b < from_v.size() && from_v[b].other == t ? from_v[b].value : 0;
      // u -> v -> t -> u: the sum lies in [0, 3p), so a multiple of p is
      // one of three values (no division on this path).
      const std::uint64_t around = uv + vt + p - ut;
      if (around == 0 || around == p || around == 2 * p) {
        return;
      }
      Triangle triangle{u, v, t};
      if (t < u) {
        triangle = {t, u, v};
      } else if (t < v) {
        triangle = {u, t, v};
      }
      if (!first || triangle < *first) {
        first = triangle;
      }
    });
  }
  return first;
}

}  // namespace

Result<void> check_modulus(std::uint64_t p) {
  if (!zp::is_supported_modulus(p)) {
    return fail(Error::invalid_input("modulus must be a prime below {}, got {}",
                                     zp::modulus_bound, p));
  }
  return {};
}

Result<void> validate_h1_cocycle(const distances::SparseDistanceMatrix& graph,
                                 const Cocycle& cocycle) {
  ActiveGraph active(graph, cocycle.scale);
  return validate_h1_cocycle(active, cocycle);
}

Result<void> validate_h1_cocycle(ActiveGraph& active, const Cocycle& cocycle) {
  if (std::bit_cast<std::uint64_t>(active.scale()) != std::bit_cast<std::uint64_t>(cocycle.scale)) {
    ActiveGraph own(active.graph(), cocycle.scale);
    return validate_h1_cocycle(own, cocycle);
  }
  const std::uint64_t p = cocycle.modulus;
  if (auto field = check_modulus(p); !field) {
    return field;
  }
  const double scale = cocycle.scale;
  if (!(std::isfinite(scale) && scale >= 0.0)) {
    return fail(Error::invalid_input("cocycle scale must be finite and non-negative, got {}",
                                     Shown{scale}));
  }
  const auto& terms = cocycle.terms;
  if (terms.empty()) {
    return fail(Error::invalid_input("cocycle has no terms"));
  }
  if (terms.front().coefficient != 1) {
    return fail(Error::invalid_input("cocycle first coefficient must be one"));
  }
  const distances::SparseDistanceMatrix& graph = active.graph();
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const CocycleTerm& term = terms[k];
    if (term.u >= term.v || term.v >= graph.n) {
      return fail(Error::invalid_input("cocycle term {} has invalid edge ({}, {})", k, term.u,
                                       term.v));
    }
    if (k >= 1) {
      if (term.coefficient == 0 || term.coefficient >= p) {
        return fail(Error::invalid_input("cocycle term {} has coefficient {} outside 1..{}", k,
                                         term.coefficient, p));
      }
      if (!CoefficientMap::edge_less(terms[k - 1], term)) {
        return fail(Error::invalid_input("cocycle terms are not in strict endpoint order"));
      }
    }
    const double d = graph.get(term.u, term.v);
    if (!(d <= scale)) {
      return fail(Error::invalid_input("cocycle term ({}, {}) is absent at scale {}", term.u,
                                       term.v, Shown{scale}));
    }
  }
  const CoefficientMap map(terms);
  if (auto open = first_open_triangle(active, map, p)) {
    return fail(Error::invalid_input("cocycle is not closed on triangle ({}, {}, {})", (*open)[0],
                                     (*open)[1], (*open)[2]));
  }
  // Any active edge where the cocycle differs from the coboundary of its
  // potentials proves the class nonzero.
  const bool nonzero =
      active.for_each_reduced(map, p, [](std::uint64_t, std::uint64_t, std::uint64_t) {
        return false;
      });
  if (!nonzero) {
    return fail(Error::invalid_input("cocycle is a vertex coboundary at its scale"));
  }
  return {};
}

}  // namespace kyven::classes::validation
