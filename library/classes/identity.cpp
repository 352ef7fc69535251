/*
 * Names class spaces and basis classes by digest, and orders critical pairs and spaces. A space id
 * hashes the bar, the field and the basis cocycles in basis order. A class id hashes that space id
 * with the class's position, scale and terms, so the space id has to be final before class ids are
 * taken from it. The space order in turn falls back on the id when bars tie.
 */
#include <algorithm>

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"
#include "classes/canonical.hpp"
#include "core/order.hpp"

namespace kyven::classes::canonical {

namespace {

void feed_terms(bytes::DigestBuilder& builder, const std::vector<CocycleTerm>& terms) {
  bytes::StagedDigest staged(builder);
  for (const CocycleTerm& term : terms) {
    staged.u64(term.u).u64(term.v).u32(term.coefficient);
  }
}

// The space identity of the basis's cocycles (cocycle_of reads one), each
// at the scale scale_of gives it.
template <class Basis>
IntervalGroupId space_digest(const Bar& bar, std::uint32_t modulus, std::span<const Basis> basis,
                             auto cocycle_of, auto scale_of) {
  // The basis size and each cocycle's term count go in ahead of the terms. Two cocycles of 1 and 2
  // terms therefore feed different bytes from the same three terms split 2 and 1.
  bytes::DigestBuilder builder("kyven-h1-class-space-v1");
  builder.u64(bar.dim).f64(bar.birth).f64(bar.death).u32(modulus).u64(basis.size());
  for (const Basis& entry : basis) {
    const Cocycle& cocycle = cocycle_of(entry);
    builder.f64(scale_of(cocycle)).u64(cocycle.terms.size());
    feed_terms(builder, cocycle.terms);
  }
  return std::move(builder).finish();
}

}  // namespace

IntervalGroupId group_id(const Bar& bar, std::uint32_t modulus, std::span<const Cocycle> basis) {
  return space_digest(
      bar, modulus, basis, [](const Cocycle& cocycle) -> const Cocycle& { return cocycle; },
      [](const Cocycle& cocycle) { return cocycle.scale; });
}

IntervalGroupId group_id(const Bar& bar, std::uint32_t modulus,
                         std::span<const PersistentClass> basis, double scale) {
  // The given scale replaces the cocycles' own, which are not read here. The id matches the other
  // overload's when the cocycles already hold this scale.
  return space_digest(
      bar, modulus, basis,
      [](const PersistentClass& basis_class) -> const Cocycle& { return basis_class.cocycle; },
      [scale](const Cocycle&) { return scale; });
}

BasisClassId basis_class_id(const IntervalGroupId& group, std::uint64_t index,
                            const Cocycle& cocycle) {
  return basis_class_id(group, index, cocycle, cocycle.scale);
}

BasisClassId basis_class_id(const IntervalGroupId& group, std::uint64_t index,
                            const Cocycle& cocycle, double scale) {
  bytes::DigestBuilder builder("kyven-h1-basis-class-v1");
  builder.digest(group).u64(index).f64(scale);
  // The terms come last, so no count is needed to mark where they end. The bar and the field enter
  // through the group id.
  feed_terms(builder, cocycle.terms);
  return std::move(builder).finish();
}

std::strong_ordering critical_pair_order(const CriticalPair& a, const CriticalPair& b) {
  const auto birth = std::lexicographical_compare_three_way(
      a.birth_vertices.begin(), a.birth_vertices.end(), b.birth_vertices.begin(),
      b.birth_vertices.end());
  if (birth != 0) {
    return birth;
  }
  // With both absent this compares false with false, which is equal.
  if (!a.death_vertices || !b.death_vertices) {
    // A pair without death vertices comes after every pair with them.
    return static_cast<bool>(b.death_vertices) <=> static_cast<bool>(a.death_vertices);
  }
  return std::lexicographical_compare_three_way(a.death_vertices->begin(),
                                                a.death_vertices->end(),
                                                b.death_vertices->begin(),
                                                b.death_vertices->end());
}

std::strong_ordering space_order(const PersistentClassSpace& a, const PersistentClassSpace& b) {
  if (const int birth = core::order::total_compare(a.bar.birth, b.bar.birth); birth != 0) {
    return birth <=> 0;
  }
  if (const int death = core::order::total_compare(a.bar.death, b.bar.death); death != 0) {
    return death <=> 0;
  }
  // Bars equal in birth and death are told apart by id, so their order does not depend on how they
  // arrived.
  return a.id <=> b.id;
}

}  // namespace kyven::classes::canonical
