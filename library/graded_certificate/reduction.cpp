/*
 * Reduces boundary matrices over Z/p, checks recorded reductions and reads persistence bars from
 * the result. A reduction is stored as change columns, each saying which boundary columns to
 * combine. The checks multiply boundary by changes again and require that no two nonzero results
 * end in the same row, their pivot. Those pivots pair simplices that create a class with simplices
 * that end it, which gives the bars. Term counts are bounded along the way, and a known leading
 * part can be carried over instead of being reduced again.
 */
#include "graded_certificate/reduction.hpp"
#include "certificate/term_total.hpp"

#include <limits>
#include <optional>

#include "core/checked.hpp"
#include "core/memory.hpp"
#include "zp/reduction.hpp"

namespace kyven::graded_certificate::reduction {

namespace {

using certificate::add_to_term_total;
using certificate::certificate_failure;
namespace columns = certificate::columns;

std::string graded_term_limit_text(std::uint64_t total, std::uint64_t limit) {
  return fmt::format("{} graded change terms exceed the limit {}", total, limit);
}

}  // namespace

// An accepted column combines column j, with coefficient 1, with earlier columns only, so the
// whole change matrix is invertible. For j = 3 and p = 5, the terms (0, 4), (3, 1) pass, while (0,
// 4), (3, 2) fail because the last coefficient is not 1.
CertificateResult<void> validate_change_column(std::uint64_t d, std::uint64_t j,
                                               std::span<const CertificateTerm> terms,
                                               std::uint32_t p) {
  if (terms.empty() || terms.back() != CertificateTerm{j, 1}) {
    return certificate_failure("dimension {} change column {} is not unit triangular", d, j);
  }
  for (std::size_t g = 0; g < terms.size(); ++g) {
    const CertificateTerm& term = terms[g];
    // Strictly rising indices rule out duplicates and give each combination a single written form;
    // coefficients have to lie in 1 .. p - 1.
    if (term.index > j || (g > 0 && term.index <= terms[g - 1].index) ||
        term.coefficient == 0 || term.coefficient >= p) {
      return certificate_failure("dimension {} change column {} is not canonical", d, j);
    }
  }
  return {};
}

// Replays the prefix to confirm that each column is canonical and that the pivots are distinct,
// then lets reduce_after_checked_prefix finish the remaining columns. An empty prefix skips the
// replay and means a full reduction.
CertificateResult<PrefixReduction> reduce_with_prefix(const model::SparseMatrix& columns,
                                                      const ChangeColumns& prefix,
                                                      std::uint32_t p, std::uint64_t max_terms) {
  if (prefix.size() > columns.size()) {
    return certificate_failure("graded reduction prefix exceeds its boundary matrix");
  }
  if (!prefix.empty()) {
    // The prefix is taken as it is once it is found a valid reduction start;
    // the dimension in the column check is not the caller's, which checked
    // its prefix already.
    std::vector<bool> owned(zp::row_bound(columns), false);
    zp::Accumulator rows(owned.size(), p);
    std::vector<columns::Entry> reduced;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < prefix.size(); ++i) {
      if (auto valid = validate_change_column(0, i, prefix[i], p); !valid) {
        return std::unexpected(std::move(valid.error()));
      }
      reduced.clear();
      zp::multiply(columns, prefix[i], rows, reduced);
      // A column that reduces to zero is a cycle and claims no pivot, so any number of them may
      // occur.
      if (!reduced.empty()) {
        if (owned[reduced.back().index]) {
          return certificate_failure("graded reduction prefix repeats a pivot");
        }
        owned[reduced.back().index] = true;
      }
      total += prefix[i].size();
      if (total > max_terms) {
        return certificate_failure("graded reduction prefix exceeds the term limit");
      }
    }
  }
  return reduce_after_checked_prefix(columns, prefix, p, max_terms);
}

// Does no checking of its own: the caller must already know that the prefix columns are canonical
// and reduce to distinct pivots.
CertificateResult<PrefixReduction> reduce_after_checked_prefix(const model::SparseMatrix& columns,
                                                               const ChangeColumns& prefix,
                                                               std::uint32_t p,
                                                               std::uint64_t max_terms) {
  auto reduction =
      columns::reduce_with_prefix(columns, prefix, p, max_terms, graded_term_limit_text);
  if (!reduction) {
    return std::unexpected(std::move(reduction.error()));
  }
  return PrefixReduction{std::move(reduction->changes), reduction->additions};
}

CertificateResult<std::vector<ChangeColumns>> reduce_all_dimensions(const GradedComplex& complex,
                                                                    std::uint64_t max_dim,
                                                                    std::uint32_t p,
                                                                    std::uint64_t max_terms) {
  std::vector<ChangeColumns> changes;
  changes.reserve(max_dim + 1);
  for (std::uint64_t d = 1; d <= max_dim + 1; ++d) {
    auto boundary = complex.boundaries(d, p);
    if (!boundary) {
      return std::unexpected(std::move(boundary.error()));
    }
    // Here max_terms bounds each dimension by itself; check_all later applies its limit to the sum
    // over all dimensions, so changes that pass here can still be refused there.
    auto reduction = reduce_with_prefix(*boundary, {}, p, max_terms);
    if (!reduction) {
      return std::unexpected(std::move(reduction.error()));
    }
    changes.push_back(std::move(reduction->changes));
  }
  return changes;
}

// total_terms is a running sum owned by the caller, so successive matrices can count against one
// limit.
CertificateResult<void> count_change_terms(std::uint64_t& total_terms, std::uint64_t terms,
                                           std::uint64_t max_terms) {
  return add_to_term_total(
      total_terms, terms, max_terms, "graded certificate term count overflows",
      [](std::uint64_t sum, std::uint64_t limit) {
        return fmt::format("{} graded certificate terms exceed the limit {}", sum, limit);
      });
}

CertificateResult<std::vector<std::uint64_t>> check_matrix(std::uint64_t d,
                                                           const model::SparseMatrix& boundary,
                                                           const ChangeColumns& changes,
                                                           std::uint32_t p,
                                                           std::uint64_t& total_terms,
                                                           std::uint64_t max_terms) {
  return check_matrix_after(d, boundary, changes, {}, p, total_terms, max_terms, nullptr);
}

// prefix_pivots holds the known pivots of the leading columns, with no_pivot for zero columns, and
// these columns are neither validated nor multiplied again. The result has one entry per column,
// the prefix included, whereas reduced_columns receives just the columns after the prefix.
CertificateResult<std::vector<std::uint64_t>> check_matrix_after(
    std::uint64_t d, const model::SparseMatrix& boundary, const ChangeColumns& changes,
    std::vector<std::uint64_t> prefix_pivots, std::uint32_t p, std::uint64_t& total_terms,
    std::uint64_t max_terms, model::SparseMatrix* reduced_columns) {
  if (boundary.size() != changes.size()) {
    return certificate_failure("dimension {} has {} boundary columns but the certificate records {}",
                               d, boundary.size(), changes.size());
  }
  std::vector<bool> seen(zp::row_bound(boundary), false);
  // Marking the prefix's pivots first makes a later column that repeats one of them fail like any
  // other repeat.
  for (const std::uint64_t pivot : prefix_pivots) {
    if (pivot != no_pivot) {
      seen[pivot] = true;
    }
  }
  // Created on the first column that needs multiplying, so a prefix covering the whole matrix
  // never allocates it.
  std::optional<zp::Accumulator> rows;
  std::vector<columns::Entry> reduced;
  std::vector<std::uint64_t> pivots = std::move(prefix_pivots);
  const std::uint64_t first = pivots.size();
  pivots.reserve(changes.size());
  const core::memory::Headroom headroom;
  for (std::uint64_t j = 0; j < changes.size(); ++j) {
    const auto terms = changes[j];
    // Counted before the prefix is skipped, so the term limit covers the full set of change
    // columns however much is reused.
    if (auto counted = count_change_terms(total_terms, terms.size(), max_terms); !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    if (j < first) {
      continue;
    }
    if (auto valid = validate_change_column(d, j, terms, p); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (!rows) {
      rows.emplace(seen.size(), p);
    }
    reduced.clear();
    zp::multiply(boundary, terms, *rows, reduced);
    if (reduced_columns != nullptr) {
      headroom.check("graded reduced columns", j);
      reduced_columns->push_back(reduced);
    }
    if (reduced.empty()) {
      pivots.push_back(no_pivot);
      continue;
    }
    const std::uint64_t pivot = reduced.back().index;
    // Two columns ending in the same row could still be reduced against each other, and the row's
    // simplex would be paired twice.
    if (seen[pivot]) {
      return certificate_failure("dimension {} reduction repeats pivot {}", d, pivot);
    }
    seen[pivot] = true;
    pivots.push_back(pivot);
  }
  return pivots;
}

CertificateResult<std::vector<Bar>> check_all(const GradedComplex& complex, std::uint32_t p,
                                              const std::vector<ChangeColumns>& changes,
                                              const CertificateLimits& limits) {
  return check_all(complex, p, changes, limits, nullptr);
}

CertificateResult<std::vector<Bar>> check_all(const GradedComplex& complex, std::uint32_t p,
                                              const std::vector<ChangeColumns>& changes,
                                              const CertificateLimits& limits,
                                              CheckedMatrices* kept) {
  // A complex for max_dim = 1 has three lists, dimensions 0 to 2, and two sets of changes, for
  // boundaries 1 and 2.
  if (changes.size() + 1 != complex.dimension_count()) {
    return certificate_failure("graded reduction count differs from the filtered complex");
  }
  // pivots[d]: the pivot of each reduced column of boundary dimension d (0
  // stays empty: vertices have no boundary).
  std::vector<std::vector<std::uint64_t>> pivots(changes.size() + 1);
  std::uint64_t total = 0;
  for (std::uint64_t d = 1; d <= changes.size(); ++d) {
    auto boundary = complex.boundaries(d, p);
    if (!boundary) {
      return std::unexpected(std::move(boundary.error()));
    }
    model::SparseMatrix* reduced = nullptr;
    if (kept != nullptr) {
      // This pointer is used within the current pass only, since the next emplace_back may move
      // the matrices.
      reduced = &kept->reduced.emplace_back();
    }
    auto checked = check_matrix_after(d, *boundary, changes[d - 1], {}, p, total, limits.max_terms,
                                      reduced);
    if (!checked) {
      return std::unexpected(std::move(checked.error()));
    }
    pivots[d] = std::move(*checked);
    if (kept != nullptr) {
      kept->boundaries.push_back(std::move(*boundary));
    }
  }
  return bars_of_pivots(complex, pivots);
}

// Needs at least two entries in pivots, as max_dim is the size less 2, and entry m + 1 must index
// simplices of dimension m. Entry 0 is not read.
std::vector<Bar> bars_of_pivots(const GradedComplex& complex,
                                const std::vector<std::vector<std::uint64_t>>& pivots) {
  core::model::Diagram bars;
  const std::uint64_t max_dim = pivots.size() - 2;
  for (std::uint64_t m = 0; m <= max_dim; ++m) {
    const auto& lower = complex.simplices[m];
    const auto& upper = complex.simplices[m + 1];
    // Inverts the pivots: killer[i] is the column whose reduced boundary ends in row i, the
    // simplex that ends the class born with simplex i. Distinct pivots mean that no entry is
    // overwritten.
    std::vector<std::uint64_t> killer(lower.size(), no_pivot);
    for (std::uint64_t j = 0; j < pivots[m + 1].size(); ++j) {
      if (pivots[m + 1][j] != no_pivot) {
        killer[pivots[m + 1][j]] = j;
      }
    }
    for (std::uint64_t j = 0; j < lower.size(); ++j) {
      // A simplex whose reduced boundary is nonzero ends a class one dimension down and so creates
      // none here. Vertices always create one.
      if (m > 0 && pivots[m][j] != no_pivot) {
        continue;
      }
      const double birth = lower[j].grade;
      const double death = killer[j] == no_pivot ? std::numeric_limits<double>::infinity()
                                                 : upper[killer[j]].grade;
      // Drops classes that end at the grade they start. With vertices at 0 and edges at 1, 2 and
      // 3, the first two edges end components, giving bars (0, 1) and (0, 2), and one component
      // lasts to infinity. The third edge opens a loop at 3 that the triangle, also at grade 3,
      // fills at once, so no bar is kept.
      if (birth < death) {
        bars.push_back({m, birth, death});
      }
    }
  }
  // The loops emit bars by dimension and then by the position of the creating simplex, which is
  // not the order the certificate stores.
  core::model::canonicalize(bars);
  return bars;
}

}  // namespace kyven::graded_certificate::reduction
