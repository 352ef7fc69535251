/*
 * Wraps the zp operations so that their failures become InvalidInput results with messages fit for
 * the caller, and converts between sparse vectors and public term lists.
 */
#include "bipersistence/linear.hpp"

#include <string>

#include "zp/basis.hpp"

namespace kyven::bipersistence {

Result<LinearMap> compose(const LinearMap& first, const LinearMap& second, std::uint64_t p) {
  auto composed = LinearMap::compose(first, second, p);
  if (!composed) {
    return fail(Error::invalid_input("bipersistence map composition has incompatible ranks"));
  }
  return std::move(*composed);
}

std::vector<BipersistenceTerm> public_terms(const SparseVector& vector) {
  return {vector.begin(), vector.end()};
}

Result<SparseVector> coordinate_vector(std::span<const BipersistenceTerm> terms,
                                       std::uint64_t dimension, std::uint64_t p,
                                       std::string_view message) {
  auto vector = zp::canonical_vector(terms, dimension, p);
  // With p = 5 and dimension 3, a term of index 3 or of coefficient 5 is refused, and no partial
  // vector is returned.
  if (!vector) {
    return fail(Error::invalid_input(std::string(message)));
  }
  return std::move(*vector);
}

}  // namespace kyven::bipersistence
