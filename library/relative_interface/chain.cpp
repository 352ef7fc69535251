/*
 * Decides whether lists of cells form a filtered chain complex over Z/p, and turns boundaries
 * named by key into sparse matrices whose rows are list positions. A KeyIndex is built per
 * dimension first, and the boundary terms of dimension d are then looked up in the index of d - 1.
 * checked_complex tests and builds in one pass and ends with check_square_zero, which needs the
 * terms already resolved to existing rows. boundary_matrices is the lighter path: it tests
 * coefficients and named faces, but not order, grades, repeats or the square. Work stops at the
 * first failure, which is returned as the error.
 */
#include "relative_interface/chain.hpp"

#include <algorithm>
#include <numeric>

#include "core/cancel.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/validation.hpp"
#include "zp/reduction.hpp"

namespace kyven::relative_interface::chain {

namespace {

std::unexpected<CertificateError> absent_cell(std::span<const std::uint64_t> cell,
                                              std::span<const std::uint64_t> term) {
  return certificate::certificate_failure("relative boundary of {} references absent cell {}",
                                          validation::key_text(cell), validation::key_text(term));
}

// Key, grade and order of cell against the one before it in its list.
bool chain_cell_valid(const InterfaceCell& cell, const InterfaceCell* previous, std::uint64_t d) {
  // Labels must strictly ascend, so a repeated label fails as well as a descending one: for d = 2,
  // {1, 3, 4} passes and {1, 3, 3} stops at the pair (3, 3).
  if (cell.key.size() != d + 1 ||
      std::adjacent_find(cell.key.begin(), cell.key.end(), std::greater_equal<>()) !=
          cell.key.end()) {
    return false;
  }
  // The finite test is what rejects NaN, for which grade < 0.0 is false.
  if (!std::isfinite(cell.grade) || cell.grade < 0.0) {
    return false;
  }
  // Only a cell that sorts before its predecessor fails. Equal neighbours pass here and are caught
  // later by the distinct count in checked_complex.
  return previous == nullptr || !validation::cell_order(cell, *previous);
}

}  // namespace

CertificateResult<KeyIndex> KeyIndex::of(const std::vector<InterfaceCell>& cells,
                                         std::uint64_t d) {
  const std::uint64_t width = d + 1;
  if (auto room = certificate::check_allocation(cells.size(), (2 * width + 2) * sizeof(std::uint64_t),
                                           "cell index");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  // Keys in list order end to end, then their positions sorted by key.
  cohomology::model::LabelSimplexList listed(width);
  std::vector<std::uint64_t> order;
  order.reserve(cells.size());
  for (std::uint64_t position = 0; position < cells.size(); ++position) {
    // A list of fixed width cannot take a key of another length, so such a cell is skipped and
    // order maps a slot of listed back to its position. For d = 1 and keys {5, 7}, {2}, {1, 4}:
    // listed holds {5, 7}, {1, 4}, order is {0, 2}, and positions_ ends as {2, 0} with distinct_
    // 3.
    if (cells[position].key.size() == width) {
      listed.push_back(cells[position].key);
      order.push_back(position);
    }
  }
  std::vector<std::uint64_t> slots(order.size());
  std::iota(slots.begin(), slots.end(), std::uint64_t{0});
  // Stability keeps equal keys in list order, which find relies on to give the last position.
  std::stable_sort(slots.begin(), slots.end(), [&](std::uint64_t a, std::uint64_t b) {
    return cohomology::model::simplex_less(listed[a], listed[b]);
  });
  KeyIndex index;
  index.keys_ = cohomology::model::LabelSimplexList(width);
  index.positions_.reserve(slots.size());
  for (std::uint64_t k = 0; k < slots.size(); ++k) {
    index.keys_.push_back(listed[slots[k]]);
    index.positions_.push_back(order[slots[k]]);
    // In sorted order equal keys are neighbours, so counting the starts of runs counts distinct
    // keys.
    if (k == 0 || !std::ranges::equal(listed[slots[k - 1]], listed[slots[k]])) {
      ++index.distinct_;
    }
  }
  // A key of another length is a cell of its own.
  index.distinct_ += cells.size() - order.size();
  return index;
}

std::optional<std::uint64_t> KeyIndex::find(std::span<const std::uint64_t> key) const {
  auto first = keys_.find(key);
  if (!first) {
    return std::nullopt;
  }
  // The last of equal keys.
  std::uint64_t k = *first;
  // Walking forward from a match ends on the last of its run, so a repeated key resolves to its
  // latest cell in the list.
  while (k + 1 < positions_.size() && std::ranges::equal(keys_[k + 1], key)) {
    ++k;
  }
  return positions_[k];
}

CertificateResult<std::vector<KeyIndex>> cell_reference_maps(const CellLists& cells) {
  std::vector<KeyIndex> maps;
  maps.reserve(cells.size());
  for (std::uint64_t d = 0; d < cells.size(); ++d) {
    auto index = KeyIndex::of(cells[d], d);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    maps.push_back(std::move(*index));
  }
  return maps;
}

CertificateResult<CheckedComplex> checked_complex(const CellLists& cells, std::uint64_t dimension,
                                                  std::uint32_t p,
                                                  const CertificateLimits& limits) {
  // The size is tested before the subtraction, which is unsigned: a single list would otherwise
  // wrap to a huge dimension.
  if (cells.size() < 2 || cells.size() - 2 != dimension) {
    return certificate::certificate_failure("relative interface has the wrong dimension count");
  }
  if (auto limited = validation::enforce_cell_limits(cells, limits); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  auto maps = cell_reference_maps(cells);
  if (!maps) {
    return std::unexpected(std::move(maps.error()));
  }
  // The matrices of the checked dimensions, from the face positions the
  // check finds.
  std::vector<BoundaryMatrix> matrices;
  std::vector<zp::Term> column;
  for (std::uint64_t d = 0; d < cells.size(); ++d) {
    const auto& list = cells[d];
    BoundaryMatrix matrix;
    if (d > 0) {
      std::uint64_t terms = 0;
      for (const InterfaceCell& cell : list) {
        terms += cell.boundary.size();
      }
      if (auto room = certificate::check_allocation(terms, sizeof(zp::Term), "boundary matrix");
          !room) {
        return std::unexpected(std::move(room.error()));
      }
      matrix.reserve(list.size(), terms);
    }
    for (std::uint64_t i = 0; i < list.size(); ++i) {
      const InterfaceCell& cell = list[i];
      if (!chain_cell_valid(cell, i == 0 ? nullptr : &list[i - 1], d)) {
        return certificate::certificate_failure("relative interface cell order or value is invalid");
      }
      column.clear();
      for (std::size_t t = 0; t < cell.boundary.size(); ++t) {
        const InterfaceChainTerm& term = cell.boundary[t];
        // Dimension 0 has no list below, so a boundary term there counts as naming an absent cell.
        // A face that is found therefore implies d > 0, and cells[d - 1] below is in range.
        const auto face = d == 0 ? std::nullopt : (*maps)[d - 1].find(term.key);
        if (!face) {
          return absent_cell(cell.key, term.key);
        }
        // Coefficients lie in 1 .. p - 1, a face may not have a higher grade than its cell, and
        // the keys of a boundary strictly ascend, which also rules out naming a face twice.
        if (term.coefficient == 0 || term.coefficient >= p ||
            cells[d - 1][*face].grade > cell.grade ||
            (t > 0 && !cohomology::model::simplex_less(cell.boundary[t - 1].key, term.key))) {
          return certificate::certificate_failure(
              "relative boundary term is not canonical or filtered");
        }
        column.push_back({*face, term.coefficient});
      }
      if (d > 0) {
        // Terms name distinct faces, so sorting by row loses none.
        std::sort(column.begin(), column.end(),
                  [](const zp::Term& a, const zp::Term& b) { return a.index < b.index; });
        matrix.push_back(column);
      }
    }
    // Comparing neighbours would not do: one key with grades 0.0 and 1.0 may have other cells
    // between its two entries.
    if ((*maps)[d].distinct() < list.size()) {
      return certificate::certificate_failure("relative interface repeats a cell");
    }
    if (d > 0) {
      matrices.push_back(std::move(matrix));
    }
  }
  // Boundaries of boundaries, on the positions of the checked cells.
  std::vector<std::uint64_t> counts;
  counts.reserve(cells.size());
  for (const auto& list : cells) {
    counts.push_back(list.size());
  }
  std::vector<const BoundaryMatrix*> held;
  for (const BoundaryMatrix& matrix : matrices) {
    held.push_back(&matrix);
  }
  if (auto zero = check_square_zero(held, counts, p, limits); !zero) {
    return std::unexpected(std::move(zero.error()));
  }
  return CheckedComplex{std::move(matrices), std::move(*maps)};
}

CertificateResult<void> check_square_zero(std::span<const BoundaryMatrix* const> matrices,
                                          std::span<const std::uint64_t> counts, std::uint32_t p,
                                          const CertificateLimits& limits) {
  // One budget serves the whole call, so the limit bounds the dimensions together and not each
  // alone.
  bounds::WorkBudget work(bounds::work_limit(limits));
  std::vector<zp::Term> sum;
  // Starts at 2 because the boundary of an edge consists of points, which have no boundary. For d
  // = 2, upper holds the triangles, faces the edges, and the rows are the counts[0] points.
  for (std::uint64_t d = 2; d < counts.size(); ++d) {
    const BoundaryMatrix& upper = *matrices[d - 1];
    const BoundaryMatrix& faces = *matrices[d - 2];
    zp::Accumulator rows(counts[d - 2], p);
    for (auto boundary : upper) {
      core::cancel::poll();
      // The product's cost is charged before it is computed: a triangle over three edges of two
      // terms each costs 6 reads.
      std::uint64_t reads = 0;
      for (const zp::Term& term : boundary) {
        reads += faces[term.index].size();
      }
      if (auto charged = bounds::charge(work, reads); !charged) {
        return std::unexpected(std::move(charged.error()));
      }
      sum.clear();
      zp::multiply(faces, boundary, rows, sum);
      // The sum stays empty when the contributions to each row cancel mod p. A remaining term
      // means the boundary of this boundary is not zero.
      if (!sum.empty()) {
        return certificate::certificate_failure(
            "relative interface boundary does not square to zero");
      }
    }
  }
  return {};
}

CertificateResult<void> check_chain_complex(const CellLists& cells, std::uint64_t dimension,
                                            std::uint32_t p, const CertificateLimits& limits) {
  auto checked = checked_complex(cells, dimension, p, limits);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return {};
}

CertificateResult<std::vector<BoundaryMatrix>> boundary_matrices(const CellLists& cells,
                                                                 std::uint32_t p) {
  auto maps = cell_reference_maps(cells);
  if (!maps) {
    return std::unexpected(std::move(maps.error()));
  }
  std::vector<BoundaryMatrix> matrices;
  for (std::uint64_t d = 1; d < cells.size(); ++d) {
    std::uint64_t terms = 0;
    for (const InterfaceCell& cell : cells[d]) {
      terms += cell.boundary.size();
    }
    if (auto room = certificate::check_allocation(terms, sizeof(zp::Term), "boundary matrix"); !room) {
      return std::unexpected(std::move(room.error()));
    }
    BoundaryMatrix matrix;
    matrix.reserve(cells[d].size(), terms);
    for (const InterfaceCell& cell : cells[d]) {
      std::vector<zp::Term> column;
      column.reserve(cell.boundary.size());
      for (const InterfaceChainTerm& term : cell.boundary) {
        if (term.coefficient == 0 || term.coefficient >= p) {
          return certificate::certificate_failure(
              "relative boundary coefficient is outside the field");
        }
        const auto face = (*maps)[d - 1].find(term.key);
        if (!face) {
          return absent_cell(cell.key, term.key);
        }
        column.push_back({*face, term.coefficient});
      }
      // An ordered column by row; a row named twice keeps its last term.
      std::stable_sort(column.begin(), column.end(),
                       [](const zp::Term& a, const zp::Term& b) { return a.index < b.index; });
      std::vector<zp::Term> rows;
      rows.reserve(column.size());
      for (const zp::Term& entry : column) {
        // Stable sorting keeps terms of one row in the cell's own order, so overwriting leaves the
        // last. With (row, coefficient) terms (4, 2), (1, 1), (4, 3) the sort gives (1, 1), (4,
        // 2), (4, 3) and rows ends as (1, 1), (4, 3).
        if (!rows.empty() && rows.back().index == entry.index) {
          rows.back() = entry;
        } else {
          rows.push_back(entry);
        }
      }
      matrix.push_back(rows);
    }
    matrices.push_back(std::move(matrix));
  }
  return matrices;
}

}  // namespace kyven::relative_interface::chain
