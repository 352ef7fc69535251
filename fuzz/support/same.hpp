#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>

#include "core/model.hpp"

// Equal bit for bit, so that NaN entries compare too.
inline bool same_bits(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) {
      return false;
    }
  }
  return true;
}

// Two runs that must agree: both failed with the same text, or both gave
// results that `equal` accepts.
template <class T, class Equal>
bool same_outcome(const kyven::Result<T>& a, const kyven::Result<T>& b, Equal&& equal) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  if (!a) {
    return a.error().display() == b.error().display();
  }
  return equal(*a, *b);
}
