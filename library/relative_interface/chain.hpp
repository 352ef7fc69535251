#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cohomology/model.hpp"
#include "relative_interface/model.hpp"

// The gate every cell list passes (a canonical filtered chain complex over
// Z/p) and the boundary matrices the core reduction works on.
namespace kyven::relative_interface::chain {

// Sparse columns end to end, rows ascending within a column.
using BoundaryMatrix = certificate::ColumnList;

// The cells of one list of dimension d by key: their keys sorted end to end
// in one array, so that a search reads contiguous memory, with the position
// of each; equal keys in list order. A key of another length than d + 1
// (only in a list that fails the chain check) is found by no search.
class KeyIndex {
 public:
  static CertificateResult<KeyIndex> of(const std::vector<InterfaceCell>& cells, std::uint64_t d);

  // The last position holding key.
  std::optional<std::uint64_t> find(std::span<const std::uint64_t> key) const;
  // The number of distinct keys.
  std::uint64_t distinct() const { return distinct_; }
  // The positions of the cells of the searchable keys, in key order.
  const std::vector<std::uint64_t>& positions() const { return positions_; }

 private:
  cohomology::model::LabelSimplexList keys_;
  std::vector<std::uint64_t> positions_;
  std::uint64_t distinct_ = 0;
};

// One KeyIndex per dimension.
CertificateResult<std::vector<KeyIndex>> cell_reference_maps(const CellLists& cells);

// dimension + 2 lists within the cell limits, every cell canonical and
// filtered, no key repeated, every boundary's boundary zero. p is a prime
// the caller has established.
CertificateResult<void> check_chain_complex(const CellLists& cells, std::uint64_t dimension,
                                            std::uint32_t p, const CertificateLimits& limits);

// What check_chain_complex builds on its way: the boundary matrices of the
// checked cells (those of boundary_matrices) and the key index of each
// dimension.
struct CheckedComplex {
  std::vector<BoundaryMatrix> matrices;
  std::vector<KeyIndex> keys;
};

// check_chain_complex, giving what it built.
CertificateResult<CheckedComplex> checked_complex(const CellLists& cells, std::uint64_t dimension,
                                                  std::uint32_t p,
                                                  const CertificateLimits& limits);

// Every boundary of a boundary zero over Z/p: *matrices[m] holds the
// boundaries of the cells of dimension m + 1, rows the positions of the cells
// below, counts the cells of each dimension. The work is charged to the
// limits' work bound.
CertificateResult<void> check_square_zero(std::span<const BoundaryMatrix* const> matrices,
                                          std::span<const std::uint64_t> counts, std::uint32_t p,
                                          const CertificateLimits& limits);

// One matrix per dimension 1 .. last: column j holds the boundary of cell j
// of that dimension, a row being a cell's position in the list below. Checks
// its own coefficients and named cells.
CertificateResult<std::vector<BoundaryMatrix>> boundary_matrices(const CellLists& cells,
                                                                std::uint32_t p);

}  // namespace kyven::relative_interface::chain
