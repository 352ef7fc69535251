#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zp/vector.hpp"

// Linear maps between coordinate spaces over Z/p, stored by columns, and the
// rank of a list of vectors.
namespace kyven::zp {

// A matrix over Z/p by columns: column j is the image of domain basis vector
// j, its indices rows below the codomain dimension.
struct LinearMap {
  std::vector<SparseVector> columns;
  std::uint64_t domain = 0;
  std::uint64_t codomain = 0;

  // The identity of a space of the dimension: column j is (j, 1).
  static LinearMap identity(std::uint64_t dimension);
  // first after second (apply second, then first); nothing when second's
  // codomain is not first's domain.
  static std::optional<LinearMap> compose(const LinearMap& first, const LinearMap& second,
                                          std::uint64_t p);

  friend bool operator==(const LinearMap&, const LinearMap&) = default;
};

// The dimension of the span of the vectors, which it consumes (through rref,
// so polling the call's cancellation row by row).
std::uint64_t rank(std::vector<SparseVector> vectors, std::uint64_t p);

}  // namespace kyven::zp
