#pragma once

#include <cstdint>

#include "bytes/contract.hpp"

namespace kyven::certificate {

// The size limits of every certificate build, check and decoder. Every caller
// passes standard_limits; only the command line replaces max_bytes by its
// byte-limit option.
struct CertificateLimits {
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_vertices = 1000000;
  std::uint64_t max_edges = 20000000;
  std::uint64_t max_triangles = 100000000;
  // Cells of each dimension from 3 up.
  std::uint64_t max_higher_cells = 100000000;
  std::uint64_t max_dimension = 8;
  // Change-of-basis terms.
  std::uint64_t max_terms = 200000000;
  std::uint64_t max_bars = 100000000;

  friend bool operator==(const CertificateLimits&, const CertificateLimits&) = default;
};

inline constexpr CertificateLimits standard_limits{};

}  // namespace kyven::certificate
