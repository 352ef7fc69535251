#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/model.hpp"
#include "certificate/model.hpp"

// The checks of a reduction certificate against its graph: the same code
// checks the certificates this library builds and foreign ones.
namespace kyven::certificate::verify {

// The threshold every computation uses: the recorded one, +infinity when
// none is recorded; a negative or NaN one is refused.
CertificateResult<double> working_threshold(const std::optional<double>& threshold);

// The record of a run a certificate may be made for: max_dim 1, the vertex
// count within its limit, a supported prime.
CertificateResult<void> validate_header(std::uint64_t vertex_count, std::uint64_t max_dim,
                                        std::uint32_t modulus, const CertificateLimits& limits);

// The reduced columns R = D·V of one matrix ("edge" or "triangle", the label
// of the messages) once every change column is found canonical, the matrix's
// terms within max_terms and the pivots of R pairwise distinct.
CertificateResult<columns::SparseMatrix> check_matrix(std::string_view label,
                                                      const columns::SparseMatrix& boundaries,
                                                      const ChangeColumns& changes,
                                                      std::uint32_t modulus,
                                                      std::uint64_t max_terms);

// Both matrices checked (each with its own term total), then the diagram and
// the H1 critical pairs read off the reduced columns.
CertificateResult<CheckedReductions> check_reductions(const FilteredComplex& complex,
                                                      std::uint32_t modulus,
                                                      const ChangeColumns& edge_changes,
                                                      const ChangeColumns& triangle_changes,
                                                      std::uint64_t max_terms);

// A matrix's reduced columns known for the same simplices in another order:
// column j here is column sources[j] of reduced with every row r moved to
// rows[r] (rows unmoved when rows is empty). Both the boundary matrix and the
// change columns move with the order, and R = D·V moves with them.
struct MovedReduction {
  const columns::SparseMatrix& reduced;
  std::span<const std::uint64_t> sources;
  std::span<const std::uint64_t> rows;
};

// check_reductions for change columns moved from an order where they were
// checked, on the complex of the new order: the same checks in the same
// order with the same messages, the reduced columns moved rather than
// multiplied out again.
CertificateResult<CheckedReductions> check_moved_reductions(const FilteredComplex& complex,
                                                            std::uint32_t modulus,
                                                            const ChangeColumns& edge_changes,
                                                            const ChangeColumns& triangle_changes,
                                                            std::uint64_t max_terms,
                                                            const MovedReduction& edges,
                                                            const MovedReduction& triangles);

// SHA-256 of the vertex count and of every edge within t (endpoints and
// weight bits, in the graph's edge order) under "kyven-certified-graph-v1":
// edges beyond t do not enter it.
bytes::Digest graph_digest(const distances::SparseDistanceMatrix& graph, double t);

// Whether a comes before b: the bar's birth, then its death, in the total
// order of floats; then the birth vertices (a prefix first); then the death
// vertices, absent before present.
bool critical_pair_record_order(const CriticalPairRecord& a, const CriticalPairRecord& b);

}  // namespace kyven::certificate::verify
