/*
 * Turns the boundary matrices of a core into persistence bars, either by reducing them or by
 * checking a reduction that is already given. reduce_core and check_reduction build the matrices
 * from cell lists; reduce_matrices takes them ready-made and records the change of basis of each
 * one. All these paths end in check_on_matrices, which multiplies the changes back onto the
 * boundaries, pairs rows with columns through their pivots and reads the bars off the pairs. Term,
 * work and bar limits are enforced along the way, and exceeding one gives an error rather than a
 * partial result.
 */
#include "relative_interface/reduction.hpp"
#include "certificate/term_total.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/chain.hpp"
#include "zp/reduction.hpp"

namespace kyven::relative_interface::reduction {

namespace {

// Marks a row that is no column's pivot. It cannot collide with a column index, which stays below
// the column count.
constexpr std::uint64_t no_pivot_owner = std::numeric_limits<std::uint64_t>::max();

// The first fault of change column j: shape before order and coefficients.
std::optional<std::string_view> change_column_fault(std::span<const zp::Term> terms,
                                                    std::uint64_t j, std::uint32_t p) {
  // Column j must be itself with coefficient 1 plus earlier columns, which keeps the change
  // invertible. For j = 3 and p = 5, the terms (1, 2), (3, 1) pass, while (1, 2), (3, 2) fail. The
  // empty test comes first because back() needs an element.
  if (terms.empty() || terms.back() != zp::Term{j, 1}) {
    return "relative change of basis is not bounded unit triangular";
  }
  for (std::size_t g = 0; g < terms.size(); ++g) {
    const zp::Term& term = terms[g];
    // Strictly increasing indices and coefficients in 1 .. p - 1 leave one way to write each
    // column. The bound by j also keeps every index usable as a column number in the product.
    if (term.index > j || (g > 0 && term.index <= terms[g - 1].index) || term.coefficient == 0 ||
        term.coefficient >= p) {
      return "relative change of basis is not canonical";
    }
  }
  return std::nullopt;
}

CertificateResult<std::vector<Bar>> check_on_matrices(
    const std::vector<chain::BoundaryMatrix>& matrices, const GradeOf& grade,
    std::span<const std::uint64_t> counts, std::uint32_t p,
    const std::vector<ChangeColumns>& reduction, std::uint64_t max_terms,
    std::uint64_t max_bars);

// The grades and counts of held lists.
GradeOf grades_of(const CellLists& cells) {
  // The returned function refers to the lists and does not copy them, so they must outlive it.
  return [&cells](std::uint64_t d, std::uint64_t i) { return cells[d][i].grade; };
}

std::vector<std::uint64_t> counts_of(const CellLists& cells) {
  std::vector<std::uint64_t> counts;
  counts.reserve(cells.size());
  for (const auto& list : cells) {
    counts.push_back(list.size());
  }
  return counts;
}

}  // namespace

CertificateResult<CoreReduction> reduce_core(const CellLists& cells, std::uint32_t p,
                                             std::uint64_t max_terms, std::uint64_t max_bars) {
  auto matrices = chain::boundary_matrices(cells, p);
  if (!matrices) {
    return std::unexpected(std::move(matrices.error()));
  }
  return reduce_matrices(*matrices, grades_of(cells), counts_of(cells), p, max_terms, max_bars);
}

CertificateResult<CoreReduction> reduce_matrices(const std::vector<ChangeColumns>& matrices,
                                                 const GradeOf& grade,
                                                 std::span<const std::uint64_t> counts,
                                                 std::uint32_t p, std::uint64_t max_terms,
                                                 std::uint64_t max_bars) {
  // One work budget serves all the matrices, so a costly low dimension leaves less for the higher
  // ones.
  bounds::WorkBudget work(bounds::work_limit(max_terms));
  CoreReduction result;
  std::uint64_t terms = 0;
  for (const chain::BoundaryMatrix& matrix : matrices) {
    const zp::ReductionBounds limits{max_terms, work.left(), true};
    // Change terms are limited over the whole reduction: with max_terms 100 and 30 terms already
    // recorded, this matrix may record 70.
    auto reduced = zp::recorded_reduction(matrix, {}, p, max_terms - terms, limits);
    if (!reduced) {
      switch (reduced.error().kind) {
        case zp::ReductionFault::Kind::WorkLimit:
          return certificate::certificate_failure("relative interface work exceeds the limit {}",
                                                  work.limit());
        case zp::ReductionFault::Kind::AdditionCountOverflow:
          return certificate::certificate_failure("column addition count overflows usize");
        default:
          return certificate::certificate_failure(
              "relative core reduction exceeds the term limit");
      }
    }
    terms += reduced->changes.term_count();
    // Within the limit: the reduction was given only what was left.
    work.charge(reduced->work);
    // The sum over matrices sticks at the maximum, whereas an overflow inside a single matrix is
    // an error above.
    result.column_additions =
        core::checked::saturating_add(result.column_additions, reduced->additions);
    result.changes.push_back(std::move(reduced->changes));
  }
  // The bars come from multiplying the recorded changes out again under a fresh work budget, so a
  // reduction that breaks the pivot rule fails here instead of giving wrong bars.
  auto bars = check_on_matrices(matrices, grade, counts, p, result.changes, max_terms, max_bars);
  if (!bars) {
    return std::unexpected(std::move(bars.error()));
  }
  result.bars = std::move(*bars);
  return result;
}

CertificateResult<std::vector<Bar>> check_reduction(const CellLists& cells, std::uint32_t p,
                                                    const std::vector<ChangeColumns>& reduction,
                                                    std::uint64_t max_terms,
                                                    std::uint64_t max_bars) {
  auto matrices = chain::boundary_matrices(cells, p);
  if (!matrices) {
    return std::unexpected(std::move(matrices.error()));
  }
  return check_on_matrices(*matrices, grades_of(cells), counts_of(cells), p, reduction, max_terms,
                           max_bars);
}

namespace {

// Works out each reduced column as the boundary matrix times its change column. Once the changes
// are unit upper triangular and no two nonzero columns share a pivot, the pairs of pivot row and
// column are fixed by the boundaries alone, whichever reduction was found.
CertificateResult<std::vector<Bar>> check_on_matrices(
    const std::vector<chain::BoundaryMatrix>& all_matrices, const GradeOf& grade,
    std::span<const std::uint64_t> counts, std::uint32_t p,
    const std::vector<ChangeColumns>& reduction, std::uint64_t max_terms,
    std::uint64_t max_bars) {
  const auto* matrices = &all_matrices;
  // From here on reduction[m] is read in step with matrix m.
  if (reduction.size() != matrices->size()) {
    return certificate::certificate_failure("relative reduction has the wrong dimension count");
  }
  bounds::WorkBudget work(bounds::work_limit(max_terms));
  std::uint64_t total = 0;
  // Per matrix: the column owning each row, and whether each column reduced
  // to zero.
  std::vector<std::vector<std::uint64_t>> owners(matrices->size());
  std::vector<std::vector<bool>> zero(matrices->size());
  std::vector<zp::Term> column;
  for (std::uint64_t m = 0; m < matrices->size(); ++m) {
    const chain::BoundaryMatrix& matrix = (*matrices)[m];
    const ChangeColumns& changes = reduction[m];
    // Matrix m has the cells of dimension k = m + 1 as columns and those of dimension m as rows: m
    // = 0 is edges over vertices.
    const std::uint64_t k = m + 1;
    if (changes.size() != matrix.size()) {
      return certificate::certificate_failure(
          "relative boundary dimension {} has the wrong column count", k);
    }
    const std::uint64_t rows = counts[k - 1];
    if (auto room = certificate::check_allocation(rows + matrix.size(), sizeof(std::uint64_t),
                                             "relative reduction check");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    owners[m].assign(rows, no_pivot_owner);
    // Columns count as zero until a pivot is found for them below.
    zero[m].assign(matrix.size(), true);
    zp::Accumulator accumulator(rows, p);
    for (std::uint64_t j = 0; j < changes.size(); ++j) {
      core::cancel::poll();
      const auto terms = changes[j];
      // total runs across all matrices, and a column's terms are counted before they are examined.
      if (auto counted = certificate::add_to_term_total(
              total, terms.size(), max_terms, "relative change term count overflows",
              [](std::uint64_t, std::uint64_t) {
                return std::string("relative change of basis exceeds the term limit");
              });
          !counted) {
        return std::unexpected(std::move(counted.error()));
      }
      // Must come before the loop below: it proves each term.index is at most j, hence a valid
      // column of the matrix.
      if (const auto fault = change_column_fault(terms, j, p)) {
        return certificate::certificate_failure("{}", *fault);
      }
      std::uint64_t added = 0;
      for (const zp::Term& term : terms) {
        // The cost of a product is the number of boundary entries it reads: three edges of a
        // triangle cost 2 + 2 + 2 = 6. It is charged before the product is made, and saturation
        // keeps a huge sum from wrapping to a small one.
        added = core::checked::saturating_add(added, matrix[term.index].size());
      }
      if (auto charged = bounds::charge(work, added); !charged) {
        return std::unexpected(std::move(charged.error()));
      }
      column.clear();
      zp::multiply(matrix, terms, accumulator, column);
      if (!column.empty()) {
        const std::uint64_t pivot = column.back().index;
        // A second column with the same pivot means the matrix is not fully reduced, and its pairs
        // would mean nothing.
        if (owners[m][pivot] != no_pivot_owner) {
          return certificate::certificate_failure("relative reduced matrix repeats a pivot");
        }
        owners[m][pivot] = j;
        zero[m][j] = false;
      }
    }
  }
  std::vector<Bar> bars;
  // With one edge of grade 1.5 on two vertices of grade 0, the edge's pivot is row 1: vertex 1
  // gives the bar from 0 to 1.5 and vertex 0, which has no owner, the bar from 0 to infinity.
  // Cells of the last dimension have no matrix above them and only end bars.
  for (std::uint64_t d = 0; d < matrices->size(); ++d) {
    for (std::uint64_t creator = 0; creator < counts[d]; ++creator) {
      // A cell whose column stays nonzero ends a class one dimension down and starts none.
      // Vertices have no column, so each starts one.
      if (d > 0 && !zero[d - 1][creator]) {
        continue;
      }
      const double birth = grade(d, creator);
      const std::uint64_t owner = owners[d][creator];
      const double death = owner == no_pivot_owner ? std::numeric_limits<double>::infinity()
                                                   : grade(d + 1, owner);
      // Pairs of equal grade are dropped and do not count towards max_bars; a diagram of exactly
      // max_bars bars still passes.
      if (death > birth) {
        if (bars.size() == max_bars) {
          return certificate::certificate_failure(
              "relative interface diagram exceeds the bar limit");
        }
        core::memory::make_room(bars, 1, "relative interface bars");
        bars.push_back({d, birth, death});
      }
    }
  }
  core::model::canonicalize(bars);
  return bars;
}

}  // namespace

}  // namespace kyven::relative_interface::reduction
