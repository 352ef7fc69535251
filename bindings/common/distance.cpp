/*
 * Reads a condensed distance vector in SciPy's order and makes a distance matrix of it, permuting
 * the entries first and leaving the judgement of their values to the matrix constructor.
 */
#include "common/distance.hpp"

#include <cstdint>
#include <utility>

namespace kyven::bindings::common::distance {

Result<std::vector<double>> pdist_to_lower(std::vector<double> data) {
  const std::uint64_t m = data.size();
  auto count = distances::construction::condensed_vertex_count(m);
  if (!count) {
    return fail(count.error());
  }
  const std::uint64_t n = *count;
  std::vector<double> lower(m, 0.0);
  std::uint64_t read = 0;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t e = j + 1; e < n; ++e) {
      // With n = 4 the six entries read in turn land in slots 0, 1, 3, 2, 4, 5.
      lower[e * (e - 1) / 2 + j] = data[read++];
    }
  }
  return lower;
}

Result<distances::DistanceMatrix> condensed_matrix(std::vector<double> data) {
  auto lower = pdist_to_lower(std::move(data));
  if (!lower) {
    return fail(std::move(lower.error()));
  }
  return distances::DistanceMatrix::from_condensed(std::move(*lower));
}

}  // namespace kyven::bindings::common::distance
