#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "relative_interface/model.hpp"

// The canonical cell order and the checks every cell list passes.
namespace kyven::relative_interface::validation {

// Protected vertex ids.
using ProtectedSet = std::set<std::uint64_t>;

// Grades ascending in the total order of floats; equal grades by key read
// from the last vertex backwards, the larger vertex first (and a longer key
// before its suffix): within a dimension and a grade, descending
// combinatorial index.
bool cell_order(const InterfaceCell& a, const InterfaceCell& b);
// The same on the parts of a cell.
bool cell_order(double grade_a, std::span<const std::uint64_t> key_a, double grade_b,
                std::span<const std::uint64_t> key_b);

// Absent: +infinity. "relative interface threshold must be non-negative" for
// a negative value or NaN.
CertificateResult<double> checked_threshold(std::optional<double> threshold);

// The cells over all lists.
std::uint64_t total_cells(const CellLists& cells);

// The most cells dimension d may hold.
std::uint64_t cell_limit(std::uint64_t d, const CertificateLimits& limits);

// The cells of each dimension against their limit, lowest dimension first.
CertificateResult<void> enforce_cell_limits(const CellLists& cells,
                                            const CertificateLimits& limits);
// The same from the counts of the dimensions.
CertificateResult<void> enforce_cell_limits(std::span<const std::uint64_t> counts,
                                            const CertificateLimits& limits);

// Every input cell spanned by protected vertices is in the core unchanged.
CertificateResult<void> check_protected_cells(const CellLists& input, const CellLists& core,
                                              const ProtectedSet& protected_vertices);

// "[0, 2]".
std::string key_text(std::span<const std::uint64_t> key);

}  // namespace kyven::relative_interface::validation
