#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/model.hpp"

// Simplices named by their index in the combinatorial number system: the
// vertices w0 < ... < wd have index C(w0, 1) + C(w1, 2) + ... + C(wd, d + 1).
namespace kyven::engine::combinadic {

// C(i, j) for i <= n and j <= k, stored with stride n + 1 so that the
// coefficients of one j are contiguous.
class BinomialTable {
 public:
  // IndexOverflow {n, k - 2 (0 when k < 2)} when any C(i, j) would exceed 64
  // bits; the test runs before the table is allocated.
  static Result<BinomialTable> create(std::uint64_t n, std::uint64_t k);

  std::uint64_t operator()(std::uint64_t i, std::uint64_t j) const {
    return values_[i + stride_ * j];
  }
  std::uint64_t n() const { return n_; }
  std::uint64_t k() const { return k_; }

  // The dim + 1 vertices of the simplex with this index, ascending, into out.
  void unrank(std::uint64_t index, std::uint64_t dim, std::uint64_t n,
              std::vector<std::uint64_t>& out) const;

 private:
  std::vector<std::uint64_t> values_;
  std::uint64_t n_ = 0;
  std::uint64_t k_ = 0;
  std::uint64_t stride_ = 1;
};

// C(n, min(k, n / 2)): the largest C(i, j) with i <= n and j <= k, computed
// without a table; none when it exceeds 64 bits.
std::optional<std::uint64_t> largest_binomial(std::uint64_t n, std::uint64_t k);

// The cofacets of a simplex in the complete complex on n vertices, in
// descending order of the added vertex, found on indices alone.
class CofacetIter {
 public:
  struct Cofacet {
    std::uint64_t index;
    std::uint64_t vertex;
    std::uint64_t position;  // vertices of the simplex below the added one
  };

  CofacetIter(const BinomialTable& table, std::uint64_t index, std::uint64_t dim, std::uint64_t n)
      : table_(&table),
        below_(index),
        above_(0),
        candidate_(n == 0 ? 0 : n - 1),
        position_(dim + 1),
        exhausted_(n == 0) {}

  // Forced inline: the dense enumeration's inner loop is this call, and
  // whether the compiler inlines it on its own varies from instance to
  // instance.
  [[gnu::always_inline]] std::optional<Cofacet> next_all() {
    if (exhausted_ || candidate_ < position_) {
      return std::nullopt;
    }
    const BinomialTable& c = *table_;
    while (c(candidate_, position_) <= below_) {
      below_ -= c(candidate_, position_);
      above_ += candidate_ < position_ + 1 ? 0 : c(candidate_, position_ + 1);
      if (candidate_ == 0 || position_ == 0) {
        exhausted_ = true;
        return std::nullopt;
      }
      --candidate_;
      --position_;
      if (candidate_ < position_) {
        exhausted_ = true;
        return std::nullopt;
      }
    }
    Cofacet cofacet{
        above_ + below_ + (candidate_ < position_ + 1 ? 0 : c(candidate_, position_ + 1)),
        candidate_, position_};
    if (candidate_ == 0) {
      exhausted_ = true;
    } else {
      --candidate_;
    }
    return cofacet;
  }

 private:
  const BinomialTable* table_;
  std::uint64_t below_;
  std::uint64_t above_;
  std::uint64_t candidate_;
  std::uint64_t position_;
  bool exhausted_;
};

}  // namespace kyven::engine::combinadic

namespace kyven::engine::pairing {

// out = vertices[0 .. position], vertex, vertices[position ..].
inline void insert_vertex(std::vector<std::uint64_t>& out, const std::vector<std::uint64_t>& vertices,
                          std::uint64_t vertex, std::uint64_t position) {
  // Written in place: the list keeps its size from call to call, and a
  // call per cofacet tested must not cost a growth check per vertex.
  out.resize(vertices.size() + 1);
  const auto split = vertices.begin() + static_cast<std::ptrdiff_t>(position);
  auto next = std::copy(vertices.begin(), split, out.begin());
  *next = vertex;
  std::copy(split, vertices.end(), next + 1);
}

}  // namespace kyven::engine::pairing
