#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graded_certificate/model.hpp"

// Column reduction with change of basis in every dimension of a graded
// complex, and the check of given change columns that reads the bars off it.
namespace kyven::graded_certificate::reduction {

// Column j of boundary dimension d is canonical: non-empty, last term
// (j, 1), indices strictly increasing, coefficients in 1 .. p-1.
CertificateResult<void> validate_change_column(std::uint64_t d, std::uint64_t j,
                                               std::span<const CertificateTerm> terms,
                                               std::uint32_t p);

struct PrefixReduction {
  ChangeColumns changes;
  std::uint64_t additions = 0;
};

// Reduces D after taking over prefix as its first change columns: one change
// column per column of D, with the column additions of the others.
CertificateResult<PrefixReduction> reduce_with_prefix(const model::SparseMatrix& columns,
                                                      const ChangeColumns& prefix,
                                                      std::uint32_t p, std::uint64_t max_terms);

// reduce_with_prefix for a prefix its caller has already found a valid start
// of D's reduction within max_terms.
CertificateResult<PrefixReduction> reduce_after_checked_prefix(const model::SparseMatrix& columns,
                                                               const ChangeColumns& prefix,
                                                               std::uint32_t p,
                                                               std::uint64_t max_terms);

// The change columns of boundary dimensions 1 .. max_dim+1.
CertificateResult<std::vector<ChangeColumns>> reduce_all_dimensions(const GradedComplex& complex,
                                                                    std::uint64_t max_dim,
                                                                    std::uint32_t p,
                                                                    std::uint64_t max_terms);

// The pivot row of each reduced column, no_pivot for an empty one.
inline constexpr std::uint64_t no_pivot = ~std::uint64_t{0};

// One dimension's matrix re-checked: every change column canonical, the
// running term total (kept over all dimensions) within max_terms, the pivots
// of R = D·V pairwise distinct.
CertificateResult<std::vector<std::uint64_t>> check_matrix(std::uint64_t d,
                                                           const model::SparseMatrix& boundary,
                                                           const ChangeColumns& changes,
                                                           std::uint32_t p,
                                                           std::uint64_t& total_terms,
                                                           std::uint64_t max_terms);

// Adds a change column's terms to a check's running total (kept over all
// dimensions), refused past max_terms.
CertificateResult<void> count_change_terms(std::uint64_t& total_terms, std::uint64_t terms,
                                           std::uint64_t max_terms);

// check_matrix for change columns whose first prefix_pivots.size() columns
// are known to start a valid reduction with these pivots: those are only
// counted into the running total, in their place. reduced_columns, when
// given, receives the reduced column R = D·V of every column checked.
CertificateResult<std::vector<std::uint64_t>> check_matrix_after(
    std::uint64_t d, const model::SparseMatrix& boundary, const ChangeColumns& changes,
    std::vector<std::uint64_t> prefix_pivots, std::uint32_t p, std::uint64_t& total_terms,
    std::uint64_t max_terms, model::SparseMatrix* reduced_columns);

// The bars of dimensions 0 .. pivots.size() - 2 read off the pairing: entry d
// of pivots holds the pivot of each reduced column of boundary dimension d
// (entry 0 unused), in canonical order; zero-length intervals are dropped.
std::vector<Bar> bars_of_pivots(const GradedComplex& complex,
                                const std::vector<std::vector<std::uint64_t>>& pivots);

// Every dimension re-checked, then the bars of dimensions 0 .. (entries - 1)
// in canonical order; zero-length intervals are dropped.
CertificateResult<std::vector<Bar>> check_all(const GradedComplex& complex, std::uint32_t p,
                                              const std::vector<ChangeColumns>& changes,
                                              const CertificateLimits& limits);

// The matrices a check computes, per boundary dimension d (entry d - 1): D
// and R = D·V.
struct CheckedMatrices {
  std::vector<model::SparseMatrix> boundaries;
  std::vector<model::SparseMatrix> reduced;
};

// check_all that also hands back the matrices it computed.
CertificateResult<std::vector<Bar>> check_all(const GradedComplex& complex, std::uint32_t p,
                                              const std::vector<ChangeColumns>& changes,
                                              const CertificateLimits& limits,
                                              CheckedMatrices* kept);

}  // namespace kyven::graded_certificate::reduction
