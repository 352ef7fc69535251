#include "classes/canonical.hpp"
#include "classes/validation.hpp"
#include "core/order.hpp"
#include "zp/basis.hpp"

namespace kyven::classes::canonical {

namespace {

// An active edge (u, v) as one index: vertices are 32-bit, so the index order
// is the canonical edge order.
std::uint64_t edge_index(std::uint64_t u, std::uint64_t v) { return u << 32 | v; }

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
    if (cocycle.modulus != modulus || !core::order::same_bits(cocycle.scale, scale)) {
      return fail(Error::invalid_input("class-space cocycles do not share a field and scale"));
    }
  }
  // Arithmetic mod p needs a field; a modulus of 0 would divide by zero.
  if (auto field = validation::check_modulus(modulus); !field) {
    return fail(std::move(field.error()));
  }
  if (!core::order::same_bits(active.scale(), scale)) {
    ActiveGraph own(active.graph(), scale);
    return canonical_space_basis(own, modulus, cocycles);
  }
  const std::uint64_t p = modulus;
  // Each cocycle's values off the forest, a vector over the active edges: the
  // vectors span the space modulo vertex coboundaries, so its reduced basis
  // depends on nothing else.
  std::vector<zp::SparseVector> rows;
  rows.reserve(cocycles.size());
  for (const Cocycle& cocycle : cocycles) {
    const validation::CoefficientMap map(cocycle.terms);
    zp::SparseVector& row = rows.emplace_back();
    active.for_each_reduced(map, p, [&](std::uint64_t u, std::uint64_t v, std::uint64_t value) {
      row.push_back(edge_index(u, v), static_cast<std::uint32_t>(value));
      return true;
    });
  }
  std::vector<zp::SparseVector> reduced = zp::rref(std::move(rows), p);
  if (reduced.size() < cocycles.size()) {
    return fail(Error::invalid_input("class-space basis contains a coboundary"));
  }
  std::vector<Cocycle> basis;
  basis.reserve(reduced.size());
  for (const zp::SparseVector& vector : reduced) {
    std::vector<CocycleTerm> terms;
    terms.reserve(vector.size());
    for (const zp::Term& term : vector) {
      terms.push_back({term.index >> 32, term.index & 0xffffffff, term.coefficient});
    }
    basis.push_back(Cocycle{std::move(terms), scale, modulus});
  }
  return basis;
}

}  // namespace kyven::classes::canonical
