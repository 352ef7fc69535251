#include <algorithm>
#include <bit>

#include "classes/canonical.hpp"
#include "classes/validation.hpp"
#include "zp/field.hpp"

namespace kyven::classes::canonical {

namespace {

// A reduced vector: nonzero values on active edges, increasing by edge (the
// edge order is the canonical index order).
using Row = std::vector<CocycleTerm>;

std::uint64_t value_at(const Row& row, const CocycleTerm& edge) {
  auto found = std::lower_bound(row.begin(), row.end(), edge, validation::CoefficientMap::edge_less);
  if (found == row.end() || found->u != edge.u || found->v != edge.v) {
    return 0;
  }
  return found->coefficient;
}

// target += factor * source, entry by entry mod p, zeros removed.
void add_multiple(Row& target, std::uint64_t factor, const Row& source, std::uint64_t p, Row& out) {
  out.clear();
  out.reserve(target.size() + source.size());
  auto a = target.begin();
  auto b = source.begin();
  while (a != target.end() || b != source.end()) {
    if (b == source.end() || (a != target.end() && validation::CoefficientMap::edge_less(*a, *b))) {
      out.push_back(*a++);
      continue;
    }
    const std::uint64_t added = factor * b->coefficient % p;
    if (a == target.end() || validation::CoefficientMap::edge_less(*b, *a)) {
      out.push_back({b->u, b->v, static_cast<std::uint32_t>(added)});
      ++b;
      continue;
    }
    const std::uint64_t sum = (a->coefficient + added) % p;
    if (sum != 0) {
      out.push_back({a->u, a->v, static_cast<std::uint32_t>(sum)});
    }
    ++a;
    ++b;
  }
  target.swap(out);
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

Result<std::vector<Cocycle>> canonical_space_basis(const distances::SparseDistanceMatrix& graph,
                                                   std::uint32_t modulus,
                                                   std::span<const Cocycle> cocycles) {
  if (cocycles.empty()) {
    return std::vector<Cocycle>{};
  }
  ActiveGraph active(graph, cocycles.front().scale);
  return canonical_space_basis(active, modulus, cocycles);
}

Result<std::vector<Cocycle>> canonical_space_basis(ActiveGraph& active, std::uint32_t modulus,
                                                   std::span<const Cocycle> cocycles) {
  if (cocycles.empty()) {
    return std::vector<Cocycle>{};
  }
  const double scale = cocycles.front().scale;
  for (const Cocycle& cocycle : cocycles) {
    if (cocycle.modulus != modulus || !same_bits(cocycle.scale, scale)) {
      return fail(Error::invalid_input("class-space cocycles do not share a field and scale"));
    }
  }
  // Arithmetic mod p needs a field; a modulus of 0 would divide by zero.
  if (auto field = validation::check_modulus(modulus); !field) {
    return fail(std::move(field.error()));
  }
  if (!same_bits(active.scale(), scale)) {
    ActiveGraph own(active.graph(), scale);
    return canonical_space_basis(own, modulus, cocycles);
  }
  const std::uint64_t p = modulus;
  // Rows in increasing pivot order; each row is 1 at its pivot (its first
  // entry) and 0 at every other row's pivot.
  std::vector<Row> rows;
  Row r;
  Row scratch;
  for (const Cocycle& cocycle : cocycles) {
    const validation::CoefficientMap map(cocycle.terms);
    r.clear();
    active.for_each_reduced(map, p, [&](std::uint64_t u, std::uint64_t v, std::uint64_t value) {
      r.push_back({u, v, static_cast<std::uint32_t>(value)});
      return true;
    });
    for (const Row& row : rows) {
      if (const std::uint64_t v = value_at(r, row.front()); v != 0) {
        add_multiple(r, p - v, row, p, scratch);
      }
    }
    if (r.empty()) {
      return fail(Error::invalid_input("class-space basis contains a coboundary"));
    }
    const std::uint64_t scale_by = zp::inverse(r.front().coefficient, p);
    for (CocycleTerm& term : r) {
      term.coefficient = static_cast<std::uint32_t>(term.coefficient * scale_by % p);
    }
    for (Row& row : rows) {
      if (const std::uint64_t w = value_at(row, r.front()); w != 0) {
        add_multiple(row, p - w, r, p, scratch);
      }
    }
    auto at = std::lower_bound(rows.begin(), rows.end(), r.front(),
                               [](const Row& row, const CocycleTerm& pivot) {
                                 return validation::CoefficientMap::edge_less(row.front(), pivot);
                               });
    rows.insert(at, r);
  }
  std::vector<Cocycle> basis;
  basis.reserve(rows.size());
  for (Row& row : rows) {
    basis.push_back(Cocycle{std::move(row), scale, modulus});
  }
  return basis;
}

}  // namespace kyven::classes::canonical
