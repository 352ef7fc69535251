#pragma once

#include <cstdint>
#include <vector>

#include "zp/basis.hpp"
#include "zp/vector.hpp"

// The zigzag module's linear algebra is the shared Z/p module's: sparse
// vectors by increasing index and the unique reduced row echelon basis of a
// span.
namespace kyven::zigzag::algebra {

using Vector = zp::SparseVector;

// The reduced row echelon basis of the span of the vectors, rows ascending
// by leading index; its length is their rank. Polls the call's cancellation.
inline std::vector<Vector> rref(std::vector<Vector> vectors, std::uint64_t modulus) {
  return zp::rref(std::move(vectors), modulus);
}

}  // namespace kyven::zigzag::algebra
