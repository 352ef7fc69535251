/*
 * Holds the ordering and size rules for cell lists and the test that a core has kept its protected
 * cells. Nothing here keeps state between calls. The limit check on cell lists takes their sizes
 * and passes them to the one on counts, and the protected check looks input cells up in an index
 * of the core built per dimension.
 */
#include "relative_interface/validation.hpp"

#include <algorithm>
#include <limits>

#include <fmt/ranges.h>

#include "core/order.hpp"
#include "relative_interface/chain.hpp"

namespace kyven::relative_interface::validation {

// A strict order, false both ways for equal cells, so it can serve as a sort predicate. At one
// grade [0, 3] precedes [1, 2] because 3 > 2, and [1, 2] precedes [0, 2] because the last vertices
// tie and 1 > 0.
bool cell_order(double grade_a, std::span<const std::uint64_t> key_a, double grade_b,
                std::span<const std::uint64_t> key_b) {
  const int grades = core::order::total_compare(grade_a, grade_b);
  if (grades != 0) {
    return grades < 0;
  }
  auto a = key_a.rbegin();
  auto b = key_b.rbegin();
  for (; a != key_a.rend() && b != key_b.rend(); ++a, ++b) {
    if (*a != *b) {
      return *a > *b;
    }
  }
  // The longer key first.
  return a != key_a.rend() && b == key_b.rend();
}

bool cell_order(const InterfaceCell& a, const InterfaceCell& b) {
  return cell_order(a.grade, a.key, b.grade, b.key);
}

CertificateResult<double> checked_threshold(std::optional<double> threshold) {
  if (!threshold) {
    return std::numeric_limits<double>::infinity();
  }
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(*threshold >= 0.0)) {
    return certificate::certificate_failure("relative interface threshold must be non-negative");
  }
  return *threshold;
}

std::uint64_t total_cells(const CellLists& cells) {
  std::uint64_t total = 0;
  for (const auto& list : cells) {
    total += list.size();
  }
  return total;
}

// Dimensions from 3 up share one limit value, but it applies to each of them separately, not to
// their sum.
std::uint64_t cell_limit(std::uint64_t d, const CertificateLimits& limits) {
  return d == 0   ? limits.max_vertices
         : d == 1 ? limits.max_edges
         : d == 2 ? limits.max_triangles
                  : limits.max_higher_cells;
}

CertificateResult<void> enforce_cell_limits(std::span<const std::uint64_t> counts,
                                            const CertificateLimits& limits) {
  for (std::uint64_t d = 0; d < counts.size(); ++d) {
    const std::uint64_t limit = cell_limit(d, limits);
    // A count equal to the limit passes.
    if (counts[d] > limit) {
      return certificate::certificate_failure("relative dimension {} cell count exceeds the limit {}",
                                              d, limit);
    }
  }
  return {};
}

CertificateResult<void> enforce_cell_limits(const CellLists& cells,
                                            const CertificateLimits& limits) {
  std::vector<std::uint64_t> counts;
  counts.reserve(cells.size());
  for (const auto& list : cells) {
    counts.push_back(list.size());
  }
  return enforce_cell_limits(counts, limits);
}

CertificateResult<void> check_protected_cells(const CellLists& input, const CellLists& core,
                                              const ProtectedSet& protected_vertices) {
  if (protected_vertices.empty()) {
    return {};
  }
  const std::size_t dimensions = std::min(input.size(), core.size());
  for (std::size_t d = 0; d < dimensions; ++d) {
    std::vector<const InterfaceCell*> spanned;
    for (const InterfaceCell& cell : input[d]) {
      // A cell belongs to the protected subcomplex only if all its vertices are protected: with 1
      // and 2 protected, [1, 2] is looked up and [2, 3] is not.
      if (std::all_of(cell.key.begin(), cell.key.end(),
                      [&](std::uint64_t v) { return protected_vertices.contains(v); })) {
        spanned.push_back(&cell);
      }
    }
    if (spanned.empty()) {
      continue;
    }
    // The core of the dimension by key, only where a protected cell is looked for.
    auto by_key = chain::KeyIndex::of(core[d], d);
    if (!by_key) {
      return std::unexpected(std::move(by_key.error()));
    }
    for (const InterfaceCell* cell : spanned) {
      const auto found = by_key->find(cell->key);
      // Surviving is not enough: a cancellation elsewhere may have rewritten the cell's boundary
      // chain, so grade and boundary must match as well. The test of found comes first because the
      // others dereference it.
      if (!found || !(core[d][*found].grade == cell->grade) ||
          core[d][*found].boundary != cell->boundary) {
        return certificate::certificate_failure(
            "relative interface does not fix its protected subcomplex");
      }
    }
  }
  return {};
}

std::string key_text(std::span<const std::uint64_t> key) {
  return fmt::format("[{}]", fmt::join(key, ", "));
}

}  // namespace kyven::relative_interface::validation
