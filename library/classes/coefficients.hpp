#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "classes/model.hpp"

namespace kyven::classes::validation {

// A cocycle's terms as a map from the edge (u, v), u < v, to its coefficient;
// an edge without a term has coefficient 0. Terms that are already strictly
// increasing by (u, v), as in every canonical cocycle, are read in place;
// others are sorted, and of two terms on one edge the later one counts.
class CoefficientMap {
 public:
  explicit CoefficientMap(std::span<const CocycleTerm> terms) : terms_(terms) {
    if (strictly_increasing(terms)) {
      return;
    }
    owned_.assign(terms.begin(), terms.end());
    std::stable_sort(owned_.begin(), owned_.end(), edge_less);
    // Keep the last term of every run of equal edges.
    std::vector<CocycleTerm> kept;
    kept.reserve(owned_.size());
    for (std::size_t k = 0; k < owned_.size(); ++k) {
      if (k + 1 < owned_.size() && !edge_less(owned_[k], owned_[k + 1])) {
        continue;
      }
      kept.push_back(owned_[k]);
    }
    owned_ = std::move(kept);
    terms_ = owned_;
  }

  CoefficientMap(const CoefficientMap&) = delete;
  CoefficientMap& operator=(const CoefficientMap&) = delete;

  // The terms, strictly increasing by (u, v).
  std::span<const CocycleTerm> terms() const { return terms_; }

  // The coefficient of (u, v), u < v; 0 without a term.
  std::uint64_t at(std::uint64_t u, std::uint64_t v) const {
    const CocycleTerm key{u, v, 0};
    auto found = std::lower_bound(terms_.begin(), terms_.end(), key, edge_less);
    if (found == terms_.end() || found->u != u || found->v != v) {
      return 0;
    }
    return found->coefficient;
  }

  static bool edge_less(const CocycleTerm& a, const CocycleTerm& b) {
    return a.u != b.u ? a.u < b.u : a.v < b.v;
  }

 private:
  static bool strictly_increasing(std::span<const CocycleTerm> terms) {
    for (std::size_t k = 1; k < terms.size(); ++k) {
      if (!edge_less(terms[k - 1], terms[k])) {
        return false;
      }
    }
    return true;
  }

  std::span<const CocycleTerm> terms_;
  std::vector<CocycleTerm> owned_;
};

// The value of the cocycle on the oriented edge (a, b) over Z/p, p >= 2, in
// 0..p - 1: its coefficient on (a, b) when a < b, the negative of its
// coefficient on (b, a) when a > b, 0 when a = b or the edge has no term.
inline std::uint64_t oriented_coefficient(const CoefficientMap& map, std::uint64_t a,
                                          std::uint64_t b, std::uint64_t p) {
  if (a < b) {
    return map.at(a, b) % p;
  }
  if (a > b) {
    const std::uint64_t c = map.at(b, a) % p;
    return c == 0 ? 0 : p - c;
  }
  return 0;
}

}  // namespace kyven::classes::validation
