#include "engine/combinadic.hpp"

#include <algorithm>
#include <cmath>

#include "core/memory.hpp"

namespace kyven::engine::combinadic {

using u128 = unsigned __int128;

std::optional<std::uint64_t> largest_binomial(std::uint64_t n, std::uint64_t k) {
  const std::uint64_t m = std::min(k, n / 2);
  u128 value = 1;
  for (std::uint64_t j = 1; j <= m; ++j) {
    // C(n, j) = C(n, j - 1) * (n - j + 1) / j, exact in 128 bits because the
    // previous value fits 64 bits.
    value = value * (n - j + 1) / j;
    if (value > UINT64_MAX) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint64_t>(value);
}

Result<BinomialTable> BinomialTable::create(std::uint64_t n, std::uint64_t k) {
  const std::uint64_t reported = k < 2 ? 0 : k - 2;
  if (!largest_binomial(n, k)) {
    return fail(Error::index_overflow(n, reported));
  }
  if (n == UINT64_MAX) {
    return fail(Error::index_overflow(n, reported));
  }
  if (auto checked = core::memory::check_allocation(n + 1, (k + 1) * sizeof(std::uint64_t),
                                                      "binomial table");
      !checked) {
    return fail(checked.error());
  }
  BinomialTable table;
  table.n_ = n;
  table.k_ = k;
  table.stride_ = n + 1;
  table.values_.assign((n + 1) * (k + 1), 0);
  for (std::uint64_t i = 0; i <= n; ++i) {
    table.values_[i] = 1;
    const std::uint64_t top = std::min(i, k);
    for (std::uint64_t j = 1; j <= top; ++j) {
      table.values_[i + table.stride_ * j] =
          table.values_[(i - 1) + table.stride_ * (j - 1)] + table.values_[(i - 1) + table.stride_ * j];
    }
  }
  return table;
}

namespace {

std::uint64_t isqrt128(u128 value) {
  // A floating-point estimate, corrected to the exact floor. Below 2^64 a
  // double's square root is within one of it and costs a single
  // instruction; long double conversions of 128-bit integers are library
  // calls.
  auto estimate =
      value <= UINT64_MAX
          ? static_cast<u128>(std::sqrt(static_cast<double>(static_cast<std::uint64_t>(value))))
          : static_cast<u128>(__builtin_sqrtl(static_cast<long double>(value)));
  while (estimate * estimate > value) {
    --estimate;
  }
  while ((estimate + 1) * (estimate + 1) <= value) {
    ++estimate;
  }
  return static_cast<std::uint64_t>(estimate);
}

}  // namespace

void BinomialTable::unrank(std::uint64_t index, std::uint64_t dim, std::uint64_t n,
                           std::vector<std::uint64_t>& out) const {
  out.clear();
  if (dim == 1) {
    const std::uint64_t s = isqrt128(static_cast<u128>(index) * 8 + 1);
    const std::uint64_t i = s / 2 + (s & 1);
    // C(i, 2) in closed form: an edge's vertices may lie beyond the table.
    const std::uint64_t pairs_below =
        static_cast<std::uint64_t>(static_cast<u128>(i) * (i - 1) / 2);
    const std::uint64_t j = i >= 2 ? index - pairs_below : index;
    out.push_back(j);
    out.push_back(i);
    return;
  }
  if (dim == 0) {
    out.push_back(n == 0 ? 0 : std::min(index, n - 1));
    return;
  }
  // Each vertex from the top down: the largest v <= upper with C(v, m) <=
  // rest. A root of m! rest estimates it within a step or two (C(v, m) is
  // about (v - (m - 1) / 2)^m / m!), and the table settles it exactly, where
  // a search over all of [m - 1, upper] would read it a dozen times.
  out.resize(dim + 1);
  std::uint64_t rest = index;
  std::uint64_t upper = n == 0 ? 0 : n - 1;
  double factorial = 1.0;
  for (std::uint64_t m = 2; m <= dim + 1; ++m) {
    factorial *= static_cast<double>(m);
  }
  for (std::uint64_t m = dim + 1; m >= 1; --m) {
    const std::uint64_t lowest = m - 1;
    std::uint64_t v = lowest;
    if (upper > lowest) {
      const double scaled = factorial * static_cast<double>(rest);
      const double root = m == 1   ? scaled
                          : m == 2 ? std::sqrt(scaled)
                          : m == 3 ? std::cbrt(scaled)
                                   : std::pow(scaled, 1.0 / static_cast<double>(m));
      const double estimate = root + static_cast<double>(m - 1) / 2.0;
      v = estimate <= static_cast<double>(lowest) ? lowest
          : estimate >= static_cast<double>(upper)
              ? upper
              : std::max(lowest, static_cast<std::uint64_t>(estimate));
      // C(v, m) rises with v (it is 0 below m): step to the last v within rest.
      while (v > lowest && (*this)(v, m) > rest) {
        --v;
      }
      while (v < upper && (*this)(v + 1, m) <= rest) {
        ++v;
      }
    }
    out[m - 1] = v;
    if (v >= m) {
      rest -= (*this)(v, m);
    }
    upper = v == 0 ? 0 : v - 1;
    factorial /= static_cast<double>(m);
  }
}

}  // namespace kyven::engine::combinadic
