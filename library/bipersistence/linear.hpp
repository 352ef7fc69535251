#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "zp/linear_map.hpp"
#include "zp/vector.hpp"

// The Z/p algebra of bipersistence in its own terms: the elimination, rank
// and maps are the library's (zp); here are only the public term lists and
// the messages of bipersistence.
namespace kyven::bipersistence {

using zp::LinearMap;
using zp::SparseVector;
// One public vector entry: an index and a coefficient in 1..p-1.
using BipersistenceTerm = zp::Term;

// first after second; refused when second's codomain is not first's domain.
Result<LinearMap> compose(const LinearMap& first, const LinearMap& second, std::uint64_t p);

// The entries in increasing index order.
std::vector<BipersistenceTerm> public_terms(const SparseVector& vector);

// The vector of a canonical term list (indices strictly increasing and below
// dimension, coefficients in 1..p-1); the caller's message otherwise.
Result<SparseVector> coordinate_vector(std::span<const BipersistenceTerm> terms,
                                       std::uint64_t dimension, std::uint64_t p,
                                       std::string_view message);

}  // namespace kyven::bipersistence
