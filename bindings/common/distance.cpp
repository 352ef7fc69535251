#include "common/distance.hpp"

#include <cmath>
#include <cstdint>

namespace kyven::bindings::common::distance {

namespace {

std::uint64_t saturating_floor(double value) {
  if (!(value >= 0.0)) {
    return 0;
  }
  if (value >= 18446744073709551616.0) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

Result<std::vector<double>> pdist_to_lower(std::vector<double> data) {
  const std::uint64_t m = data.size();
  const std::uint64_t a = saturating_floor(std::sqrt(8.0 * static_cast<double>(m) + 1.0));
  const std::uint64_t n = a - a / 2;
  if (static_cast<unsigned __int128>(n) * (n - 1) / 2 != m) {
    return fail(Error::invalid_input("condensed length {} is not n(n-1)/2 for any n", m));
  }
  std::vector<double> lower(m, 0.0);
  std::uint64_t read = 0;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t e = j + 1; e < n; ++e) {
      lower[e * (e - 1) / 2 + j] = data[read++];
    }
  }
  return lower;
}

}  // namespace kyven::bindings::common::distance
