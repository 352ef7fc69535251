#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "relative_interface/model.hpp"

// The persistence of a core: its boundary matrices reduced left to right with
// their change of basis (zp::recorded_reduction), and the check of a claimed
// reduction that derives the bars from it. The reducer's bars are always the
// checker's.
namespace kyven::relative_interface::reduction {

struct CoreReduction {
  // One list per boundary dimension 1 .. last.
  std::vector<ChangeColumns> changes;
  // Canonical order.
  std::vector<Bar> bars;
  std::uint64_t column_additions = 0;
};

// Bounded by max_terms (change terms over the whole reduction, and reduced
// entries kept), 16 × max_terms entries read by additions and max_bars.
CertificateResult<CoreReduction> reduce_core(const CellLists& cells, std::uint32_t p,
                                             std::uint64_t max_terms, std::uint64_t max_bars);

// The grade of cell i of dimension d.
using GradeOf = std::function<double(std::uint64_t d, std::uint64_t i)>;

// reduce_core on the boundary matrices of the cells (those of
// chain::boundary_matrices), already built, of cells read through grade,
// counts[d] of them in dimension d.
CertificateResult<CoreReduction> reduce_matrices(const std::vector<ChangeColumns>& matrices,
                                                 const GradeOf& grade,
                                                 std::span<const std::uint64_t> counts,
                                                 std::uint32_t p, std::uint64_t max_terms,
                                                 std::uint64_t max_bars);

// The bars of a claimed reduction once it is found canonical, unit upper
// triangular and pivot-unique; one reduced column is kept at a time.
CertificateResult<std::vector<Bar>> check_reduction(const CellLists& cells, std::uint32_t p,
                                                    const std::vector<ChangeColumns>& reduction,
                                                    std::uint64_t max_terms,
                                                    std::uint64_t max_bars);

}  // namespace kyven::relative_interface::reduction
