/*
 * Builds and composes column-stored maps and takes a rank by counting the vectors that rref
 * returns.
 */
#include "zp/linear_map.hpp"

#include <utility>

#include "zp/basis.hpp"

namespace kyven::zp {

LinearMap LinearMap::identity(std::uint64_t dimension) {
  LinearMap map;
  map.columns.resize(dimension);
  for (std::uint64_t j = 0; j < dimension; ++j) {
    map.columns[j].push_back(j, 1);
  }
  map.domain = dimension;
  map.codomain = dimension;
  return map;
}

std::optional<LinearMap> LinearMap::compose(const LinearMap& first, const LinearMap& second,
                                            std::uint64_t p) {
  if (second.codomain != first.domain || first.columns.size() != first.domain) {
    return std::nullopt;
  }
  LinearMap result;
  result.columns.resize(second.columns.size());
  result.domain = second.domain;
  result.codomain = first.codomain;
  std::vector<Term> scratch;
  for (std::size_t j = 0; j < second.columns.size(); ++j) {
    SparseVector& column = result.columns[j];
    for (const Term& entry : second.columns[j]) {
      // The check above makes first.columns exactly first.domain long, so this bound keeps the
      // lookup below in range; one index past it refuses the whole product.
      if (entry.index >= first.domain) {
        return std::nullopt;
      }
      // Column j of the product is the sum of first's columns weighted by second's entries:
      // entries (0, 2) and (3, 1) give 2·first[0] + first[3] mod p.
      column.add_scaled(first.columns[entry.index], entry.coefficient, p, scratch,
                        [](std::uint64_t) {});
    }
  }
  return result;
}

// Taken by value: a caller that still needs its vectors passes a copy, others can move them in.
std::uint64_t rank(std::vector<SparseVector> vectors, std::uint64_t p) {
  return rref(std::move(vectors), p).size();
}

}  // namespace kyven::zp
